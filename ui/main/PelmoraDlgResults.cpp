// The Main page's drive changes, tile figures and detail windows, the result
// reports and remote result line of finished runs, and its use of the
// material-number manager.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <iterator>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "deviceio/BasicCMD.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "platform/sidebyside.h"
#include "platform/logsink.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "production/ProgressReport.h"
#include "ui/main/CommunicateLink.h"
#include "ui/main/DiskInfoMgr.h"
#include "ui/main/DiskInfoReaders.h"
#include "ui/main/DiskLockMgr.h"
#include "ui/main/Identify.h"
#include "ui/main/Language.h"
#include "ui/main/PelmoraDlg.h"
#include "ui/param/ParameterDlg.h"
#include "ui/param/BinBadBlkThreshDlg.h"
#include "ui/param/CapacityLevelDlg.h"
#include "ui/param/ErrCodeInstructionDlg.h"
#include "ui/param/FaeCfgFram.h"
#include "ui/param/OtherParamDlg.h"
#include "ui/param/PasswordDlg.h"
#include "ui/param/RdtDialogs.h"
#include "ui/param/UsbSettingDlg.h"
#include "ui/result/DetailViews.h"

namespace {

std::string Text(const char* bytes, std::size_t max) { return std::string(bytes, strnlen(bytes, max)); }

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A flash-ID text that names no die: blank, all zero or all 0xFF digits, an
// unwritten entry, or the placeholder the watcher leaves.
bool IsPlaceholderFlashId(const char (&id)[17]) {
    const std::string text = Text(id, sizeof(id));
    if (text.empty() || text == "474F43414348") return true;
    if (text.rfind("000000000000", 0) == 0 || text.rfind("FFFFFFFFFFFF", 0) == 0) return true;
    return std::all_of(std::begin(id), std::end(id), [](char c) { return static_cast<BYTE>(c) == 0xFF; });
}

DWORD LoadU32(const BYTE* p) {
    DWORD v = 0;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

constexpr std::size_t kUdpSectors = 368;
constexpr std::size_t kUdpBadBlocks = 44;
constexpr std::size_t kG0Size = 1024;
// The scan block's slots by meaning (the RDT result record: 220-byte head,
// then the detail).
constexpr std::size_t kScanSlotHead = 0, kScanSlotShallowErase = 3, kScanSlotAdj = 4, kScanSlot2848 = 5,
                      kScanSlotRdtScan = 6, kScanSlotCacheRb = 7, kScanSlotRdtResult = 8, kScanSlotCeShort = 9;

// What a real drive tells the tile; the caller holds the drive free of others.
uimain::CDiskFigures ReadDriveFigures(const _STR_DISK_PARAM& rec) {
    uimain::CDiskFigures f;
    CDiskInfoMgr* store = CDiskInfoMgr::GetInstance();
    BYTE const disk = rec.byPhyDiskNo;
    if (rec.nOperatorValue == uimain::CODE_TYPE_NORMAL_FW) {
        std::vector<BYTE> udp(uimain::UDP_BLOCK_SIZE);
        std::vector<BYTE> g0(kG0Size);
        if (store->ReadDiskUdp(udp.data(), disk) == 1 && store->ReadG0Udp(g0.data(), disk) == 1) {
            f.paramsRead = true;
            f.capacityGb = LoadU32(udp.data() + kUdpSectors) * 0.5 / 1024 / 1024;
            f.firmware = uimain::G0FirmwareText(g0.data(), g0.size());
            f.udpBad = LoadU32(udp.data() + kUdpBadBlocks);
        }
        DWORD rdtBad = 0;
        if (store->GetRdtBadBlkCount(&rdtBad, disk) == 1) f.rdtBad = rdtBad;
    } else {
        DWORD sectors = 0;
        if (store->GetDiskSectorCount(&sectors, disk) == 1) f.capacityGb = sectors * 0.5 / 1024 / 1024;
        uimain::OrigBadBlkInfo orig;
        if (store->GetOrigBadBlkInfo(&orig, disk) == 1) {
            f.origFound = orig.found != 0;
            f.blockText = Text(orig.text, sizeof(orig.text));
            f.origBad = orig.count;
        }
    }
    BYTE page[IDENTIFY_PAGE_LEN] = {};
    int kind = 0;
    if (ProbeIdentify(disk, page, kind)) f.serial = uimain::IdentifySerial(page);
    return f;
}

}  // namespace

// ---- drive events

void CPelmoraDlg::ChangeDrive(const _STR_DISK_INFO& info) {
    if (!m_pThreadManage) return;
    _STR_DISK_PARAM* slot = nullptr;
    for (_STR_DISK_PARAM& s : m_diskParams) {
        if (uimain::IsSlotOccupied(s) && s.byPhyDiskNo == info.diskPhyNo) {
            slot = &s;
            break;
        }
    }
    if (!slot) return;
    BYTE const oldPort = slot->byPortNo;
    // During a device-change rescan a failed port's drive is refreshed all the same.
    if (!(m_scan.Word() & uimain::CScanProgressFlags::CYCLE_OPEN) && m_pThreadManage->IsPortFailed(oldPort)) return;
    if (!m_pThreadManage->IsPortIdle(oldPort)) return;
    _STR_DISK_PARAM rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
    InitDiskParam(&rec);
    ConvertDiskInfo(rec, info);
    if (rec.nDisplayState < 2) rec.nDisplayState = ComputeValidityCode(rec);
    *slot = rec;
    CDiskInfoMgr::GetInstance()->WriteSlot(rec);
    // A drive that keeps its port keeps its tile texts until the next rebuild.
    if (rec.byPortNo != oldPort) {
        ClearTile(oldPort);
        ClearTile(rec.byPortNo);
        ApplyDiskUIInfo(GetDiskUIInfoClaimed(rec));
    }
    m_pThreadManage->RefreshDisk(&info);
    CreateDiskDetail(rec);
    if (rec.byPhyDiskNo < m_detailWnds.size() && m_detailWnds[rec.byPhyDiskNo]) {
        m_detailWnds[rec.byPhyDiskNo]->ResetMpInfo();
        m_detailWnds[rec.byPhyDiskNo]->m_portNo = rec.byPortNo;
    }
}

void CPelmoraDlg::OnBridgeUpdateNotice(const _STR_DISK_INFO& info) {
    bool const failed = info.bridgeUpdateFailed != 0;
    BYTE const port = info.diskPortNo;
    if (port < PAGE_PORT_SLOTS && m_tiles[port]) {
        ClearTile(port);
        uimain::ShowBridgeNotice(*m_tiles[port],
                                 uimain::BridgeUpdateNotice(static_cast<WORD>(info.bridgePid), failed));
    }
    m_bridgeUpdateFailed[info.diskPhyNo] = failed;
}

uimain::CDiskUiInfo CPelmoraDlg::GetDiskUIInfoClaimed(const _STR_DISK_PARAM& rec) {
    // Commands go only to a drive no one else holds: one a refresh claimed,
    // or a free one claimed here for the read. A drive held by a run or an
    // RDT page shows its texts without figures.
    CDiskLockMgr* locks = CDiskLockMgr::GetInstance();
    BYTE const disk = rec.byPhyDiskNo;
    int const state = locks->GetLockState(disk);
    bool const claimedHere =
        state == DISK_LOCK_FREE && locks->TryLockDisk(disk, DISK_LOCK_REFRESH) == DISK_LOCK_FREE;
    uimain::CDiskUiInfo info = GetDiskUIInfo(rec, claimedHere || state == DISK_LOCK_REFRESH);
    if (claimedHere) locks->UnlockDisk(disk);
    return info;
}

void CPelmoraDlg::ShowDriveOnTile(const _STR_DISK_PARAM& rec) { ApplyDiskUIInfo(GetDiskUIInfoClaimed(rec)); }

void CPelmoraDlg::ShowArrivedDriveOnTile(const _STR_DISK_PARAM& rec) {
    // The watcher tests the drives of a scan side by side and announces each
    // from its test's thread, which waits for the page. A drive's figures
    // take tens of milliseconds of commands: read here one after another,
    // they would hold the scan for the sum over the drives. Read on a thread
    // while the page handles the next announcements (sent messages only;
    // posted ones and timers wait), they overlap, and each announcement
    // still returns with its tile shown. The reads share what the refresh's
    // side-by-side reads share.
    struct Read {
        std::atomic<bool> done{false};
        uimain::CDiskUiInfo info;
    };
    auto read = std::make_shared<Read>();
    std::thread reader;
    try {
        reader = std::thread([this, rec, read, wake = plat::ThreadWaker()] {
            read->info = GetDiskUIInfoClaimed(rec);
            read->done = true;
            wake();
        });
    } catch (const std::system_error&) {
        ApplyDiskUIInfo(GetDiskUIInfoClaimed(rec));
        return;
    }
    plat::PumpingWait([&read] { return read->done.load(); }, INFINITE);
    reader.join();
    ApplyDiskUIInfo(read->info);
}

void CPelmoraDlg::RebuildIdleTiles() {
    if (!m_pThreadManage) return;
    std::uint64_t const began = plat::NowMs();
    std::vector<const _STR_DISK_PARAM*> slots;
    for (const _STR_DISK_PARAM& slot : m_diskParams) {
        if (uimain::IsSlotOccupied(slot) && m_pThreadManage->IsPortIdle(slot.byPortNo)) slots.push_back(&slot);
    }
    // Each drive is read on a thread of its own, as the watcher tests them:
    // a drive's figures take tens of milliseconds of commands (a firmware
    // switch among them), which one after another would hold the page for
    // the sum over the ports. The reads share nothing but the lock table, the
    // settings and the tile texts; the tiles are written here once all are in.
    std::vector<uimain::CDiskUiInfo> infos(slots.size());
    plat::ForEachSideBySide(slots.size(), slots.size(),
                            [&](std::size_t i) { infos[i] = GetDiskUIInfoClaimed(*slots[i]); });
    plat::WriteLogLine("eUPDATE_DISK_OVER GetDiskUIInfo time = " + std::to_string(plat::NowMs() - began));
    for (const _STR_DISK_PARAM* slot : slots) ClearTile(slot->byPortNo);
    for (const uimain::CDiskUiInfo& info : infos) ApplyDiskUIInfo(info);
    plat::WriteLogLine("eUPDATE_DISK_OVER UpdateDiskUIInfo time = " + std::to_string(plat::NowMs() - began));
}

// ---- validity

int CPelmoraDlg::ComputeValidityCode(const _STR_DISK_PARAM& rec) {
    if (rec.tChannelModel.byChannelNum == 0) return 2;
    const std::string id = Text(rec.szFlashId, sizeof(rec.szFlashId));
    BYTE const disk = rec.byPhyDiskNo;
    const CBaseFlashConf* fc = disk < m_flashConfs.size() ? m_flashConfs[disk].get() : nullptr;
    if (!fc || !fc->IsFlashInList(id) || !CExtendFlashConf::IsFlashInExtendCfg(id) || !IsFlashIdAllowed(id, *CSettingConf::GetInstance())) return 1;
    const std::string select = CSettingConf::GetInstance()->GetFlashSelect();
    if (select.empty()) return 0;
    // The flash ID of the section that names the selection's part.
    const std::string selectedId = Upper(CExtendFlashConf::GetFlashIdOfName(select));
    CExtendFlashConf* ext = CExtendFlashConf::GetInstance();
    for (const auto& channel : rec.aszFlashId) {
        for (const auto& ce : channel) {
            if (IsPlaceholderFlashId(ce) || Upper(Text(ce, sizeof(ce))) == selectedId) continue;
            // Another die's ID passes only as a declared change of the selected flash.
            if (Upper(ext->GetChangeIdFrom(ce)) != selectedId && Upper(ext->GetChangeIdTo(ce)) != selectedId) return 1;
        }
    }
    return 0;
}

// ---- tile lines

uimain::CTileLineTexts CPelmoraDlg::TileLineTexts() {
    int const language = CSettingConf::GetInstance()->GetLaguageType();
    std::lock_guard<std::mutex> guard(m_tileLineTextsMutex);
    if (!m_tileLineTexts || m_tileLineTextsLanguage != language) {
        CLanguage lang(PublicW32::GetModulePath() + "\\UI_3\\language", language);
        m_tileLineTexts = uimain::CTileLineTexts{lang.GetText("STATUS"), lang.GetText("LOG_CAP"),
                                                 lang.GetText("PHY_CAP"), lang.GetText("SERIAL_NO")};
        m_tileLineTextsLanguage = language;
    }
    return *m_tileLineTexts;
}

uimain::CDiskUiInfo CPelmoraDlg::GetDiskUIInfo(const _STR_DISK_PARAM& rec, bool readFigures) {
    const uimain::CTileLineTexts texts = TileLineTexts();
    uimain::CDiskFigures figures;
    // Only a real drive is asked; a simulated one shows zeros.
    if (readFigures && rec.nDisplayState == 0 && rec.pCmd && rec.pCmd->IsRealDevice() == 1) {
        figures = ReadDriveFigures(rec);
    }
    std::string flashLine;
    BYTE const disk = rec.byPhyDiskNo;
    if (disk < m_flashConfs.size() && m_flashConfs[disk]) {
        CBaseFlashConf& fc = *m_flashConfs[disk];
        flashLine = Text(fc.m_tFlashParam.szFlashName, sizeof(fc.m_tFlashParam.szFlashName)) + "(" +
                    fc.GetFlashTypeField5() + ")";
    }
    uimain::CDiskUiInfo info = uimain::BuildDiskUiInfo(rec, flashLine, figures, texts);
    if (disk < m_tileInfoTexts.size()) m_tileInfoTexts[disk] = info.info;
    return info;
}

void CPelmoraDlg::ApplyDiskUIInfo(const uimain::CDiskUiInfo& info) {
    if (info.port < 0 || info.port >= static_cast<int>(PAGE_PORT_SLOTS) || !m_tiles[info.port]) return;
    const _STR_DISK_PARAM* held = nullptr;
    for (const _STR_DISK_PARAM& slot : m_diskParams) {
        if (uimain::IsSlotOccupied(slot) && slot.byPortNo == info.port) held = &slot;
    }
    if (!held) return;
    uimain::ApplyDiskUiInfo(*m_tiles[info.port], info, held->nDisplayState, held->nOperatorValue,
                            CSettingConf::GetInstance()->GetIsUsbCfgDel(), TileLineTexts());
}

// ---- detail snapshots and windows

void CPelmoraDlg::CreateDiskDetail(const _STR_DISK_PARAM& rec) {
    BYTE const disk = rec.byPhyDiskNo;
    if (disk >= m_diskDetails.size()) return;
    ReplaceDiskDetail(m_diskDetails[disk], std::make_unique<CDiskDetailInfo>(rec));
    CDiskDetailInfo& d = *m_diskDetails[disk];
    d.m_detail.byPhyDiskNo = disk;
    static_assert(sizeof(d.m_detail.aszFlashId) == sizeof(rec.aszFlashId));
    std::memcpy(d.m_detail.aszFlashId, rec.aszFlashId, sizeof(rec.aszFlashId));
    d.m_detail.byPortNo = rec.byPortNo;
}

const CMpDetailSettings& CPelmoraDlg::RunDetailSettings() {
    if (!m_runDetailSettings) m_runDetailSettings = std::make_unique<CMpDetailSettings>(CMpDetailSettings::Read());
    return *m_runDetailSettings;
}

void CPelmoraDlg::FeedDetailWindow(BYTE port, const _STR_UI_PROCESS_MSG& msg, const uimain::CNoticeEffects& fx) {
    if (port >= PAGE_PORT_SLOTS) return;
    if (msg.nStepKind == MP_STEP_START) m_rdtResults[port].reset();
    if (msg.nStepKind == MP_STEP_START || msg.nStepKind == MP_STEP_QC_START || msg.nStepKind == MP_STEP_UPDATE_START)
        m_scanReported[port] = false;
    if (msg.nStepKind == MP_STEP_SCAN && msg.pData) {
        m_scanReported[port] = true;
        // The run's RDT result, kept for the port's report row.
        const auto* scan = static_cast<const MpScanBlock*>(msg.pData);
        if (const auto* rdt = static_cast<const BYTE*>(scan->apSlot[kScanSlotRdtResult])) {
            auto r = std::make_unique<uimain::CRdtReportResult>();
            std::memcpy(&r->head, rdt, sizeof(r->head));
            std::memcpy(r->detail.data(), rdt + sizeof(r->head), r->detail.size());
            m_rdtResults[port] = std::move(r);
        }
    }
    BYTE const disk = msg.byDisk;
    if (disk >= m_detailWnds.size() || !m_detailWnds[disk]) return;
    const _STR_DISK_PARAM* rec = nullptr;
    for (const _STR_DISK_PARAM& slot : m_diskParams) {
        if (uimain::IsSlotOccupied(slot) && slot.byPhyDiskNo == disk) {
            rec = &slot;
            break;
        }
    }
    uimain::FeedMpDetailWindow(*m_detailWnds[disk], msg, fx, rec,
                               m_tiles[port] ? m_tiles[port]->m_strCapacity : std::string(), RunDetailSettings());
}

namespace uimain {

void FeedMpDetailWindow(CMPDetailInfoDlg& w, const _STR_UI_PROCESS_MSG& msg, const CNoticeEffects& fx,
                        const _STR_DISK_PARAM* rec, const std::string& capacityText,
                        const CMpDetailSettings& settings) {
    switch (fx.detail) {
    case CNoticeEffects::DETAIL_DISK_PARAM:
        if (rec) w.SetDiskParam(*rec, settings);
        break;
    case CNoticeEffects::DETAIL_MP_RESULT:
        if (msg.pData) {
            const auto* scan = static_cast<const MpScanBlock*>(msg.pData);
            const auto slot = [scan](std::size_t i) { return static_cast<const BYTE*>(scan->apSlot[i]); };
            static_assert(sizeof(MpBadBlkEntry) == MP_BAD_BLK_ENTRY_SIZE);
            const auto list = [scan](std::size_t i) { return static_cast<const MpBadBlkEntry*>(scan->apSlot[i]); };
            w.SetMpResultData(slot(kScanSlotHead), list(MP_SCAN_SLOT_NEW_BAD), scan->dwNewBadCount,
                              list(MP_SCAN_SLOT_ALL_BAD), scan->dwAllBadCount, slot(kScanSlotShallowErase),
                              slot(kScanSlotAdj), slot(kScanSlot2848), slot(kScanSlotRdtScan), slot(kScanSlotCeShort),
                              slot(kScanSlotCacheRb), slot(kScanSlotRdtResult));
        }
        break;
    case CNoticeEffects::DETAIL_BOOT_VALUE:
        w.SetBootFailLoc(fx.bootValue);
        break;
    case CNoticeEffects::DETAIL_MP_STATUS:
        if (msg.pData) {
            const auto* table = static_cast<const MpTableBlock*>(msg.pData);
            w.SetMpStatus(table->abyZone[0], table->abyZone[1], table->abyZone[2], table->anZone[0], table->anZone[1],
                          table->nBadBlkCnt, table->nTableFigure2, table->nTableFigure, capacityText, settings);
        }
        break;
    case CNoticeEffects::DETAIL_FLASH_ID_INFO: {
        BYTE ch = 0, ce = 0, third = 0;
        if (const auto* block = static_cast<const MpWriteTableBlock*>(msg.pData)) {
            ch = block->byCh;
            ce = block->byCe;
            third = block->byLun;
        }
        // The run sends four u32 counters; the window keeps a 128-byte block.
        std::array<BYTE, 128> counters{};
        const BYTE* pCounters = nullptr;
        if (msg.nResultValue != 0) {
            std::memcpy(counters.data(), reinterpret_cast<const void*>(msg.nResultValue), 4 * sizeof(DWORD));
            pCounters = counters.data();
        }
        w.SetFlashIdInfo(ch, ce, third, msg.pResultRec, pCounters);
        break;
    }
    case CNoticeEffects::DETAIL_NONE:
        break;
    }
}

}  // namespace uimain

// ---- reports

void CPelmoraDlg::SetupReportTables(bool anyPortRunning) {
    const uimain::CReportPrefixInput prefix = uimain::CReportPrefixInput::FromSettings(std::time(nullptr));
    if (!prefix.moveLogTo) return;
    if (!m_reports) m_reports = std::make_unique<uimain::CReportTables>();
    m_reports->Setup(ReportStageName(), m_byPortCount, anyPortRunning, prefix);
}

void CPelmoraDlg::WriteReportRow(BYTE port, const _STR_UI_PROCESS_MSG& msg, bool stopped) {
    const uimain::CReportPrefixInput prefix = uimain::CReportPrefixInput::FromSettings(std::time(nullptr));
    if (!prefix.moveLogTo || prefix.moveLogPath.empty()) return;
    uimain::CReportRowInput in;
    in.stage = ReportStageName();
    m_miradel.FillReportTexts(port, in);
    std::unique_ptr<uimain::CRdtReportResult> rdt;
    if (port < PAGE_PORT_SLOTS) rdt = std::move(m_rdtResults[port]);  // the entry is used up either way
    if (in.sampleNo.empty()) return;
    uimain::FillReportSettings(in);
    for (std::size_t i = 0; i < m_diskParams.size() && i < m_byPortCount; ++i) {
        if (m_diskParams[i].byPortNo == port) {
            uimain::FillReportRecord(m_diskParams[i], in);
            break;
        }
    }
    // The run time comes from the port's counter, not the tile's minute text.
    in.runSeconds = m_progress ? m_progress->RunSeconds(port) : 0;
    if (port < PAGE_PORT_SLOTS && m_tiles[port]) {
        in.capacityText = m_tiles[port]->m_strCapacity;
        in.totalBadText = m_tiles[port]->m_strTotalBad;
    }
    in.passed = msg.nFlag != 0;
    in.stopped = stopped;
    if (const auto* block = static_cast<const MpResultBlock*>(msg.pData)) {
        in.errorCode = block->wFirstErrNo;
        in.errorText = Text(block->szText, sizeof(block->szText));
    }
    in.rdtResult = rdt.get();
    if (!m_reports) m_reports = std::make_unique<uimain::CReportTables>();
    m_reports->WriteRow(port, in, prefix);
}

void CPelmoraDlg::SortReportFiles() {
    if (!m_reports || !CSettingConf::GetInstance()->GetMoveLogTo()) return;
    m_reports->SortStage(ReportStageName());
}

void CPelmoraDlg::SendResultSummary(BYTE disk, int errorCode, bool passed) {
    if (!m_pLink) return;
    std::vector<BYTE> udp(uimain::UDP_BLOCK_SIZE);
    CDiskInfoMgr* store = CDiskInfoMgr::GetInstance();
    if (store->GetDiskUdp(udp.data(), disk) != 1) return;
    uimain::CResultSummaryInput in;
    in.disk = disk;
    const _STR_DISK_PARAM* rec = nullptr;
    for (const _STR_DISK_PARAM& slot : m_diskParams) {
        if (uimain::IsSlotOccupied(slot) && slot.byPhyDiskNo == disk) {
            rec = &slot;
            break;
        }
    }
    in.port = rec ? rec->byPortNo : 255;
    if (rec) in.flashId = Text(rec->szFlashId, sizeof(rec->szFlashId));
    in.instanceId = "ERR";
    if (ITessoly* watcher = Watcher(); watcher && rec) {
        _STR_DISK_INFO info{};
        if (watcher->GetDiskInfo(rec->byPortNo, &info)) in.instanceId = Text(info.locationKey, sizeof(info.locationKey));
    }
    if (disk < m_flashConfs.size() && m_flashConfs[disk]) {
        in.flashName = Text(m_flashConfs[disk]->m_tFlashParam.szFlashName,
                            sizeof(m_flashConfs[disk]->m_tFlashParam.szFlashName));
    }
    CSettingConf* conf = CSettingConf::GetInstance();
    in.stage = GetStageName();
    if (in.stage == "K2" && rec) AppendRdtResultColumns(*rec, in.rdtTitles, in.rdtValues);
    if (in.stage == "K1" && disk < m_tileInfoTexts.size()) in.tileInfo = m_tileInfoTexts[disk];
    in.controller = GetMcuModelName(conf->GetMcuType());
    in.udp = udp.data();
    DWORD rdtBad = 0;
    if (store->GetRdtBadBlkCount(&rdtBad, disk) == 1) in.rdtBadBlockCount = rdtBad;
    in.errorCode = errorCode;
    in.passed = passed;
    in.now = std::time(nullptr);
    uimain::SendResultSummary(*m_pLink, in);
}
