/*
 * Turns the stored data of one drive into the text and colours of a read-only detail window.
 * BuildDeviceSummary does the reading and formatting without touching a window;
 * DeviceDetailInfoDlg copies its result into the controls once, when the page is created;
 * CDetailInfoDlg puts that page in a tab. CDiskDetailInfo owns both the copied record and the
 * window that points into it. ReplaceDiskDetail swaps such snapshots and parks one whose window is
 * still running until a later swap finds it closed. Drive data come through a source object that
 * the caller may supply.
 */
#include "ui/result/DiskDetailDlg.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/ProtocolAnalyze.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FlashSelect.h"
#include "ui/core/EditStyles.h"
#include "ui/main/DiskInfoMgr.h"
#include "ui/main/Language.h"
#include "ui/param/ParamDialogKit.h"
#include "ui/param/ParameterDlg.h"
#include "ui/param/BinBadBlkThreshDlg.h"
#include "ui/param/CapacityLevelDlg.h"
#include "ui/param/ErrCodeInstructionDlg.h"
#include "ui/param/FaeCfgFram.h"
#include "ui/param/OtherParamDlg.h"
#include "ui/param/PasswordDlg.h"
#include "ui/param/RdtDialogs.h"
#include "ui/param/UsbSettingDlg.h"

namespace {

// The identify data start at byte 512 of the 1024-byte G0 buffer, which leaves room for words 0 to
// 255; the highest word read here is 169, at bytes 338 and 339 of that half.
constexpr std::size_t kUdpSize = 8296, kG0Size = 1024, kIdentify = 512;
constexpr const char* kGoFlash = "474F43414348";
constexpr const char* kSeparator = "-------------------------------\r\n";

// Low byte first: 84 02 00 00 (hex) gives 644. The top byte is widened to DWORD before its shift,
// because a BYTE promotes to int and a shift by 24 could reach the sign bit.
DWORD U32(const BYTE* p) { return static_cast<DWORD>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24)); }
// Word w lies at bytes 2w and 2w + 1, low byte first; word 76 is bytes 152 and 153.
WORD Word(const BYTE* identify, int w) { return static_cast<WORD>(identify[2 * w] | (identify[2 * w + 1] << 8)); }
// The length is bounded, so an ID that fills the whole field without a terminator is still read
// correctly.
std::string Id(const char* id17) { return std::string(id17, strnlen(id17, DISK_FLASH_ID_LEN)); }
std::string Num(long v) { return std::to_string(v); }

// Built anew at each call from the flash selection in force at that moment. The caller owns the
// result, and a reference to its m_tFlashParam is valid only as long as that object lives.
std::unique_ptr<CBaseFlashConf> FlashConfOf(const std::string& flashId) {
    std::string cq, wl, type, ini;
    GetFlashCfgPaths(GetFlashSelect(flashId, CSettingConf::GetInstance()->GetFlashSelect()), cq, wl, type, ini);
    return std::make_unique<CBaseFlashConf>(flashId, type, ini, cq, wl);
}

// Adapts the disk info manager to the source interface: a return value of 1 means success, and
// whatever else it returns becomes false.
class CStoreSource : public IDeviceSummarySource {
public:
    bool ReadDiskUdp(BYTE* out, BYTE disk) override { return CDiskInfoMgr::GetInstance()->ReadDiskUdp(out, disk) == 1; }
    bool ReadG0Udp(BYTE* out, BYTE disk) override { return CDiskInfoMgr::GetInstance()->ReadG0Udp(out, disk) == 1; }
    bool GetOrigBadBlkCount(DWORD* out, BYTE disk) override {
        return CDiskInfoMgr::GetInstance()->GetOrigBadBlkCount(out, disk) == 1;
    }
    bool GetRdtBadBlkCount(DWORD* out, BYTE disk) override {
        return CDiskInfoMgr::GetInstance()->GetRdtBadBlkCount(out, disk) == 1;
    }
};

// Called after a failed read; a record without a command object is left alone.
void CloseDrive(const _STR_DISK_DETAIL& rec) {
    if (rec.pCmd) rec.pCmd->CloseDevice();
}

