#include "scan/RdtInfoManage.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "deviceio/BasicCMD.h"

namespace {
constexpr BYTE kDontOfflineScanCmd = 0x58;
constexpr std::size_t kVendorRecordLen = 512;
}  // namespace

CRDTInfoManage::CRDTInfoManage() : m_pErrCode(std::make_unique<CErrorCode>()) {}

CRDTInfoManage::~CRDTInfoManage() = default;

void CRDTInfoManage::SetErrorCode(WORD code, const std::string& part) {
    if (m_bSetErr != 0 && m_pErrCode) m_pErrCode->SetErrorCode(part, static_cast<short>(code));
}

std::string CRDTInfoManage::GetPartNameOfFirstErr() const {
    return m_pErrCode ? m_pErrCode->GetFirstErrorKey() : std::string();
}

short CRDTInfoManage::GetFirstErrorCode() const { return m_pErrCode ? m_pErrCode->GetFirstErrorCode() : 0; }

CSataRdtInfoManage::CSataRdtInfoManage(CBaseFlashConf* flashConf, CBasicCMD* cmd, const std::string& logPath) {
    m_pBasicCmd = cmd;
    m_pFlashConf = flashConf;
    if (flashConf != nullptr) m_flashParam = flashConf->m_tFlashParam;
    m_strLogPath = logPath;
    m_pCodeManage = std::make_unique<CCodeManage>(std::string(), 0);
    CExtendFlashConf* ext = CExtendFlashConf::GetInstance();
    const std::string flashName = flashConf != nullptr ? flashConf->GetFlashId() : std::string();
    if (ext != nullptr) ext->CopyFlashInfo(std::string(), &m_exFlashInfo, flashName.c_str());
    if (!m_pCodeManage->Init(&m_exFlashInfo, cmd, 0, 0, 0)) {
        std::fputs("CRDTInfo:CRDTInfo init CodeManage fail!\n", stdout);
        m_pCodeManage.reset();
    }
}

CSataRdtInfoManage::~CSataRdtInfoManage() = default;

int SetDontOfflineScan(CBasicCMD* cmd) {
    if (cmd == nullptr) return 0;
    std::array<BYTE, kVendorRecordLen> rec{};
    rec[0] = kDontOfflineScanCmd;
    return cmd->ExecVendorCmd(rec.data(), nullptr, 0);
}
