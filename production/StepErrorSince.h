// Which error names a failed step. The command set and the code manager keep
// their first error for the whole run, so one they already held before the
// step (a probe's expected failed read, an earlier step's failure) says
// nothing about why this step failed: reporting it would give the step a
// stale cause. Taken just before the step, the snapshot lets the failure
// name their error only when it arose during the step, and the step's own
// index otherwise.
#pragma once

#include <string>

#include "platform/wintypes.h"

class CBasicCMD;
class CCodeManage;
class CErrorCode;

class CStepErrorSince {
public:
    // Either may be null: it then has no error to give.
    explicit CStepErrorSince(CBasicCMD* cmd, const CCodeManage* code = nullptr);

    // Whether the command set's first error arose since the snapshot.
    bool CmdErrorArose() const;
    // The error that arose since the snapshot (as RecordArisen takes it);
    // false when none did.
    bool Arisen(std::string& key, short& code) const;
    // Records the error that arose since the snapshot, the command set's
    // before the code manager's; false, with nothing recorded, when neither
    // did (or err is null). A failed switch hands the command set's first
    // error on to the code manager as its own: when that is the command
    // set's older error, it did not arise either.
    bool RecordArisen(CErrorCode* err) const;
    // Records the error that arose since the snapshot, else (key, index).
    void RecordOr(CErrorCode* err, const std::string& key, short index) const;

private:
    CBasicCMD* m_cmd;
    const CCodeManage* m_code;
    bool m_cmdClean;
    bool m_codeClean;
    WORD m_cmdOldCode = 0;
    std::string m_cmdOldKey;
};