// The detail records of windows still open when their snapshot was replaced.
std::vector<std::unique_ptr<CDiskDetailInfo>>& Retired() {
    // Static, so a parked record outlives the ReplaceDiskDetail call that put it here. The list
    // has no lock, so the swaps have to come from one thread.
    static std::vector<std::unique_ptr<CDiskDetailInfo>> retired;
    return retired;
}

}  // namespace

IDeviceSummarySource& StoreDeviceSummarySource() {
    static CStoreSource source;
    return source;
}

// Grades one flash ID: 2 means no chip, 1 a chip that is not accepted, 0 an accepted one. The page
// turns 0 and 1 into cell colours and leaves the colour alone for 2. The argument must point to at
// least DISK_FLASH_ID_LEN readable bytes, since the test for raw 0xFF bytes looks at all of them.
int CheckFlashIdState(const char* id17) {
    const std::string id = Id(id17);
    const bool allFF = std::all_of(id17, id17 + DISK_FLASH_ID_LEN, [](char c) { return static_cast<BYTE>(c) == 0xFF; });
    // Only the first 12 characters are compared, the six bytes that the grid shows. A shorter
    // text, an empty one included, does not match and goes on to the lookups below. The raw 0xFF
    // test is separate from the test for the letter F.
    if (id.compare(0, 12, std::string(12, '0')) == 0 || id.compare(0, 12, std::string(12, 'F')) == 0 || allFF ||
        id == kGoFlash) {
        return 2;
    }
    const std::string selected = CSettingConf::GetInstance()->GetFlashSelect();
    const std::unique_ptr<CBaseFlashConf> conf = FlashConfOf(id);
    // The ID has to pass all three checks; failing one is enough for 1. With no flash selected,
    // passing them already gives 0.
    if (!conf->IsFlashInList(id) || !CExtendFlashConf::IsFlashInExtendCfg(id) || !IsFlashIdAllowed(id, *CSettingConf::GetInstance())) return 1;
    if (selected.empty()) return 0;
    const std::string section = CExtendFlashConf::GetFlashIdOfName(selected);
    CExtendFlashConf* ext = CExtendFlashConf::GetInstance();
    // Must come before the two change lookups, which take only the ID and no selection. It alters
    // the shared instance, so the selection stays set after this function returns.
    ext->SetCurFlashSelect(selected);
    // Accepts the selected flash's own ID, or one linked to it by a change entry in either
    // direction.
    if (section == id || section == ext->GetChangeIdFrom(id.c_str()) || section == ext->GetChangeIdTo(id.c_str())) {
        return 0;
    }
    return 1;
}

