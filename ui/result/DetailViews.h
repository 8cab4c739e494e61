// The result pages and detail views of the operator program as the frame and
// the Main page use them: the two RDT result pages (RdtAllPortsDlg.h,
// RdtDetailDlg.h), the per-port result window keeping what the page hands
// it, and the drive snapshot that owns its detail window.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivemodel/DiskParam.h"
#include "threadmanage/IThreadManage.h"
#include "ui/core/Dialog.h"
#include "ui/result/RdtAllPortsDlg.h"
#include "ui/result/RdtDetailDlg.h"
#include "ui/result/ResultFlags.h"

// Template ids of the result pages by port count.
UINT RdtDetailTemplateId(int portCount);  // 165 for 8, else 179
UINT RdtResultTemplateId(int portCount);  // 169, 192, 191
// An empty page of the size of the frame's page area.
ui::DialogTemplate EmptyPageTemplate(UINT id, const char* caption);

// The per-port result window of one physical disk number.
class CMPDetailInfoDlg : public ui::CDialog {
public:
    explicit CMPDetailInfoDlg(BYTE port);

    void ResetMpInfo();
    // Keeps the record and the channel and CE enable masks it describes.
    void SetDiskParam(const _STR_DISK_PARAM& disk);
    // Keeps a step's scan or table result block.
    void SetMpResultData(const BYTE* block, std::size_t len);
    void SetMpStatus(std::int32_t stepKind, std::int32_t flag, const std::string& text);
    void SetFlashIdInfo(std::int32_t id0, std::int32_t id1, std::uint16_t id2, BYTE tableByte);
    // Keeps the code; a non-zero one loads its description, 0 marks a pass.
    void SetErrorCode(std::uint32_t code);
    // Looks the kept code up in \UI_3\ErrcodeDescribe.csv (the "_en" file for
    // English) and keeps its description ("" when absent).
    void LoadErrCodeDescribe();

    BYTE m_byPort;
    _STR_DISK_PARAM m_disk{};
    BYTE m_byChannelMask = 0;
    std::uint32_t m_dwCeMask = 0;
    std::vector<std::vector<BYTE>> m_resultBlocks;
    std::int32_t m_nStepKind = 0;
    std::int32_t m_nStepFlag = 0;
    std::string m_strStatus;
    std::uint32_t m_nStatusCount = 0;
    std::int32_t m_nFlashId0 = 0;
    std::int32_t m_nFlashId1 = 0;
    std::uint16_t m_wFlashId2 = 0;
    BYTE m_byTableByte = 0;
    std::uint32_t m_dwErrorCode = 0;
    bool m_bPassed = false;
    std::string m_strErrorText;
};

// A snapshot of one drive record that owns its detail window.
class CDiskDetailInfo {
public:
    explicit CDiskDetailInfo(const _STR_DISK_PARAM& disk);
    ~CDiskDetailInfo();
    CDiskDetailInfo(const CDiskDetailInfo&) = delete;
    CDiskDetailInfo& operator=(const CDiskDetailInfo&) = delete;

    _STR_DISK_PARAM m_detail{};
    std::unique_ptr<ui::CDialog> m_pDetailWnd;  // "Disk Detail Info[Port - %d]"
};
