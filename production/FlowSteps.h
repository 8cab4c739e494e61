// Small pieces the boot test and the RDT download flows share: the step log
// and error recording of a run and the single-CE flag of a disk record.
#pragma once

#include <string>

#include "platform/wintypes.h"

class CLogManage;
class CMultiProduction;
class CSSDErrorCode;
struct _STR_DISK_PARAM;
struct _STR_FLOW_STATUS;

namespace flowsteps {

constexpr const char* kDrenvik = "drenvik";

// The trace and error lines of one flow (function tag tag) and its error store.
class CStepLog {
public:
    CStepLog(CLogManage* log, CSSDErrorCode* err, std::string tag) : m_log(log), m_err(err), m_tag(std::move(tag)) {}

    // The step label as a trace line (CR LF added).
    void Trace(const std::string& label) const;
    // An error line and index under "drenvik".
    void Fail(short index, const std::string& text, int line) const;
    // A component's own first error under its part name; nothing for a
    // component that holds none. An error the error table does not name is
    // not recorded (the flow's own index follows anyway): it is told in
    // words, its code and meaning, in the log and the run's result line.
    void Forward(const std::string& part, WORD code) const;

private:
    CLogManage* m_log;
    CSSDErrorCode* m_err;
    std::string m_tag;
};

// The end of every run of a flow that lends the production object its flash
// records: the result reported, those pointers into the run's stack cleared.
// True exactly when no error was recorded.
e_Bool FinishRun(CSSDErrorCode* err, _STR_FLOW_STATUS* st, CMultiProduction* mp);

// 1 when the record holds two channels with one CE each.
int SingleCeFlag(const _STR_DISK_PARAM& disk);

}  // namespace flowsteps