CDeviceSummary BuildDeviceSummary(const _STR_DISK_DETAIL& rec, IDeviceSummarySource& source) {
    CDeviceSummary s;
    // Flash-ID grid: every entry is checked, the first four channels and CEs shown.
    for (int ch = 0; ch < DISK_MAX_CHANNEL; ++ch) {
        for (int ce = 0; ce < DISK_MAX_CE; ++ce) {
            const char* entry = rec.aszFlashId[ch][ce];
            const int state = CheckFlashIdState(entry);
            if (ch >= 4 || ce >= 4) continue;
            const bool go = Id(entry) == kGoFlash;
            for (int k = 0; k < 6; ++k) {
                const std::size_t i = CDeviceSummary::Cell(ch, ce, k);
                // The six cells of a CE share the state of the whole ID. Cell k shows characters
                // 2k and 2k + 1: for "ABCDEF012345", cell 2 shows "EF".
                s.cellState[i] = state;
                s.cellText[i] = go ? "FF" : std::string{entry[2 * k], entry[2 * k + 1]};
            }
        }
    }

    std::vector<BYTE> udp(kUdpSize, 0), g0(kG0Size, 0);
    // The three parts of the bad-block total. After good reads a and b come from the disk UDP and
    // c is the RDT count plus one more UDP value; after a failed read a is the original count
    // while b and c stay 0. With a = 10, b = 2 and c = 3 the page shows "10 + 2" as the first
    // count, 3 as the later one and 15 as the total.
    DWORD a = 0, b = 0, c = 0;
    const BYTE disk = rec.byPhyDiskNo;
    // Both reads must succeed. If the first fails, the second is not tried and g0 stays zero.
    if (source.ReadDiskUdp(udp.data(), disk) && source.ReadG0Udp(g0.data(), disk)) {
        const BYTE* idf = g0.data() + kIdentify;
        s.totalLba = Num(static_cast<std::int32_t>(U32(&udp[368])));
        // The ATA field lengths of 40, 8 and 20 characters, each with one more byte for the
        // terminator.
        char model[41] = {}, fw[9] = {}, serial[21] = {};
        GetIdentifyModelName(idf, model);
        GetIdentifyFirmwareVer(idf, fw);
        GetIdentifySerialNo(idf, serial);
        s.modelName = model;
        s.ispVersion = fw;
        s.serialNo = serial;
        const WORD w76 = Word(idf, 76), w77 = Word(idf, 77), w78 = Word(idf, 78);
        // Word 76 is a set of flags, so Gen3 needs bits 1 to 3 all set. Word 77 holds a number
        // that starts at bit 1: 3 << 1 = 6 is Gen3 and 2 << 1 = 4 is Gen2. Other patterns, zero
        // included, show Gen1.
        s.cidSata = (w76 & 0x0E) == 0x0E ? "6.0GB/s, Gen3" : (w76 & 0x0E) == 0x06 ? "3.0GB/s, Gen2" : "1.5GB/s, Gen1";
        s.currentSata = (w77 & 0x06) == 0x06 ? "6.0GB/s, Gen3" : (w77 & 0x06) == 0x04 ? "3.0GB/s, Gen2" : "1.5GB/s, Gen1";
        s.firmwareTag = s.ispChecksum = s.testerVersion = "-";
        // Trim, Security, HIPM, DIPM and DevSlp each follow one bit of the identify data. SSC is
        // shown as able only for an exact match of its UDP value, and the write cache line is
        // fixed text.
        s.functionList = std::string(U32(&udp[7836]) == 644 ? "SSC : Able" : "SSC : Disable") + "\r\n" +
                         "Write Cache : Not Support\r\n" + ((Word(idf, 169) & 1) ? "Trim : Able" : "Trim : Disable") +
                         "\r\n" + ((Word(idf, 128) & 1) ? "Security : Support" : "Security : Not Support") + "\r\n" +
                         ((w76 & 0x200) ? "HIPM : Support" : "HIPM : Not Support") + "\r\n" +
                         ((w78 & 0x8) ? "DIPM : Support" : "DIPM : Not Support") + "\r\n" +
                         ((w78 & 0x100) ? "DevSlp : Support" : "DevSlp : Not Support") + "\r\n";
        a = U32(&udp[44]);
        b = U32(&udp[148]);
        DWORD rdt = 0;
        // A failed call counts as no RDT bad blocks; the reset keeps whatever it may have left in
        // the variable out of the sum.
        if (!source.GetRdtBadBlkCount(&rdt, disk)) rdt = 0;
        c = rdt + U32(&udp[152]);
        s.firstBadCaption = "Rdt Bad";
        s.firstBad = Num(static_cast<long>(a)) + " + " + Num(static_cast<long>(b));
    } else {
        // Tells the page to leave the identity boxes unfilled. The bad-block figures are shown
        // either way, under the caption chosen here.
        s.readFailed = true;
        CloseDrive(rec);
        if (!source.GetOrigBadBlkCount(&a, disk)) a = 0;
        s.firstBadCaption = "Orig Bad";
        s.firstBad = Num(static_cast<long>(a));
    }
    s.totalBad = Num(static_cast<long>(a) + b + c);
    s.laterBad = Num(static_cast<long>(c));

    const std::string flashId = Id(rec.szFlashId);
    const std::unique_ptr<CBaseFlashConf> conf = FlashConfOf(flashId);
    const _STR_FLASH_PARAM& fp = conf->m_tFlashParam;
    long presentCes = 0;
    for (int ch = 0; ch < DISK_MAX_CHANNEL; ++ch) {
        // A channel marked 0xFF is skipped with all its CEs; in the others each CE not marked 0xFF
        // counts as one.
        if (rec.tChannelModel.abyChannel[ch] == 0xFF) continue;
        for (int ce = 0; ce < DISK_MAX_CE; ++ce) presentCes += rec.tCeModel.abyCe[ch][ce] != 0xFF ? 1 : 0;
    }
    const WORD blocksPerLun = static_cast<WORD>(fp.wBlockOfLun + fp.wExtendBlockOfLun);
    // With 2048 blocks, 4 CEs present and a + b + c = 15, this gives 8192 - 15 = 8177.
    s.spareBlocks = Num(static_cast<long>(blocksPerLun) * presentCes - c - b - a);

    // CID text.
    if (source.ReadG0Udp(g0.data(), disk)) {
        s.cidText += g0[13] != 0 ? "Adjust Temperature: " + Num(g0[14]) + "\r\n" : "Adjust Temperature: \r\n";
    }
    if (source.ReadDiskUdp(udp.data(), disk)) {
        // Keeps the low three bits, 0 to 7, so 0x1D gives 5. The control and data lines both show
        // this value.
        const DWORD driving = U32(&udp[7764]) & 7u;
        s.cidText += "CPU Clock : \r\n";
        s.cidText += udp[7672] == 1 ? "Flash Clock : 200 MHz\r\n" : "Flash Clock : 100 MHz\r\n";
        s.cidText += "Flash Control Driving : " + Num(driving) + "\r\n";
        s.cidText += "Flash Data Driving(DQS) : " + Num(driving) + "\r\n";
        s.cidText += "Flash Output Driving Strength : " + Num(udp[7889]) + "\r\n";
    } else {
        CloseDrive(rec);
    }

    // Card mode.
    std::string& m = s.cardMode;
    m = "Total " + Num(rec.tChannelModel.byChannelNum) + " Channel\r\nTotal " + Num(rec.tCeModel.byCeNum) + " CE\r\n";
    const int planes = conf->GetPlaneNum(0);
    m += "Total " + Num(fp.byLunOfChip) + " Die Per CE\r\n" + Num(planes) + " Plane\r\n" + Num(static_cast<long>(fp.dwMaxBytePerPage)) +
         " Page Flash\r\n" + Num(fp.wPageOfBlock) + " Page\r\n" + Num(blocksPerLun) + " Block\r\n";
    m += kSeparator;
    // The last cell of the shown grid, channel 3 CE 3, decides this line: 64 if it holds the
    // kGoFlash marker, otherwise 0.
    m += "DRAM:" + Num(Id(rec.aszFlashId[3][3]) == kGoFlash ? 64 : 0) + "Mbit\r\n";
    m += kSeparator;
    m += "Disable Internal Interleave\r\nDisable Interleave\r\n1-Way Interleave\r\n";
    m += fp.byLunOfChip == 1 ? "Single-Die\r\n" : "Multi_Die\r\n";
    m += kSeparator;
    std::string kind = conf->GetFlashKind();
    // These two kinds are displayed as TLC; other kinds keep their own name.
    if (kind == "OBP" || kind == "ED3") kind = "TLC";
    m += kind + " Flash\r\n";
    if (CExtendFlashConf* ext = CExtendFlashConf::GetInstance()) {
        _STR_EXTEND_FLASH_INFO info{};
        if (ext->CopyFlashInfo(CSettingConf::GetInstance()->GetFlashSelect(), &info, flashId.c_str())) {
            m += info.byInterfaceType == 0 ? "Ansy Mode\r\n" : info.byInterfaceType == 1 ? "Toggle Mode\r\n" : "ONFI Mode\r\n";
        }
        // GetFlashInfo returns a pointer, not a copy, so the lock object must live until cur has
        // been read, which is the end of this block. CopyFlashInfo above fills a local structure
        // and is called before the lock is taken.
        auto lock = ext->Lock();
        const _STR_EXTEND_FLASH_INFO* cur = ext->GetFlashInfo(flashId.c_str(), "");
        if (cur && cur->dwEnableMultiPlane != 0) m += "Multi-plane Mode\r\n";
    }
    m += kSeparator;
    m += "Enable Multi-plane Read\r\nEnable Multi-plane Program\r\nEnable Cache Read\r\nEnable Cache Program\r\n";
    m += kSeparator;
    return s;
}

