/*
 * Turns failed preconditions and refusals into single log lines; Check returns cond itself, so a
 * caller can test, log and leave in one condition.
 */
#include "boot/BootCheck.h"

#include "platform/logsink.h"

namespace boot {

bool Check(bool cond, std::string_view where, std::string_view what) {
    if (cond) return true;
    std::string line(where);
    line += ": check failed: ";
    line += what;
    plat::WriteLogLine(line);
    return false;
}

void LogRefusal(std::string_view where, const std::string& text) {
    std::string line(where);
    line += ": ";
    line += text;
    plat::WriteLogLine(line);
}

}  // namespace boot
