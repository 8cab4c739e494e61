// The mirror-data library's log lines as a test sees them: with the log
// library not bound (the test points its folder at a tool root without one),
// every line goes to the platform log sink, which this collects.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/logsink.h"

namespace mirrortest {

class LogLines {
public:
    LogLines() {
        plat::SetLogSink([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.emplace_back(line);
        });
    }
    ~LogLines() { plat::SetLogSink({}); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    bool Has(const std::string& text) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& l : m_lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // Every line, one a line, for a failure message.
    std::string All() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string out;
        for (const auto& l : m_lines) out += l + "\n";
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace mirrortest
