// The disk detail window of one attached drive: a snapshot of its record
// taken when it was accepted, and a window with one page that reads the
// drive's user-data parameters and IDENTIFY data afresh at each opening and
// shows identity, SATA link, functions, bad and spare blocks, controller and
// flash settings and the flash ID of every CE coloured by whether the
// configuration accepts it. Nothing is written back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "drivemodel/DiskParam.h"
#include "ui/core/Controls.h"
#include "ui/core/controls/TabCombo.h"
#include "ui/core/Dialog.h"
#include "ui/core/controls/ColorEdit.h"

class CBasicCMD;

struct _STR_DISK_DETAIL {
    BYTE byPhyDiskNo = 0xFF;
    BYTE byPortNo = 0xFF;
    char szDevName[DISK_DEV_NAME_LEN] = {};
    _STR_CHANNEL_MODEL tChannelModel{};
    _STR_CE_MODEL tCeModel{};
    char szFlashId[DISK_FLASH_ID_LEN] = {};
    char aszFlashId[DISK_MAX_CHANNEL][DISK_MAX_CE][DISK_FLASH_ID_LEN] = {};
    CBasicCMD* pCmd = nullptr;  // the watcher's; not owned
};

// 0 the configuration accepts the flash of the ID entry (17 bytes), 1 it
// does not, 2 the entry shows no flash chip.
int CheckFlashIdState(const char* id17);

// Where the page reads the drive; the main page's record store by default.
class IDeviceSummarySource {
public:
    virtual ~IDeviceSummarySource() = default;
    virtual bool ReadDiskUdp(BYTE* out8296, BYTE disk) = 0;
    virtual bool ReadG0Udp(BYTE* out1024, BYTE disk) = 0;
    virtual bool GetOrigBadBlkCount(DWORD* out, BYTE disk) = 0;
    virtual bool GetRdtBadBlkCount(DWORD* out, BYTE disk) = 0;
};
IDeviceSummarySource& StoreDeviceSummarySource();

// Everything the page shows.
struct CDeviceSummary {
    static constexpr std::size_t CELLS = 4 * 4 * 6;  // CH0-3 x CE0-3 x six pairs
    std::string modelName, serialNo, ispVersion, ispChecksum, testerVersion, firmwareTag, totalLba, cidSata,
        currentSata, functionList, firstBadCaption, firstBad, totalBad, laterBad, spareBlocks, cidText, cardMode;
    std::array<std::string, CELLS> cellText;
    std::array<int, CELLS> cellState{};  // CheckFlashIdState of the cell's CE
    bool readFailed = false;             // the drive was closed after a failed read

    static std::size_t Cell(int ch, int ce, int k) { return static_cast<std::size_t>(ch * 24 + ce * 6 + k); }
};
CDeviceSummary BuildDeviceSummary(const _STR_DISK_DETAIL& rec, IDeviceSummarySource& source);

// Cell colours of the three states (2 keeps the cell's colour).
constexpr COLORREF FLASH_ID_OK_COLOR = RGB(47, 217, 132);
constexpr COLORREF FLASH_ID_BAD_COLOR = RGB(255, 0, 0);

// The device summary page (a child of the window's tab).
class DeviceDetailInfoDlg : public ui::CDialog {
public:
    static constexpr int IDC_MODEL = 1515, IDC_SERIAL = 1513, IDC_ISP_VER = 1006, IDC_ISP_SUM = 1517,
                         IDC_TESTER_VER = 1519, IDC_FW_TAG = 1007, IDC_TOTAL_LBA = 1008, IDC_CID_SATA = 1012,
                         IDC_CUR_SATA = 1523, IDC_CARD_MODE = 1337, IDC_CID_INFO = 1338, IDC_FUNCTIONS = 1339,
                         IDC_FIRST_BAD = 1467, IDC_FIRST_BAD_CAPTION = 1527, IDC_TOTAL_BAD = 1336,
                         IDC_LATER_BAD = 1009, IDC_SPARE = 1599, IDC_CELL_FIRST = 2000;

    explicit DeviceDetailInfoDlg(const _STR_DISK_DETAIL* rec, IDeviceSummarySource* source = nullptr);

    std::array<ui::CColorEdit, CDeviceSummary::CELLS> m_cells;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* pDX) override;

private:
    const _STR_DISK_DETAIL* m_pRec;
    IDeviceSummarySource* m_pSource;
};

// "Disk Detail Info[Port - %d]" with the page on its one tab.
class CDetailInfoDlg : public ui::CDialog {
public:
    static constexpr int IDC_TAB = 1104;
    explicit CDetailInfoDlg(const _STR_DISK_DETAIL* rec, IDeviceSummarySource* source = nullptr);
    ~CDetailInfoDlg() override;

    DeviceDetailInfoDlg* Page() { return m_pPage.get(); }
    int m_nPort;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* pDX) override;

private:
    std::unique_ptr<DeviceDetailInfoDlg> m_pPage;
    ui::CTabCtrl m_tab;
};

// A snapshot of one drive record that owns its detail window.
class CDiskDetailInfo {
public:
    explicit CDiskDetailInfo(const _STR_DISK_PARAM& rec, IDeviceSummarySource* source = nullptr);
    virtual ~CDiskDetailInfo();
    CDiskDetailInfo(const CDiskDetailInfo&) = delete;
    CDiskDetailInfo& operator=(const CDiskDetailInfo&) = delete;

    _STR_DISK_DETAIL m_detail;
    std::unique_ptr<CDetailInfoDlg> m_pDetailWnd;
};

// Replaces (or, with a null next, clears) a held snapshot. A snapshot whose
// window is open is not destroyed under its modal loop: the loop is ended
// and the snapshot kept until the window has closed.
void ReplaceDiskDetail(std::unique_ptr<CDiskDetailInfo>& held, std::unique_ptr<CDiskDetailInfo> next);