namespace {

// Lays out the page from code. The ids are shared with DeviceDetailInfoDlg: the numbered captions
// are the ones OnInitDialog translates, and those with -1 keep the text given here. Field rows are
// 18 units apart, so the thirteenth starts at 7 + 12 * 18 = 223.
ui::DialogTemplate DevicePageTemplate() {
    using uiparam::Ctl;
    ui::DialogTemplate t{"", uiparam::Dlu(0, 0, 622, 357), {}};
    const DWORD ro = WS_CHILD | WS_VISIBLE | WS_BORDER | ui::ES_READONLY;
    const struct {
        int box, caption;
        const char* text;
    } fields[] = {{DeviceDetailInfoDlg::IDC_MODEL, 1425, "Model Name"},
                  {DeviceDetailInfoDlg::IDC_SERIAL, 1427, "Serial Number"},
                  {DeviceDetailInfoDlg::IDC_ISP_VER, 1514, "ISP Version"},
                  {DeviceDetailInfoDlg::IDC_ISP_SUM, 1516, "ISP Checksum"},
                  {DeviceDetailInfoDlg::IDC_TESTER_VER, 1518, "Tester Version"},
                  {DeviceDetailInfoDlg::IDC_FW_TAG, 1520, "Firmware Tag"},
                  {DeviceDetailInfoDlg::IDC_TOTAL_LBA, 1521, "Total LBA"},
                  {DeviceDetailInfoDlg::IDC_CID_SATA, 1522, "CID SATA"},
                  {DeviceDetailInfoDlg::IDC_CUR_SATA, 1524, "Current SATA"},
                  {DeviceDetailInfoDlg::IDC_FIRST_BAD, DeviceDetailInfoDlg::IDC_FIRST_BAD_CAPTION, "Orig Bad"},
                  {DeviceDetailInfoDlg::IDC_TOTAL_BAD, 1528, "Total Bad"},
                  {DeviceDetailInfoDlg::IDC_LATER_BAD, -1, "later Bad"},
                  {DeviceDetailInfoDlg::IDC_SPARE, -1, "Spare Block"}};
    int y = 7;
    for (const auto& f : fields) {
        t.controls.push_back(Ctl(static_cast<UINT>(f.caption), "Static", 7, y + 2, 62, 10, f.text));
        t.controls.push_back(Ctl(static_cast<UINT>(f.box), "Edit", 72, y, 120, 14, "", ro));
        y += 18;
    }
    t.controls.push_back(Ctl(1675, "Static", 200, 7, 60, 10, "CardMode:"));
    t.controls.push_back(Ctl(DeviceDetailInfoDlg::IDC_CARD_MODE, "Edit", 200, 18, 130, 160, "", ro));
    t.controls.push_back(Ctl(1673, "Static", 200, 184, 60, 10, "CID Info:"));
    t.controls.push_back(Ctl(DeviceDetailInfoDlg::IDC_CID_INFO, "Edit", 200, 195, 130, 70, "", ro));
    t.controls.push_back(Ctl(static_cast<UINT>(-1), "Static", 200, 270, 60, 10, "Function List:"));
    t.controls.push_back(Ctl(DeviceDetailInfoDlg::IDC_FUNCTIONS, "Edit", 200, 281, 130, 70, "", ro));
    for (int ch = 0; ch < 4; ++ch) {
        // Channels form a grid of two by two: channel 3 starts at x = 480, y = 97.
        const int bx = 340 + (ch % 2) * 140, by = 7 + (ch / 2) * 90;
        t.controls.push_back(Ctl(static_cast<UINT>(-1), "Static", bx, by, 60, 10, "Channel" + std::to_string(ch)));
        for (int ce = 0; ce < 4; ++ce) {
            t.controls.push_back(Ctl(static_cast<UINT>(-1), "Static", bx, by + 16 + ce * 17, 16, 10, "CE" + std::to_string(ce)));
            for (int k = 0; k < 6; ++k) {
                // Cell ids run on from IDC_CELL_FIRST in the order of Cell(). DoDataExchange binds
                // m_cells by the same index and the summary fills its arrays by it, so the three
                // must change together.
                t.controls.push_back(Ctl(static_cast<UINT>(DeviceDetailInfoDlg::IDC_CELL_FIRST +
                                                           static_cast<int>(CDeviceSummary::Cell(ch, ce, k))),
                                         "Edit", bx + 18 + k * 19, by + 14 + ce * 17, 18, 14, "", ro));
            }
        }
    }
    return t;
}

}  // namespace

