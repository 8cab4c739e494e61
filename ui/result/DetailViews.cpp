#include "ui/result/DetailViews.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/ErrcodeDescribe.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "platform/path.h"
#include "ui/core/App.h"
#include "ui/main/Language.h"

UINT RdtDetailTemplateId(int portCount) { return portCount == 8 ? 165 : 179; }

UINT RdtResultTemplateId(int portCount) {
    switch (portCount) {
    case 8: return 169;
    case 16: return 192;
    default: return 191;
    }
}

ui::DialogTemplate EmptyPageTemplate(UINT id, const char* caption) {
    ui::DialogTemplate t;
    t.caption = std::string(caption) + " (" + std::to_string(id) + ")";
    t.rect = {0, 0, 1000, 684};
    return t;
}

CMPDetailInfoDlg::CMPDetailInfoDlg(BYTE port)
    : ui::CDialog(ui::DialogTemplate{"MP Detail Info", {0, 0, 800, 600}, {}}), m_byPort(port) {
    InitDiskParam(&m_disk);
}

void CMPDetailInfoDlg::ResetMpInfo() {
    m_dwErrorCode = 0;
    m_bPassed = false;
    m_resultBlocks.clear();
    m_nStatusCount = 0;
    m_nStepKind = 0;
    m_nStepFlag = 0;
    m_strStatus.clear();
    m_strErrorText.clear();
}

void CMPDetailInfoDlg::SetDiskParam(const _STR_DISK_PARAM& disk) {
    m_disk = disk;
    m_byChannelMask = 0;
    m_dwCeMask = 0;
    // A populated channel or CE is 0 in the models, an absent one 0xFF.
    for (BYTE ch = 0; ch < DISK_MAX_CHANNEL; ++ch) {
        if (disk.tChannelModel.abyChannel[ch] == 0) m_byChannelMask |= static_cast<BYTE>(1u << ch);
        for (BYTE ce = 0; ce < DISK_MAX_CE; ++ce) {
            if (disk.tCeModel.abyCe[ch][ce] == 0) m_dwCeMask |= 1u << ce;
        }
    }
}

void CMPDetailInfoDlg::SetMpResultData(const BYTE* block, std::size_t len) {
    m_resultBlocks.emplace_back(block, block + (block ? len : 0));
}

void CMPDetailInfoDlg::SetMpStatus(std::int32_t stepKind, std::int32_t flag, const std::string& text) {
    m_nStepKind = stepKind;
    m_nStepFlag = flag;
    m_strStatus = text;
    ++m_nStatusCount;
}

void CMPDetailInfoDlg::SetFlashIdInfo(std::int32_t id0, std::int32_t id1, std::uint16_t id2, BYTE tableByte) {
    m_nFlashId0 = id0;
    m_nFlashId1 = id1;
    m_wFlashId2 = id2;
    m_byTableByte = tableByte;
}

void CMPDetailInfoDlg::SetErrorCode(std::uint32_t code) {
    m_dwErrorCode = code;
    m_bPassed = code == 0;
    if (code != 0) {
        LoadErrCodeDescribe();
    } else {
        m_strErrorText.clear();
    }
}

void CMPDetailInfoDlg::LoadErrCodeDescribe() {
    int const type = CSettingConf::GetInstance()->GetLaguageType();
    bool const english = CLanguage::FileName(type, CLanguage::SystemDefaultLangID()) == "language_en.ini";
    m_strErrorText.clear();
    if (auto entry = LoadErrcodeDescribe(english, static_cast<int>(m_dwErrorCode))) m_strErrorText = entry->text;
}

CDiskDetailInfo::CDiskDetailInfo(const _STR_DISK_PARAM& disk) {
    InitDiskParam(&m_detail);
    m_detail.byPhyDiskNo = disk.byPhyDiskNo;
    m_detail.byPortNo = disk.byPortNo;
    std::memcpy(m_detail.szDevName, disk.szDevName, sizeof(m_detail.szDevName));
    std::memcpy(m_detail.szFlashId, disk.szFlashId, sizeof(m_detail.szFlashId));
    m_detail.tChannelModel = disk.tChannelModel;
    m_detail.tCeModel = disk.tCeModel;
    std::memcpy(m_detail.aszFlashId, disk.aszFlashId, sizeof(m_detail.aszFlashId));
    m_detail.pCmd = disk.pCmd;
    char caption[64];
    std::snprintf(caption, sizeof(caption), "Disk Detail Info[Port - %d]", disk.byPortNo);
    ui::DialogTemplate t{caption, {0, 0, 640, 480}, {}};
    m_pDetailWnd = std::make_unique<ui::CDialog>(t);
}

CDiskDetailInfo::~CDiskDetailInfo() = default;
