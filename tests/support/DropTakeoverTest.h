// A test of a file that other tools drop for the station to take over: the
// fixture tool tree, a drop folder of its own and the log lines the station
// writes meanwhile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/logsink.h"
#include "tests/support/DropFolder.h"
#include "tests/support/ToolTree.h"

namespace testsupport {

class DropTakeoverTest : public ToolTreeTest {
protected:
    void SetUp() override {
        ToolTreeTest::SetUp();
        plat::SetLogSink([this](std::string_view line) { log.emplace_back(line); });
    }
    void TearDown() override {
        plat::SetLogSink(nullptr);
        ToolTreeTest::TearDown();
    }
    // True when a log line holds the text.
    bool Logged(const std::string& text) const {
        for (const auto& l : log)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    DropFolder drop;
    std::vector<std::string> log;
};

}  // namespace testsupport