// Keeps the pointer to the record, which must outlive the page. Without a source the page reads
// from the store.
DeviceDetailInfoDlg::DeviceDetailInfoDlg(const _STR_DISK_DETAIL* rec, IDeviceSummarySource* source)
    : ui::CDialog(DevicePageTemplate()), m_pRec(rec), m_pSource(source ? source : &StoreDeviceSummarySource()) {}

void DeviceDetailInfoDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    for (std::size_t i = 0; i < m_cells.size(); ++i) {
        ui::DDX_Control(pDX, IDC_CELL_FIRST + static_cast<int>(i), m_cells[i]);
    }
}

BOOL DeviceDetailInfoDlg::OnInitDialog() {
    const BOOL base = ui::CDialog::OnInitDialog();
    if (!base) return FALSE;
    // The one place where the page gets its data; it is not refreshed while the window is open.
    const CDeviceSummary s = BuildDeviceSummary(*m_pRec, *m_pSource);
    for (std::size_t i = 0; i < m_cells.size(); ++i) {
        ui::CColorEdit& cell = m_cells[i];
        cell.SetWindowText(s.cellText[i]);
        // A CE without a chip keeps the colour the cell had.
        if (s.cellState[i] == 0) cell.m_crBack = FLASH_ID_OK_COLOR;
        if (s.cellState[i] == 1) cell.m_crBack = FLASH_ID_BAD_COLOR;
        cell.m_crText = RGB(0, 0, 0);
        // The colours are plain members, so the cell has to be told to repaint.
        cell.Invalidate();
    }
    const auto set = [this](int id, const std::string& text) {
        if (CWnd* w = GetDlgItem(id)) w->SetWindowText(text);
    };
    if (!s.readFailed) {
        set(IDC_TOTAL_LBA, s.totalLba);
        set(IDC_MODEL, s.modelName);
        set(IDC_ISP_VER, s.ispVersion);
        set(IDC_SERIAL, s.serialNo);
        set(IDC_CID_SATA, s.cidSata);
        set(IDC_CUR_SATA, s.currentSata);
        set(IDC_FW_TAG, s.firmwareTag);
        set(IDC_ISP_SUM, s.ispChecksum);
        set(IDC_TESTER_VER, s.testerVersion);
        set(IDC_FUNCTIONS, s.functionList);
    }
    set(IDC_FIRST_BAD_CAPTION, s.firstBadCaption);
    set(IDC_FIRST_BAD, s.firstBad);
    set(IDC_TOTAL_BAD, s.totalBad);
    set(IDC_LATER_BAD, s.laterBad);
    set(IDC_SPARE, s.spareBlocks);
    set(IDC_CID_INFO, s.cidText);
    set(IDC_CARD_MODE, s.cardMode);
    // The first bad-block caption is not in this table, so the "Rdt Bad" or "Orig Bad" set above
    // is not overwritten by a translation.
    CLanguage lang(PublicW32::GetModulePath() + "\\ssd\\Conf\\language", CSettingConf::GetInstance()->GetLaguageType());
    const std::pair<int, const char*> captions[] = {
        {1425, "STATIC_MODEL_NAME"}, {1427, "STATIC_SERIAL_NUMBER"}, {1514, "STATIC_ISP_VERSION"},
        {1516, "STATIC_ISP_CHECKSUM"}, {1518, "STATIC_TESTER_VERSION"}, {1520, "STATIC_FW_TAG"},
        {1521, "STATIC_TOTAL_LBA"}, {1522, "STATIC_CID_SATA"}, {1524, "STATIC_CURRENT_SATA"},
        {1675, "CARDMODE"}, {1673, "CID_SETTING"}};
    for (const auto& [id, key] : captions) set(id, lang.GetText(key));
    return base;
}

