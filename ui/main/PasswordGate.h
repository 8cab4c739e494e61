// The wait after a wrong password: one second after each, a minute after
// every fifth wrong one in a row. A right one ends the row. Times are the
// station clock's milliseconds.
#pragma once

#include <cstdint>

namespace uimain {

class CPasswordGate {
public:
    static constexpr std::uint64_t SHORT_WAIT_MS = 1000;
    static constexpr std::uint64_t LONG_WAIT_MS = 60000;
    static constexpr int FAILURES_BEFORE_LONG_WAIT = 5;

    // Milliseconds still to wait before the next try (0: it may be tried).
    std::uint64_t WaitLeft(std::uint64_t nowMs) const { return nowMs < m_openAt ? m_openAt - nowMs : 0; }
    void Failed(std::uint64_t nowMs) {
        ++m_failures;
        m_openAt = nowMs + (m_failures % FAILURES_BEFORE_LONG_WAIT == 0 ? LONG_WAIT_MS : SHORT_WAIT_MS);
    }
    void Passed() {
        m_failures = 0;
        m_openAt = 0;
    }

private:
    int m_failures = 0;
    std::uint64_t m_openAt = 0;
};

}  // namespace uimain
