// The RDT information manager: reads back what the drive's RDT-scan firmware
// recorded about its own NAND scan. A step creates one on its stack for the
// drive of its port; the manager owns a code manager of its own (to put the
// drive into the scan firmware) and an error store that records only while
// m_bSetErr is on.
//
// This build has the manager's frame (construction, error recording) and the
// "no off-line scan" request that the flows also send after every switch to
// the scan firmware; the queries of the RDT records come with the RDT steps.
#pragma once

#include <memory>
#include <string>

#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "platform/wintypes.h"

class CBasicCMD;
class CCodeManage;
class CErrorCode;

// Module key of the manager's own errors.
inline constexpr char RDT_ERR_KEY[] = "RDT";

class CRDTInfoManage {
  public:
    CRDTInfoManage();
    virtual ~CRDTInfoManage();
    CRDTInfoManage(const CRDTInfoManage&) = delete;
    CRDTInfoManage& operator=(const CRDTInfoManage&) = delete;

    // The RDT information block of (ch, ce); the base has none.
    virtual bool GetRdtInfo(BYTE /*ch*/, BYTE /*ce*/, BYTE* /*out1688*/) { return false; }

    // Records (part, code) while the switch is on.
    void SetErrorCode(WORD code, const std::string& part);
    std::string GetPartNameOfFirstErr() const;
    short GetFirstErrorCode() const;

    CBasicCMD* m_pBasicCmd = nullptr;
    _STR_FLASH_PARAM m_flashParam{};
    _STR_EXTEND_FLASH_INFO m_exFlashInfo{};
    std::unique_ptr<CCodeManage> m_pCodeManage;  // null when its Init failed
    std::unique_ptr<CErrorCode> m_pErrCode;
    int m_bSetErr = 0;
    std::string m_strLogPath;
};

class CSataRdtInfoManage : public CRDTInfoManage {
  public:
    // Never fails: a code manager that cannot be initialised is dropped (and
    // said so on standard output); the operations that switch firmware then
    // fail with code 11.
    CSataRdtInfoManage(CBaseFlashConf* flashConf, CBasicCMD* cmd, const std::string& logPath);
    ~CSataRdtInfoManage() override;

    CBaseFlashConf* m_pFlashConf = nullptr;
};

// Tells the RDT-scan firmware not to start its own off-line scan (vendor
// request 0x58, no data). The command's result.
int SetDontOfflineScan(CBasicCMD* cmd);