CDetailInfoDlg::CDetailInfoDlg(const _STR_DISK_DETAIL* rec, IDeviceSummarySource* source)
    : ui::CDialog(ui::DialogTemplate{"Disk DetailInfo",
                                     uiparam::Dlu(0, 0, 675, 418),
                                     {uiparam::Ctl(IDOK, "Button", 515, 389, 62, 22, "OK"),
                                      uiparam::Ctl(IDCANCEL, "Button", 606, 389, 62, 22, "Cancel"),
                                      uiparam::Ctl(IDC_TAB, "TabCtrl", 7, 7, 661, 377)}}),
      m_nPort(rec->byPortNo),
      m_pPage(std::make_unique<DeviceDetailInfoDlg>(rec, source)) {}

CDetailInfoDlg::~CDetailInfoDlg() = default;

void CDetailInfoDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::CDialog::DoDataExchange(pDX);
    ui::DDX_Control(pDX, IDC_TAB, m_tab);
}

BOOL CDetailInfoDlg::OnInitDialog() {
    const BOOL base = ui::CDialog::OnInitDialog();
    char caption[64];
    // Ports count from 0 inside the program and from 1 in the title: port 0 reads "Port - 1".
    std::snprintf(caption, sizeof(caption), "Disk Detail Info[Port - %d]", m_nPort + 1);
    SetWindowText(caption);
    m_tab.InsertItem(0, "Detail Info");
    ui::CRect page;
    m_tab.GetClientRect(&page);
    // Leaves 20 pixels at the top for the tab's label strip and a border of 1 on the other sides.
    page.top += 20;
    page.bottom -= 1;
    page.left += 1;
    page.right -= 1;
    // If the page cannot be created, the base result is returned, so a frame whose own start
    // succeeded stays open with an empty tab.
    if (!m_pPage->Create(&m_tab)) return base;
    m_pPage->MoveWindow(page);
    m_pPage->ShowWindow(ui::SW_SHOW);
    // The window layer ends a dialog whose init returns false.
    return TRUE;
}

