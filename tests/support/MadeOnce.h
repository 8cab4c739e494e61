#pragma once

// One object that a test process makes on first use and shares between its
// tests (a produced drive takes seconds to make). A failure to make it is
// kept and told to every test that asks, instead of making it again.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace testsupport {

template <class T>
class CMadeOnce {
public:
    // make(why) returns the object, or null with why saying what failed;
    // what names the object in the failure. Threads asking at once wait for
    // the one that makes it.
    template <class Make>
    const T* Get(const std::string& what, Make make) {
        std::lock_guard<std::mutex> lk(m_lock);
        if (!m_made && !m_failed) {
            std::string why;
            m_made = make(why);
            if (!m_made) m_failed = what + ": " + why;
        }
        if (m_failed) ADD_FAILURE() << *m_failed;
        return m_made.get();
    }

private:
    std::mutex m_lock;
    std::unique_ptr<T> m_made;
    std::optional<std::string> m_failed;
};

}  // namespace testsupport
