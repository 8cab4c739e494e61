#include "mirrordata/C4KAlgMirrorDataMgr.h"

#include <utility>

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "flashconf/BaseFlashConf.h"
#include "mirrordata/AnalysisLayer/AlgTabAnalyzer/AlgTabMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/BootAnalyzer/BootMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/SuperBlk/SuperBlkMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/UdpAnalyzer/UDPMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/ZoneAnalyzer/ZoneMirrorDataMgr.h"
#include "mirrordata/IODriver/IODriver.h"

C4KAlgMirrorDataMgr::C4KAlgMirrorDataMgr(std::string& flashId, CBasicCMD* cmd, const _STR_CHANNEL_MODEL& ch,
                                         const _STR_CE_MODEL& ce, std::string& subVer)
    : m_tChannelModel(ch),
      m_tCeModel(ce),
      m_pFlashId(std::make_unique<std::string>(flashId)),
      m_pCmd(cmd),
      m_pSubVer(std::make_unique<std::string>(subVer)),
      m_pCodeManage(std::make_unique<CCodeManage>(std::string(), 0)),
      m_pErrorCode(std::make_unique<CErrorCode>()) {}

C4KAlgMirrorDataMgr::~C4KAlgMirrorDataMgr() {
    // The analysers hold the driver and the configuration: they go first,
    // the driver last.
    m_pAlgTabMirrorDataMgr.reset();
    m_pBootMirrorDataMgr.reset();
    m_pZoneMirrorDataMg.reset();
    m_pUDPMirrorDataMgr.reset();
    m_pSuperBlkMirrorDataMgr.reset();
    m_pFlashConf.reset();
    m_pCodeManage.reset();
    m_pFlashId.reset();
    m_pSubVer.reset();
    m_pErrorCode.reset();
    m_pIODriver.reset();
}

C4KAlgMirrorDataMgr::C4KAlgMirrorDataMgr(C4KAlgMirrorDataMgr&& other) noexcept
    : m_pFlashConf(std::move(other.m_pFlashConf)),
      m_tChannelModel(other.m_tChannelModel),
      m_tCeModel(other.m_tCeModel),
      m_pFlashId(std::move(other.m_pFlashId)),
      m_pCmd(std::exchange(other.m_pCmd, nullptr)),
      m_pSubVer(std::move(other.m_pSubVer)),
      m_pAlgTabMirrorDataMgr(std::move(other.m_pAlgTabMirrorDataMgr)),
      m_pBootMirrorDataMgr(std::move(other.m_pBootMirrorDataMgr)),
      m_pZoneMirrorDataMg(std::move(other.m_pZoneMirrorDataMg)),
      m_pUDPMirrorDataMgr(std::move(other.m_pUDPMirrorDataMgr)),
      m_pSuperBlkMirrorDataMgr(std::move(other.m_pSuperBlkMirrorDataMgr)),
      m_pIODriver(std::move(other.m_pIODriver)),
      m_pCodeManage(std::move(other.m_pCodeManage)),
      m_pErrorCode(std::move(other.m_pErrorCode)),
      m_pWalkUdp(std::move(other.m_pWalkUdp)),
      m_pWalkIndex(std::move(other.m_pWalkIndex)) {
    other.ResetToEmpty();
}

C4KAlgMirrorDataMgr& C4KAlgMirrorDataMgr::operator=(C4KAlgMirrorDataMgr&& other) noexcept {
    if (this != &other) {
        // Swapping hands this object's old contents to other, whose reset
        // then releases them in the destructor's order.
        std::swap(m_pFlashConf, other.m_pFlashConf);
        std::swap(m_tChannelModel, other.m_tChannelModel);
        std::swap(m_tCeModel, other.m_tCeModel);
        std::swap(m_pFlashId, other.m_pFlashId);
        std::swap(m_pCmd, other.m_pCmd);
        std::swap(m_pSubVer, other.m_pSubVer);
        std::swap(m_pAlgTabMirrorDataMgr, other.m_pAlgTabMirrorDataMgr);
        std::swap(m_pBootMirrorDataMgr, other.m_pBootMirrorDataMgr);
        std::swap(m_pZoneMirrorDataMg, other.m_pZoneMirrorDataMg);
        std::swap(m_pUDPMirrorDataMgr, other.m_pUDPMirrorDataMgr);
        std::swap(m_pSuperBlkMirrorDataMgr, other.m_pSuperBlkMirrorDataMgr);
        std::swap(m_pIODriver, other.m_pIODriver);
        std::swap(m_pCodeManage, other.m_pCodeManage);
        std::swap(m_pErrorCode, other.m_pErrorCode);
        std::swap(m_pWalkUdp, other.m_pWalkUdp);
        std::swap(m_pWalkIndex, other.m_pWalkIndex);
        other.ResetToEmpty();
    }
    return *this;
}

void C4KAlgMirrorDataMgr::ResetToEmpty() noexcept {
    m_pAlgTabMirrorDataMgr.reset();
    m_pBootMirrorDataMgr.reset();
    m_pZoneMirrorDataMg.reset();
    m_pUDPMirrorDataMgr.reset();
    m_pSuperBlkMirrorDataMgr.reset();
    m_pFlashConf.reset();
    m_pIODriver.reset();
    m_pWalkUdp.reset();
    m_pWalkIndex.reset();
    m_tChannelModel = _STR_CHANNEL_MODEL{};
    m_tCeModel = _STR_CE_MODEL{};
    m_pCmd = nullptr;
    // What an empty object still needs to answer its queries with code 6.
    // An allocation failure here ends the process as it would anywhere.
    m_pFlashId = std::make_unique<std::string>();
    m_pSubVer = std::make_unique<std::string>();
    m_pCodeManage = std::make_unique<CCodeManage>(std::string(), 0);
    m_pErrorCode = std::make_unique<CErrorCode>();
}

WORD C4KAlgMirrorDataMgr::GetFirstErrorCode() const {
    return static_cast<WORD>(m_pErrorCode->GetFirstErrorCode());
}

WORD C4KAlgMirrorDataMgr::GetLastErrorCode() const {
    return static_cast<WORD>(m_pErrorCode->GetLastErrorCode());
}

std::string C4KAlgMirrorDataMgr::GetPartNameOfFirstErr() const {
    return m_pErrorCode->GetFirstErrorKey();
}

osmerel::CIODriver* C4KAlgMirrorDataMgr::GetIoDriver() const {
    return m_pIODriver.get();
}

void C4KAlgMirrorDataMgr::RecordError(short code) {
    m_pErrorCode->SetErrorCode(MIRROR_DATA_MGR_PART, code);
}
