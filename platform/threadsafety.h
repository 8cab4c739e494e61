// Lock rules the compiler checks: clang's thread-safety analysis
// (-Wthread-safety) reads these annotations; other compilers see nothing.
//
// A member that a mutex guards says so (GUARDED_BY), a function that must be
// called with it held or without it says that (REQUIRES / EXCLUDES), and a
// lock taken in one place and given back in another is named (ACQUIRE /
// RELEASE). The standard library's mutex carries no annotations here, so a
// class with annotated state holds a plat::Mutex and locks it through
// plat::MutexLock; both behave exactly as std::mutex and std::unique_lock.
#pragma once

#include <mutex>

#if defined(__clang__)
#define STATION_TSA(x) __attribute__((x))
#else
#define STATION_TSA(x)
#endif

#ifndef CAPABILITY
#define CAPABILITY(x) STATION_TSA(capability(x))
#endif
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY STATION_TSA(scoped_lockable)
#endif
#ifndef GUARDED_BY
#define GUARDED_BY(x) STATION_TSA(guarded_by(x))
#endif
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) STATION_TSA(pt_guarded_by(x))
#endif
#ifndef REQUIRES
#define REQUIRES(...) STATION_TSA(requires_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE
#define ACQUIRE(...) STATION_TSA(acquire_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) STATION_TSA(release_capability(__VA_ARGS__))
#endif
#ifndef TRY_ACQUIRE
#define TRY_ACQUIRE(...) STATION_TSA(try_acquire_capability(__VA_ARGS__))
#endif
#ifndef EXCLUDES
#define EXCLUDES(...) STATION_TSA(locks_excluded(__VA_ARGS__))
#endif
#ifndef RETURN_CAPABILITY
#define RETURN_CAPABILITY(x) STATION_TSA(lock_returned(x))
#endif
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS STATION_TSA(no_thread_safety_analysis)
#endif

namespace plat {

// std::mutex as a capability the analysis knows.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    // For a std::unique_lock that a condition variable waits on (MutexLock).
    std::mutex& Native() RETURN_CAPABILITY(this) { return m_mutex; }

private:
    std::mutex m_mutex;
};

// The lock of a Mutex for a scope, as std::unique_lock: a condition variable
// waits on Native(), and the lock may be given back and taken again inside
// the scope.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_lock(mutex.Native()) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() RELEASE() { m_lock.unlock(); }
    void Lock() ACQUIRE() { m_lock.lock(); }
    std::unique_lock<std::mutex>& Native() { return m_lock; }

private:
    std::unique_lock<std::mutex> m_lock;
};

}  // namespace plat