CDiskDetailInfo::CDiskDetailInfo(const _STR_DISK_PARAM& rec, IDeviceSummarySource* source) {
    m_detail.byPhyDiskNo = rec.byPhyDiskNo;
    m_detail.byPortNo = rec.byPortNo;
    std::memcpy(m_detail.szDevName, rec.szDevName, sizeof(m_detail.szDevName));
    std::memcpy(m_detail.szFlashId, rec.szFlashId, strnlen(rec.szFlashId, sizeof(rec.szFlashId)));
    // The copy above stops before the source's terminator, or takes the whole field if there is
    // none, so the last byte is set to zero to be sure that the text ends.
    m_detail.szFlashId[sizeof(m_detail.szFlashId) - 1] = '\0';
    m_detail.tChannelModel = rec.tChannelModel;
    m_detail.tCeModel = rec.tCeModel;
    std::memcpy(m_detail.aszFlashId, rec.aszFlashId, sizeof(m_detail.aszFlashId));
    m_detail.pCmd = rec.pCmd;
    // Comes last because the window's constructor already reads the port number from m_detail. The
    // window keeps that address, so this object must not be copied or moved to another place.
    m_pDetailWnd = std::make_unique<CDetailInfoDlg>(&m_detail, source);
}

CDiskDetailInfo::~CDiskDetailInfo() = default;

// Puts next in the place of held; a null next just clears it. Parked records whose window has
// closed since the last swap are freed first.
void ReplaceDiskDetail(std::unique_ptr<CDiskDetailInfo>& held, std::unique_ptr<CDiskDetailInfo> next) {
    auto& retired = Retired();
    std::erase_if(retired, [](const std::unique_ptr<CDiskDetailInfo>& d) { return !d->m_pDetailWnd->IsModalRunning(); });
    if (held && held->m_pDetailWnd && held->m_pDetailWnd->IsModalRunning()) {
        // EndDialog only asks the modal loop to stop. That loop is still running further up the
        // call stack and uses the window and its record, so the old snapshot is parked instead of
        // destroyed.
        held->m_pDetailWnd->EndDialog(IDCANCEL);
        retired.push_back(std::move(held));
    }
    // Destroys the old snapshot here, unless it was parked above, which left held empty.
    held = std::move(next);
}
