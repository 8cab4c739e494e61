/*
 * Runs a job on a thread whose stack is taken from a process-wide list of mapped stacks. The
 * constructor takes a stack and creates the thread on it; join waits for the thread to end and
 * only then gives the stack back, so a stack in the list has no thread on it. The running thread
 * reads its State through a raw pointer, and since a move hands over only the owning pointer, the
 * State keeps its address until join.
 */
#include "platform/pooledthread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

namespace plat {

namespace {

// The size a thread of the C library gets by default on Linux.
constexpr std::size_t kStackBytes = std::size_t{8} << 20;
// More than the most threads a page starts at once; beyond it stacks go.
constexpr std::size_t kMostKept = 64;

struct Stack {
    void* base = nullptr;  // the mapping, its lowest page the guard
    std::size_t bytes = 0;
};

std::size_t PageBytes() {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

class StackPool {
  public:
    bool Take(Stack& out) {
        {
            std::lock_guard<std::mutex> lk(m_lock);
            if (!m_free.empty()) {
                out = m_free.back();
                m_free.pop_back();
                return true;
            }
        }
        // The guard page is added on top: with 4096-byte pages, 8388608 + 4096 = 8392704 bytes are
        // mapped and the thread still gets its full 8 MiB.
        const std::size_t bytes = kStackBytes + PageBytes();
        void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) return false;
        // An overrun meets a fault, not the stack below.
        if (mprotect(base, PageBytes(), PROT_NONE) != 0) {
            munmap(base, bytes);
            return false;
        }
        out = {base, bytes};
        return true;
    }
    void Give(const Stack& s) {
        {
            std::lock_guard<std::mutex> lk(m_lock);
            if (m_free.size() < kMostKept) {
                m_free.push_back(s);
                return;
            }
        }
        // Reached when 64 stacks are already kept; the lock is released by then, so other threads
        // do not wait for the unmapping.
        munmap(s.base, s.bytes);
    }
    std::size_t Kept() {
        std::lock_guard<std::mutex> lk(m_lock);
        return m_free.size();
    }

  private:
    std::mutex m_lock;
    std::vector<Stack> m_free;
};

// Never destroyed: a thread may be joined while the process exits.
StackPool& Pool() {
    static StackPool* pool = new StackPool;
    return *pool;
}

}  // namespace

struct PooledThread::State {
    std::function<void()> fn;
    Stack stack;
    pthread_t id{};
    bool placed = false;  // made on one CPU: the creator's CPUs come back at the start
    cpu_set_t creatorCpus{};

    static void* Run(void* arg) {
        State* s = static_cast<State*>(arg);
        // Restored before the job starts, so that the job, and threads it creates in turn, are not
        // held to the one CPU.
        if (s->placed) pthread_setaffinity_np(pthread_self(), sizeof s->creatorCpus, &s->creatorCpus);
        s->fn();
        return nullptr;
    }
};

PooledThread::PooledThread(std::function<void()> fn) : PooledThread(std::move(fn), -1) {}

PooledThread::PooledThread(std::function<void()> fn, int firstCpu) {
    auto state = std::make_unique<State>();
    state->fn = std::move(fn);
    bool started = false;
    if (Pool().Take(state->stack)) {
        // The mask read here is also the one Run restores, so it has to be filled before the
        // thread exists. With firstCpu -1 the test stops at once and the mask is never read.
        const bool place = firstCpu >= 0 && firstCpu < CPU_SETSIZE &&
                           pthread_getaffinity_np(pthread_self(), sizeof state->creatorCpus, &state->creatorCpus) == 0 &&
                           CPU_ISSET(firstCpu, &state->creatorCpus);
        // A CPU that went offline meanwhile refuses the thread: it then
        // starts wherever the system puts it.
        for (const bool onCpu : {place, false}) {
            pthread_attr_t attr;
            if (pthread_attr_init(&attr) != 0) break;
            const std::size_t guard = PageBytes();
            // The C library adds no guard to a stack the caller supplies, so the area given starts
            // one page above the mapping's base.
            bool ready = pthread_attr_setstack(&attr, static_cast<char*>(state->stack.base) + guard,
                                               state->stack.bytes - guard) == 0;
            if (ready && onCpu) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(firstCpu, &one);
                ready = pthread_attr_setaffinity_np(&attr, sizeof one, &one) == 0;
            }
            // Set before pthread_create because the new thread may read it immediately.
            state->placed = onCpu;
            started = ready && pthread_create(&state->id, &attr, &State::Run, state.get()) == 0;
            pthread_attr_destroy(&attr);
            // Without a placement the first pass is already the plain one and ends the loop, so a
            // plain start is not tried twice.
            if (started || !onCpu) break;
        }
        if (!started) Pool().Give(state->stack);
    }
    if (!started) {
        // m_state stays empty on this path, so joinable is false and join returns at once.
        state->fn();
        return;
    }
    m_state = std::move(state);
}

PooledThread::PooledThread(PooledThread&& other) noexcept : m_state(std::move(other.m_state)) {}

PooledThread& PooledThread::operator=(PooledThread&& other) noexcept {
    if (this != &other) {
        // The thread held so far still uses its State and stack, so it must end before the
        // assignment frees that State.
        join();
        m_state = std::move(other.m_state);
    }
    return *this;
}

PooledThread::~PooledThread() { join(); }

void PooledThread::join() {
    if (!m_state) return;
    pthread_join(m_state->id, nullptr);
    Pool().Give(m_state->stack);
    m_state.reset();
}

std::vector<int> PooledThread::AllowedCpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

std::size_t PooledThread::PooledStacks() { return Pool().Kept(); }

}  // namespace plat
