// Threads that a page starts by the dozen for one short job each.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace plat {

// A joinable thread whose stack comes from a process-wide pool and returns
// to it at join. A thread of the C library's own gets a fresh stack mapping
// when its cache is out of stacks (eight of its default size fill it), and
// at its end advises the stack's used pages away: on a process with many
// threads each of those is a change to the process's memory map, with a TLB
// shoot-down across every core the process runs on, and the next thread
// faults the pages in again. A pooled stack is mapped once and stays.
class PooledThread {
  public:
    PooledThread() = default;
    // Starts fn on a pooled stack; if no thread can be started, fn runs on
    // the caller's thread before the constructor returns, so it always runs.
    explicit PooledThread(std::function<void()> fn);
    // The same, the thread created on CPU firstCpu and given the creator's
    // CPUs back as soon as it runs, so that the scheduler may move it on
    // from there. A new thread is otherwise placed once, when it is made:
    // threads made by the dozen onto busy CPUs queue where they were put
    // while other CPUs go idle. A CPU the creator may not use is ignored.
    PooledThread(std::function<void()> fn, int firstCpu);

    // The CPUs the calling thread may run on, in order.
    static std::vector<int> AllowedCpus();
    PooledThread(PooledThread&& other) noexcept;
    PooledThread& operator=(PooledThread&& other) noexcept;
    PooledThread(const PooledThread&) = delete;
    PooledThread& operator=(const PooledThread&) = delete;
    // Joins a thread still running: its stack may not go back before.
    ~PooledThread();

    bool joinable() const { return m_state != nullptr; }
    void join();

    // Stacks kept for reuse now (tests).
    static std::size_t PooledStacks();

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace plat
