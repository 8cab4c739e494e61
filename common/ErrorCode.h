// Error stores: every object that can fail keeps the reason for its failures
// here and returns only e_Bool from its operations.
//
// CErrorCode is a component's store: the first and the last code it recorded,
// each with the module key that names the component. CSSDErrorCode is the
// store of one production run on one port: it turns (module key, index) into
// the system-wide error number through the error table (400 when the table
// lacks the pair) and tells the main window about the run's first error with
// WM_OUTPUT_DMP when dump output is enabled.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

// One entry of the error table.
struct _STR_ERR_CODE_ITEM {
    std::string_view strModuleKey;  // compared exactly, case included
    WORD wIndex;
    WORD wErrNo;
};

constexpr std::size_t ERR_CODE_TABLE_SIZE = 364;
// The number of every (module key, index) pair the table lacks.
constexpr WORD ERR_NO_NOT_IN_TABLE = 400;

// The error table, in its fixed order; built at compile time, never changed.
std::span<const _STR_ERR_CODE_ITEM> GetErrCodeTable();

// The error number of (key, index), ERR_NO_NOT_IN_TABLE when the table lacks it.
WORD LookupErrNo(std::string_view key, WORD index);

// The text WM_OUTPUT_DMP carries: lParam is the address of the sending store's
// _STR_ERR_MSG (the run's exception-detail file path), valid only while the
// receiver handles the message.
using _STR_ERR_MSG = std::string;

// Whether dump output is enabled: the setting IS_OUTPUT_DMP of [DEBUG] in the
// private configuration. The error stores ask only through IsOutputDmpEnabled,
// which takes the answer from a query that the configuration manager of this
// deliverable installs with SetOutputDmpQuery (a call of
// CSettingConf::GetInstance()->GetIsOutputDmp(), which reads the file anew on
// every call). Until a query is installed the answer is false, the setting's
// default. The query is called on production threads, for a run's first error
// only.
using OutputDmpQuery = std::function<bool()>;
void SetOutputDmpQuery(OutputDmpQuery query);
bool IsOutputDmpEnabled();

class CErrorCode {
public:
    CErrorCode() = default;
    virtual ~CErrorCode();

    // Records code as the last error; the first non-zero code is the first
    // error and stays.
    virtual void SetErrorCode(short code);
    // Records (key, code) as the last error; while no first error is recorded
    // (first code 0) the pair also becomes the first one, even with code 0.
    virtual void SetErrorCode(std::string key, short code);
    virtual short GetFirstErrorCode() const;
    virtual short GetLastErrorCode() const;

    std::string GetFirstErrorKey() const;

protected:
    short m_sFirstErrCode = 0;
    std::string m_strFirstErrKey;
    short m_sLastErrCode = 0;
    std::string m_strLastErrKey;
};

class CSSDErrorCode : public CErrorCode {
public:
    // A store for the run on port (255: no port, no window message) whose
    // notice carries text. The default is the local store some flow steps
    // keep: it translates numbers and never sends.
    explicit CSSDErrorCode(BYTE port = 255, std::string text = {});
    ~CSSDErrorCode() override;

    using CErrorCode::SetErrorCode;
    // Looks (key, index) up in the error table and records the error number as
    // the last one; the run's first number stays, and when it is set the main
    // window hears of it (WM_OUTPUT_DMP, once per store). Touches only the
    // numbers: the inherited codes and keys keep what the code form wrote.
    void SetErrorCode(std::string key, short index) override;
    // The error numbers, not the codes.
    short GetFirstErrorCode() const override;
    short GetLastErrorCode() const override;

    std::string GetText() const;

    // A component's error that the error table does not name, in words (its
    // part, code and meaning), kept for the run's result line beside the
    // flow's own error number; the first one stays.
    void SetUnnamedError(std::string words);
    const std::string& GetUnnamedError() const { return m_strUnnamedError; }

private:
    void NotifyFirstError();

    short m_sFirstErrNo = 0;
    short m_sLastErrNo = 0;
    BYTE m_byPort;
    _STR_ERR_MSG m_strErrMsg;
    std::string m_strUnnamedError;
};
