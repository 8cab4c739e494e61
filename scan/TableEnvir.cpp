/*
 * Builds the command block of a table request and keeps the table environment on the drive in step
 * with it. Init describes the drive in the flash descriptor and copies the descriptor's table into
 * the environment buffer. Each request is then encoded into a byte head, sorted by its type into a
 * block form and built. SendTabEnvir follows, and transfers the buffer only if it differs from the
 * last one the drive accepted. Code that changes the descriptor must call CopyFdlTable afterwards,
 * or the change never reaches the buffer.
 */
#include "scan/TableEnvir.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codemanage/CodeFileCache.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "deviceio/CdbFields.h"
#include "deviceio/TarqScrambler.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FDL.h"
#include "flashconf/McuConf.h"
#include "drivemodel/ChCeLunNo.h"
#include "drivemodel/DeviceInfo.h"

namespace scan {

using CdbFields::GetLe16;
using CdbFields::GetLe32;
using CdbFields::PutLe16;
using CdbFields::PutLe32;
namespace tb = TarqTableBlock;

namespace {

// "Envir" index of a failed table-environment send.
constexpr short kTabEnvirErrIndex = 12;

// Offsets of the 400-byte descriptor record that Init and the table-cluster
// update set.
namespace Rec {
constexpr std::size_t SECTOR_OF_PAGE = 128;  // and 129
constexpr std::size_t ECC_KIND = 280;        // 32 bits: 1 when the entry is not enabled
// The data and the table ECC value share byte 284: Init stores the data cluster's code there, and
// SetTabClusterEcc later replaces it with the table cluster's.
constexpr std::size_t DATA_ECC_VALUE = 284;
constexpr std::size_t TAB_ECC_VALUE = 284;
constexpr std::size_t DATA_DMA_LEN = 285;
constexpr std::size_t TAB_DMA_LEN = 286;     // a byte at Init, 16 bits for the table cluster
constexpr std::size_t DATA_USER_LEN = 287;
constexpr std::size_t TAB_USER_LEN = 288;
constexpr std::size_t DATA_CLST_SECTORS = 289;
constexpr std::size_t TAB_CLST_SECTORS = 290;
constexpr std::size_t CHANNELS = 291;
constexpr std::size_t LAST_CH_CES = 292;
constexpr std::size_t LUN_OF_CHIP = 293;
constexpr std::size_t HW_JOINT = 316;
constexpr std::size_t ALE_CLE = 320;
constexpr std::size_t DDR_TIMING = 324;
constexpr std::size_t PAD_SSEL = 328;
constexpr std::size_t PAD_PE4 = 332;
constexpr std::size_t SYS_CLK_SOUR = 336;
constexpr std::size_t SYS_CLK_PERIOD = 340;
constexpr std::size_t READ_MODE = 344;       // 4 bytes, LoadTabEnvir
constexpr std::size_t PAD_TSEL = 348;
constexpr std::size_t DQS_DELAY = 352;
constexpr std::size_t PHY_XCFGD = 356;       // 4 words
constexpr std::size_t PHY_XCFGA = 372;       // 4 words
constexpr std::size_t PHY_PARAM_EN = 388;
constexpr std::size_t ALL_00 = 392;
constexpr std::size_t ALL_FF = 393;
constexpr std::size_t MODE = 394;
constexpr std::size_t LAST_CH_DIES = 395;
}  // namespace Rec

// Bytes of the descriptor table that Init sets directly.
namespace Tab {
constexpr std::size_t CPM_CLK_PERIOD = 228;  // 32 bits
constexpr std::size_t CPM_CLK_SOUR = 244;    // 32 bits
constexpr std::size_t VDT_LEVEL = 361;
constexpr std::size_t PAD_ODT = 362;
constexpr std::size_t DIFF_SIGNAL = 363;
constexpr std::size_t RETRY_SVALUE = 578;
constexpr std::size_t PRO_CACHE = 756;
constexpr std::size_t SNAP_READ = 758;
constexpr std::size_t IGNORE_PRO_STS = 759;
}  // namespace Tab

// The extended record's byte whose meaning the firmware fixes; copied as it is.
constexpr std::size_t kExtModeByte = 425;

void LogTable(const std::string& what) {
    CLogManage("TabEnvir").WriteDebugLog(LOG_WARNING, "", "table environment", what, 0, 0);
}

// The encoded request with readers for its common fields. It can be made from a request or from
// bytes encoded earlier, so BuildTabCmd encodes once and the builders it calls work on the same
// bytes.
struct Head {
    BYTE b[TAB_ADDR_INFO_HEAD_LEN];
    explicit Head(const _STR_TAB_REQ& req) { EncodeTabAddrHead(req, b); }
    explicit Head(const BYTE* head) { std::memcpy(b, head, sizeof b); }
    DWORD Type() const { return GetLe32(b + TabReq::TYPE); }
    DWORD Len() const { return GetLe32(b + TabReq::DATA_LEN); }
    WORD Unit() const { return GetLe16(b + TabReq::UNIT_LEN); }
    WORD User() const { return GetLe16(b + TabReq::USER_LEN); }
};

// The logical channel, CE and LUN of the request's die in the second record.
struct Logical {
    BYTE ch;
    BYTE ce;
    BYTE lun;
};
// Translates the request's physical die numbers with the device record. On a null record it logs,
// gives false and leaves the output alone, so callers must stop there.
bool LogicalOf(const _STR_DEVICE_INFO* d, const Head& h, Logical& out) {
    if (d == nullptr) {
        LogTable("no device-information record: no table block");
        return false;
    }
    const BYTE ch = h.b[TabReq::CHANNEL], ce = h.b[TabReq::CE], lun = h.b[TabReq::LUN];
    out.ch = GetLogChNo(d, ch);
    out.ce = GetLogCeNo(ch, d, ce);
    out.lun = PhyToLogLunNo(d, ch, ce, lun);
    return true;
}

// Rounds up: 4097 by 4096 gives 2, and 0 gives 0. The sum is taken in 64 bits because n + d - 1
// could wrap in 32. The divisor must not be 0, which callers check beforehand.
DWORD CeilDiv(DWORD n, DWORD d) { return static_cast<DWORD>((static_cast<ULONGLONG>(n) + d - 1) / d); }

// The page-form fields both page blocks share (bytes 1-12, 15 and 21).
void PutPageAddress(BYTE* o, const Head& h, const Logical& l) {
    PutLe32(o + tb::Page::ROW, GetLe32(h.b + TabReq::ROW));
    PutLe16(o + tb::Page::USER_LEN, h.User());
    // Page blocks carry the logical channel and LUN but not the logical CE, which only
    // BuildBlockOp writes.
    o[tb::Page::LOG_CH] = l.ch;
    o[tb::Page::LOG_LUN] = l.lun;
    // Length in 512-byte sectors, rounded up in 64 bits: 4100 bytes give 9.
    PutLe32(o + tb::Page::SECTORS, static_cast<DWORD>((static_cast<ULONGLONG>(h.Len()) + 511) >> 9));
    PutLe16(o + tb::Page::UNIT_LEN, h.Unit());
    PutLe32(o + tb::Page::DATA_LEN, h.Len());
}

// Only the low byte of wValue4 counts: a value of 0x0100 would read as not enabled.
bool EntryEnabled(const McuConf::_STR_ECC_MODE& e) { return static_cast<BYTE>(e.wValue4) != 0; }

}  // namespace

const McuConf::_STR_ECC_MODE* TabEccEntry(DWORD mode, const char* use) {
    const McuConf::_STR_ECC_MODE* e = CMcuConf::GetInstance()->FindEccMode(static_cast<std::int16_t>(mode));
    if (e == nullptr) LogTable(std::string(use) + ": the MCU offers no ECC mode " + std::to_string(mode) + " or above");
    return e;
}

// The gaps are deliberate results too: 10, 61 to 99, 121 to 139, 167 to 254 and everything above
// 255 give None, for which BuildTabCmd logs and builds nothing.
TabReqForm TabReqFormOf(DWORD type) {
    if (type <= 9 || (type >= 100 && type <= 120)) return TabReqForm::Page;
    if ((type >= 11 && type <= 60) || type == 255) return TabReqForm::BlockOp;
    if (type >= 140 && type <= 166) return TabReqForm::Advance;
    return TabReqForm::None;
}

// ---- CAdvanceTableEnvir --------------------------------------------------------------

CAdvanceTableEnvir::CAdvanceTableEnvir() : CBaseEnvir("") {}

int CAdvanceTableEnvir::Init(CBasicCMD*, _STR_DEVICE_INFO*, _STR_DEVICE_INFO* second, CBaseFlashConf* flashConf,
                             const _STR_EXTEND_FLASH_INFO*) {
    m_pDevInfo2 = second;
    m_pFlashConf = flashConf;
    return 1;
}

// Refuses in steps, with the block put together in a local buffer and copied out last, so that no
// refusal leaves a half-written output.
int CAdvanceTableEnvir::BuildTabCmdParam(_STR_TAB_REQ* req, BYTE* out) {
    if (req == nullptr || out == nullptr || m_pFlashConf == nullptr) return 0;
    const Head h(*req);
    if (TabReqFormOf(h.Type()) != TabReqForm::Advance) return 0;
    Logical l{};
    if (!LogicalOf(m_pDevInfo2, h, l)) return 0;
    const BYTE ecc = h.b[TabReq::ECC_MODE];
    const McuConf::_STR_ECC_MODE* e = nullptr;
    // Mode 0 skips the lookup and leaves the entry null, which the code below treats as no extra
    // bytes per unit. Any other mode needs an entry.
    if (ecc != 0 && (e = TabEccEntry(ecc, "advance table")) == nullptr) return 0;
    if (h.Unit() == 0) {
        LogTable("advance table: cluster unit length 0, no block");
        return 0;
    }
    std::array<BYTE, tb::kSize> blk{};
    BYTE* o = blk.data();
    o[tb::Page::KIND] = tb::kKindAdvance;
    PutPageAddress(o, h, l);
    // Set only when an entry was found and is not enabled; mode 0 leaves this flag at 0.
    o[tb::Page::ECC_OFF] = (e != nullptr && !EntryEnabled(*e)) ? 1 : 0;
    // The requested mode itself goes into the block here, whereas BuildPage stores the code of the
    // entry it found.
    o[tb::Page::ECC_VALUE] = ecc;
    o[tb::Page::OPTION_72] = h.b[TabReq::OPTION_72];
    o[tb::Page::OPTION_68] = h.b[TabReq::OPTION_68];
    // Bytes one cluster unit takes on the page: the unit plus the entry's wValue3.
    const DWORD f = h.Unit() + (e != nullptr ? e->wValue3 : 0u);
    const DWORD maxBytes = m_pFlashConf->m_tFlashParam.dwMaxBytePerPage;
    // What remains of the page after the user bytes and all units, a partial unit counting as
    // whole. For a page of 18336 bytes, 16 user bytes, 16384 bytes of data in units of 4096 and a
    // wValue3 of 400: 18336 - 16 - 4 * 4496 = 336.
    PutLe16(o + tb::Page::SPARE_LEFT, static_cast<WORD>(maxBytes - h.User() - CeilDiv(h.Len(), h.Unit()) * f));
    std::memcpy(out, o, tb::kSize);
    return 1;
}

// ---- CEnvirSetTarq -------------------------------------------------------------------

CEnvirSetTarq::CEnvirSetTarq(CFDL** fdl, const std::string& name, int skipSend)
    : CBaseEnvir(name), m_ppFdl(fdl), m_pAdvance(std::make_unique<CAdvanceTableEnvir>()), m_nSkipSend(skipSend) {
    // After this LogFolder() names a file, not a folder, which is why SendTabEnvir cuts the last
    // component off before it creates directories.
    AppendToLogFolder("\\TabEnvir\\TabEnvir.bin");
}

CEnvirSetTarq::~CEnvirSetTarq() = default;

// Does nothing without a descriptor or its table. It marks the buffer as touched even if the bytes
// are the same; the full comparison in SendTabEnvir settles that.
void CEnvirSetTarq::CopyFdlTable() {
    const CFDL* fdl = Fdl();
    if (fdl != nullptr && fdl->GetFdlTable() != nullptr) {
        std::memcpy(m_abyTabEnvir.data() + tb::Envir::FDL, fdl->GetFdlTable(), tb::Envir::FDL_SIZE);
        m_bTouched = true;
    }
}

// Works on a copy of the descriptor's record, has the descriptor take it over, then sets further
// bytes directly in its table. A failure part way does not undo earlier steps: the pointers stay
// stored, and after the ECC lookups the environment already holds the new table-ECC settings.
int CEnvirSetTarq::Init(CBasicCMD* cmd, _STR_DEVICE_INFO* first, _STR_DEVICE_INFO* second,
                        CBaseFlashConf* flashConf, const _STR_EXTEND_FLASH_INFO* ext) {
    SetPointers(cmd, first, second, flashConf, ext);
    m_matrixFile.clear();
    m_matrix.clear();
    // No byte-sized ECC code equals -1, so the next SendTabEnvir looks at the matrix file again.
    m_matrixCode = -1;
    m_pAdvance->Init(cmd, first, second, flashConf, ext);
    CFDL* fdl = Fdl();
    if (fdl == nullptr || fdl->GetFdlTable() == nullptr || second == nullptr || flashConf == nullptr ||
        ext == nullptr) {
        LogTable("Init: a descriptor, the second device-information record, the flash configuration and the "
                 "extended record are needed");
        return 0;
    }

    // The table-ECC settings of the table-writing boot configuration.
    CSettingConf* s = CSettingConf::GetInstance();
    const PublicW32::IIniFile ini(s->GetPrivateCfgFilePath());
    const DWORD tabEcc = static_cast<DWORD>(ini.GetInt64("BOOT_CFG", "CS_BT_TAB_ECC", 0));
    const McuConf::_STR_ECC_MODE* tabEntry = TabEccEntry(tabEcc, "CS_BT_TAB_ECC");
    const McuConf::_STR_ECC_MODE* dataEntry = TabEccEntry(ext->tClstInfo.wDataClstEccMode, "DATA_CLST_ECC_MODE");
    // Both modes are resolved before the first byte of the environment changes.
    if (tabEntry == nullptr || dataEntry == nullptr) return 0;
    BYTE* env = m_abyTabEnvir.data();
    // Set ahead of the writes, so the early returns below cannot leave a changed buffer marked as
    // unchanged.
    m_bTouched = true;
    // The field holds the opposite of the entry's state: 1 means not enabled.
    env[tb::Envir::TAB_ECC_OFF] = EntryEnabled(*tabEntry) ? 0 : 1;
    env[tb::Envir::TAB_ECC] = static_cast<BYTE>(tabEcc);
    PutLe16(env + tb::Envir::TAB_DMA_LEN, static_cast<WORD>(ini.GetInt64("BOOT_CFG", "CS_BT_TAB_DMA_LEN", 0)));
    PutLe16(env + tb::Envir::TAB_ECC_THR, static_cast<WORD>(ini.GetInt64("BOOT_CFG", "CS_BT_TABLE_ECC_THR", 0)));

    // The drive's topology in the descriptor's maps, which reach channels 0
    // to 3, four CEs and sixteen dies a channel.
    _STR_FDL_PARAM param;
    // Starts from the descriptor's present record, so that fields not set below go back with the
    // values they had.
    fdl->GetFdlData(&param);
    BYTE* r = reinterpret_cast<BYTE*>(&param);
    // One fill runs from the channel map to the end of the die-LUN map, 64 bytes being 4 channels
    // of 16 dies. It relies on the channel map lying first and the die-LUN map last. Slots the
    // loops do not reach keep 0xFF.
    std::memset(r + tb::FdlMap::PHY_CH, 0xFF, tb::FdlMap::DIE_LUN + 64 - tb::FdlMap::PHY_CH);
    const _STR_DEVICE_MODEL& m = second->model;
    BYTE channels = 0, lastCes = 0, lastDies = 0;
    const BYTE chNum = std::min(m.byChannelNum, DEV_MAX_CHANNEL);
    for (BYTE ch = 0; ch < chNum; ++ch) {
        if (m.abyChannelOff[ch] != 0) continue;
        // Tested after the skip above, so a channel beyond the maps is refused only if it is
        // switched on.
        if (ch >= tb::FdlMap::MAP_CHANNELS) {
            LogTable("Init: channel " + std::to_string(ch) + " lies beyond the descriptor's maps");
            return 0;
        }
        BYTE ces = 0, dies = 0;
        const BYTE ceNum = std::min(GetCeNum(ch, second), DEV_MAX_CE);
        for (BYTE ce = 0; ce < ceNum; ++ce) {
            if (m.atCe[ch].abyCeOff[ce] != 0) continue;
            // Counts CEs in use, not CE numbers: a channel with CEs 0, 2, 5 and 7 on still fits,
            // and the fifth one in use is refused before it is written.
            if (ces == 4) {
                LogTable("Init: more than 4 CEs on channel " + std::to_string(ch));
                return 0;
            }
            // This map is packed by the count of channels in use, as is the channel map below, so
            // switched-off channels and CEs leave no holes.
            r[tb::FdlMap::PHY_CE + 4 * channels + ces] = ce;
            ++ces;
            const BYTE lunNum = std::min(GetLunNum(ch, ce, second), DEV_MAX_LUN);
            for (BYTE lun = 0; lun < lunNum; ++lun) {
                if (m.Lun(ch, ce).abyLunOff[lun] != 0) continue;
                if (dies == tb::FdlMap::DIES_PER_CH) {
                    LogTable("Init: more than 16 dies on channel " + std::to_string(ch));
                    return 0;
                }
                // The die maps are indexed by the physical channel instead. With channels 0 and 1
                // off and CE 1 the first on channel 2, PHY_CH[0] is 2 and PHY_CE[0] is 1, but
                // DIE_CE[32] is 1.
                r[tb::FdlMap::DIE_CE + tb::FdlMap::DIES_PER_CH * ch + dies] = ce;
                r[tb::FdlMap::DIE_LUN + tb::FdlMap::DIES_PER_CH * ch + dies] = lun;
                ++dies;
            }
        }
        r[tb::FdlMap::PHY_CH + channels] = ch;
        ++channels;
        // Overwritten on every pass, so the record gets the counts of the last channel in use, not
        // the largest ones.
        lastCes = ces;
        lastDies = dies;
    }
    const _STR_FLASH_PARAM& fp = flashConf->m_tFlashParam;
    const _STR_CLST_INFO& c = ext->tClstInfo;
    _STR_DRIVER_PARAM dp;
    s->GetDriverParam(dp);
    r[Rec::SECTOR_OF_PAGE] = r[Rec::SECTOR_OF_PAGE + 1] = fp.bySectorOfPage;
    r[Rec::DATA_ECC_VALUE] = static_cast<BYTE>(dataEntry->wCode);
    r[Rec::DATA_DMA_LEN] = static_cast<BYTE>(c.wDataClstDmaLen);
    r[Rec::TAB_DMA_LEN] = static_cast<BYTE>(c.wTabClstDmaLen);
    r[Rec::DATA_USER_LEN] = s->GetDatazoneUserDataLen();
    r[Rec::TAB_USER_LEN] = s->GetTabzoneUserDataLen();
    // Cluster size as DMA count times DMA length, kept in one byte: 4 transfers of length 2 give
    // 8.
    r[Rec::DATA_CLST_SECTORS] = static_cast<BYTE>(c.byDmaCntOfDataClst * c.wDataClstDmaLen);
    r[Rec::TAB_CLST_SECTORS] = static_cast<BYTE>(c.byDmaCntOfTabClst * c.wTabClstDmaLen);
    r[Rec::CHANNELS] = channels;
    r[Rec::LAST_CH_CES] = lastCes;
    r[Rec::LUN_OF_CHIP] = fp.byLunOfChip;
    r[Rec::MODE] = reinterpret_cast<const BYTE*>(ext)[kExtModeByte];
    r[Rec::LAST_CH_DIES] = lastDies;
    PutLe32(r + Rec::HW_JOINT, ext->dwDevHwJointBuffSectCnt);
    PutLe32(r + Rec::ALE_CLE, dp.ALE_CLE_TIMING);
    PutLe32(r + Rec::DDR_TIMING, dp.DDR_TIMING_CFG);
    PutLe32(r + Rec::PAD_SSEL, ext->dwPadSselCtrl);
    PutLe32(r + Rec::PAD_PE4, dp.PAD_PE_CTRL4);
    PutLe32(r + Rec::SYS_CLK_SOUR, dp.SYS_CLK_SOUR_SEL);
    PutLe32(r + Rec::SYS_CLK_PERIOD, dp.SYS_CLK_PERIOD);
    PutLe32(r + Rec::PAD_TSEL, ext->dwPadTselCtrl);
    PutLe32(r + Rec::DQS_DELAY, ext->dwDqsDelayCtrl);
    const DWORD xd[4] = {dp.PHY_XCFGD0, dp.PHY_XCFGD1, dp.PHY_XCFGD2, dp.PHY_XCFGD3};
    const DWORD xa[4] = {dp.PHY_XCFGA0, dp.PHY_XCFGA1, dp.PHY_XCFGA2, dp.PHY_XCFGA3};
    for (int i = 0; i < 4; ++i) {
        // Four words each at steps of 4 bytes: the first group fills 356 to 371 and the second 372
        // to 387, directly before PHY_PARAM_EN.
        PutLe32(r + Rec::PHY_XCFGD + 4 * i, xd[i]);
        PutLe32(r + Rec::PHY_XCFGA + 4 * i, xa[i]);
    }
    PutLe32(r + Rec::PHY_PARAM_EN, dp.PHY_PARAM_EN);
    r[Rec::ALL_00] = static_cast<BYTE>(dp.ALL_00_THRESHOLD);
    r[Rec::ALL_FF] = static_cast<BYTE>(dp.ALL_FF_THRESHOLD);
    // Saved before the descriptor is asked, so the pair is remembered even if it refuses the
    // record.
    m_abyWrittenOnly = {r[Rec::MODE], r[Rec::LAST_CH_DIES]};
    if (fdl->SetFdlData(&param) == 0) {
        LogTable("Init: the descriptor refused the record (mode " + std::to_string(r[Rec::MODE]) + ", dies " +
                 std::to_string(lastDies) + " on the last channel)");
        return 0;
    }

    // These bytes bypass the record and go straight into the table. They come after SetFdlData has
    // accepted the record and before CopyFdlTable, which carries them into the environment.
    BYTE* t = fdl->GetFdlTable();
    PutLe32(t + Tab::CPM_CLK_PERIOD, ext->dwCpmTrxClkPeriod);
    PutLe32(t + Tab::CPM_CLK_SOUR, ext->dwCpmTrxClkSourSel);
    t[Tab::VDT_LEVEL] = static_cast<BYTE>(s->GetVdtLevel());
    t[Tab::PAD_ODT] = ext->byPadFlashOdt;
    t[Tab::DIFF_SIGNAL] = ext->byFlashDiffSignalEn;
    t[Tab::RETRY_SVALUE] = static_cast<BYTE>(ext->wRetrySValue);
    t[Tab::PRO_CACHE] = ext->byRdtProCacheEn;
    t[Tab::SNAP_READ] = ext->bySnapReadEn;
    t[Tab::IGNORE_PRO_STS] = ext->byRdtIgnorProStsEn;
    CopyFdlTable();
    // With sending switched off, Init succeeds once the descriptor and the environment are filled.
    return m_nSkipSend == 1 ? 1 : SendTabEnvir();
}

// Brings the matrix up to date first, since that can change the buffer, and only then decides
// whether a transfer is needed.
int CEnvirSetTarq::SendTabEnvir() {
    if (m_nSkipSend == 1) return 1;
    if (m_pExtInfo != nullptr) {
        const McuConf::_STR_ECC_MODE* e = TabEccEntry(m_pExtInfo->tClstInfo.wTabClstEccMode, "TAB_CLST_ECC_MODE");
        // The matrix is wanted only for an entry whose low wValue4 byte is exactly 1, and only
        // when its code differs from the one handled last.
        if (e != nullptr && static_cast<BYTE>(e->wValue4) == 1 && static_cast<BYTE>(e->wCode) != m_matrixCode) {
            // Noted before the file is opened, so a file that cannot be read is not looked for
            // again on every request, but only after Init or a change of code.
            m_matrixCode = static_cast<BYTE>(e->wCode);
            const std::string file = PublicW32::GetModulePath() + "\\ssd\\conf\\mcu\\mtx_" +
                                     std::to_string(static_cast<BYTE>(e->wCode)) + ".dat";
            if (file != m_matrixFile) {
                m_matrixFile = file;
                m_matrix.clear();
                codemanage::CodeFileRef ref;
                if (ref.Open(file)) {
                    if (const auto bytes = codemanage::ReadCodeFile(ref))
                        m_matrix.assign(bytes->Data(), bytes->Data() + std::min<std::size_t>(bytes->Size(),
                                                                                           tb::Envir::MATRIX_SIZE));
                }
            }
            if (!m_matrix.empty()) {
                // The data was cut to MATRIX_SIZE when it was read, so the copy stays inside the
                // matrix area. A shorter file replaces only the start of that area.
                std::memcpy(m_abyTabEnvir.data() + tb::Envir::MATRIX, m_matrix.data(), m_matrix.size());
                m_bTouched = true;
            }
        }
    }
    // The cheap test: nothing has written to the buffer since the last successful send.
    if (m_bEverSent && !m_bTouched) return 1;
    // The buffer was written but ended up with the bytes the drive already has, so clearing the
    // flag spares the next request this comparison.
    if (m_bEverSent && m_abyTabEnvir == m_abyTabEnvirSent) {
        m_bTouched = false;
        return 1;
    }
    // Reached only when a transfer is due; an unchanged environment gives 1 even without a command
    // object.
    if (m_pCmd == nullptr) return 0;
    BYTE header[4];
    std::memcpy(header, tb::Envir::kHeader, sizeof header);
    const int result = m_pCmd->WriteEx(header, m_abyTabEnvir.data(), tb::Envir::kSize);
    if (result == 0) {
        // Two entries are recorded for one failure: the command's own first error, then the
        // environment key with its index.
        m_pErrorCode->SetErrorCode(m_pCmd->GetPartNameOfFirstErr(), static_cast<short>(m_pCmd->GetFirstErrorCode()));
        m_pErrorCode->SetErrorCode(ENVIR_ERROR_KEY, kTabEnvirErrIndex);
    }
    const std::string& file = LogFolder();
    // Logging comes before the result is acted on, so failed attempts are saved as well. A folder
    // that cannot be created skips the log without changing the result.
    const std::string folder = file.substr(0, file.find_last_of('\\'));
    if (PublicW32::CreateMultiDir(folder))
        PublicW32::SaveBuffToFile(file.c_str(), m_abyTabEnvir.data(), tb::Envir::kSize, false);
    // Only what the drive took counts as sent: a failed send is tried again
    // by the next request instead of being trusted.
    if (result != 0) {
        m_abyTabEnvirSent = m_abyTabEnvir;
        m_bEverSent = true;
        m_bTouched = false;
    }
    return result;
}

void CEnvirSetTarq::ClearEnvirCache() {
    m_abyTabEnvirSent.fill(0xFF);
    // This is what forces the next send, because both shortcuts in SendTabEnvir require an earlier
    // successful one.
    m_bEverSent = false;
}

// A null argument leaves its part of the buffer alone. Nothing is sent here; the next SendTabEnvir
// compares the buffer and sends it if it differs.
void CEnvirSetTarq::SetTabEnvirInput(const BYTE* record, const BYTE* words) {
    if (record != nullptr) std::memcpy(m_abyTabEnvir.data() + tb::Envir::FDL, record, tb::Envir::FDL_SIZE);
    if (words != nullptr) std::memcpy(m_abyTabEnvir.data() + tb::Envir::INPUT_WORDS, words, 12);
    m_bTouched = true;
}

// The descriptor does not give back the mode and mode-set bytes it took
// (record bytes 394 and 395): a record read back carries Init's again, so
// that writing it back describes the same drive.
void CEnvirSetTarq::RestoreWrittenOnly(BYTE* record) const {
    // Empty until Init has come as far as filling the record; until then the record stays as it
    // was read.
    if (!m_abyWrittenOnly) return;
    record[Rec::MODE] = (*m_abyWrittenOnly)[0];
    record[Rec::LAST_CH_DIES] = (*m_abyWrittenOnly)[1];
}

int CEnvirSetTarq::LoadTabEnvir(int mode) {
    CFDL* fdl = Fdl();
    if (fdl == nullptr) return 0;
    _STR_FDL_PARAM param;
    fdl->GetFdlData(&param);
    BYTE* r = reinterpret_cast<BYTE*>(&param);
    RestoreWrittenOnly(r);
    // Sets each of the four bytes, so read as one 32-bit value mode 200 gives 0x01010101, not 1.
    std::memset(r + Rec::READ_MODE, mode == 200 ? 1 : 2, 4);
    const int result = fdl->SetFdlData(&param);
    // Copied whether or not the descriptor accepted the record, so the buffer mirrors what its
    // table now holds. The change goes out with the next send.
    CopyFdlTable();
    return result;
}

// Gives 0 only when the descriptor, the extended record or the ECC mode is missing; a refusal by
// the descriptor still gives 1.
int CEnvirSetTarq::SetTabClusterEcc() {
    CFDL* fdl = Fdl();
    if (fdl == nullptr || m_pExtInfo == nullptr) return 0;
    const McuConf::_STR_ECC_MODE* e = TabEccEntry(m_pExtInfo->tClstInfo.wTabClstEccMode, "TAB_CLST_ECC_MODE");
    if (e == nullptr) return 0;
    _STR_FDL_PARAM param;
    fdl->GetFdlData(&param);
    BYTE* r = reinterpret_cast<BYTE*>(&param);
    RestoreWrittenOnly(r);
    r[Rec::TAB_ECC_VALUE] = static_cast<BYTE>(e->wCode);
    PutLe32(r + Rec::ECC_KIND, EntryEnabled(*e) ? 0u : 1u);
    PutLe16(r + Rec::TAB_DMA_LEN, m_pExtInfo->tClstInfo.wTabClstDmaLen);
    // A refusal keeps what the descriptor wrote before it; the block is built
    // all the same, as the firmware reads its ECC from the table environment.
    if (fdl->SetFdlData(&param) == 0) {
        const std::pair<BYTE, DWORD> refused{r[Rec::TAB_ECC_VALUE], GetLe32(r + Rec::ECC_KIND)};
        // Logs only when the refused pair differs from the previous one, which keeps repeated
        // table requests from filling the log.
        if (m_lastRefusedEcc != refused)
            LogTable("table cluster: the descriptor refused ECC value " + std::to_string(refused.first) + " of kind " +
                     std::to_string(refused.second));
        m_lastRefusedEcc = refused;
    } else {
        // Acceptance forgets the pair, so the same values are logged again if they are refused
        // later.
        m_lastRefusedEcc.reset();
    }
    CopyFdlTable();
    return 1;
}

// Builds the block for types 11 to 60 and 255. For the table-cluster types it also updates the
// descriptor and the environment, so the block and the send that follows belong together.
int CEnvirSetTarq::BuildBlockOp(const BYTE* head, BYTE* out) {
    const Head h(head);
    Logical l{};
    if (m_pFlashConf == nullptr || m_pExtInfo == nullptr || !LogicalOf(m_pDevInfo2, h, l)) return 0;
    const DWORD type = h.Type();
    // Types 11 to 25 need the table cluster's ECC in the environment; 26 to 60 and 255 leave it as
    // it is.
    if (type <= 25 && SetTabClusterEcc() == 0) return 0;
    // Type 20 has a kind of its own, the other types up to 25 share one, and the rest are plain
    // block operations.
    const BYTE kind = type == 20 ? tb::kKindType20 : (type <= 25 ? tb::kKindTabPages : tb::kKindBlockOp);
    std::array<BYTE, tb::kSize> blk{};
    BYTE* o = blk.data();
    o[tb::BlockOp::KIND] = kind;
    o[tb::BlockOp::KIND_AGAIN] = kind;
    PutLe32(o + tb::BlockOp::ROW, GetLe32(h.b + TabReq::ROW));
    // Cut to 16 bits once, so the page written to the block and the page the seed is made from are
    // the same value.
    const WORD page = static_cast<WORD>(GetLe32(h.b + TabReq::PAGE));
    PutLe16(o + tb::BlockOp::BLOCK, static_cast<WORD>(GetLe32(h.b + TabReq::BLOCK)));
    PutLe16(o + tb::BlockOp::PAGE, page);
    o[tb::BlockOp::LOG_CH] = l.ch;
    o[tb::BlockOp::LOG_CE] = l.ce;
    o[tb::BlockOp::LOG_LUN] = l.lun;
    o[tb::BlockOp::PLANE] = h.b[TabReq::PLANE];
    PutLe32(o + tb::BlockOp::DATA_LEN, h.Len());
    // A zero unit makes the rounded length 0, which the firmware takes as one sector.
    const ULONGLONG rounded = h.Unit() == 0 ? 0 : static_cast<ULONGLONG>(h.Unit()) * CeilDiv(h.Len(), h.Unit());
    // 5000 bytes in units of 4096 round up to 8192, which is 16 sectors. A length of 0 also ends
    // up as one sector below.
    const ULONGLONG sectors = (rounded + 511) >> 9;
    PutLe16(o + tb::BlockOp::SECTORS, static_cast<WORD>(sectors == 0 ? 1 : sectors));
    PutLe16(o + tb::BlockOp::SEED, TarqScrambler::TableSeed(m_pFlashConf->GetFlashKind() == "SLC", page));
    // Taken from the settings, not from the request, unlike the user length of the page forms.
    PutLe16(o + tb::BlockOp::USER_LEN, CSettingConf::GetInstance()->GetTabzoneUserDataLen());
    const _STR_CLST_INFO& c = m_pExtInfo->tClstInfo;
    o[tb::BlockOp::TAB_SECTORS] = static_cast<BYTE>(c.byDmaCntOfTabClst * c.wTabClstDmaLen);
    o[tb::BlockOp::DATA_SECTORS] = static_cast<BYTE>(c.byDmaCntOfDataClst * c.wDataClstDmaLen);
    std::memcpy(out, o, tb::kSize);
    return 1;
}

// Page transfers, types 0 to 9 and 100 to 120. Mode 0 is looked up like any other here, so a
// missing entry always ends the build, while the advance form goes on without one.
int CEnvirSetTarq::BuildPage(const BYTE* head, BYTE* out) {
    const Head h(head);
    Logical l{};
    if (m_pFlashConf == nullptr || !LogicalOf(m_pDevInfo2, h, l)) return 0;
    const BYTE ecc = h.b[TabReq::ECC_MODE];
    const McuConf::_STR_ECC_MODE* e = TabEccEntry(ecc, "page transfer");
    if (e == nullptr) return 0;
    if (h.Unit() == 0) {
        LogTable("page transfer: cluster unit length 0, no block");
        return 0;
    }
    std::array<BYTE, tb::kSize> blk{};
    BYTE* o = blk.data();
    o[tb::Page::KIND] = tb::kKindPage;
    PutPageAddress(o, h, l);
    o[tb::Page::ECC_OFF] = EntryEnabled(*e) ? 0 : 1;
    o[tb::Page::ECC_VALUE] = static_cast<BYTE>(e->wCode);
    // 80 percent of the requested mode, rounded down, not of the mode of the entry found: 72 gives
    // 57.
    PutLe16(o + tb::Page::ECC_STRENGTH, static_cast<WORD>(ecc * 80u / 100u));
    const DWORD maxBytes = m_pFlashConf->m_tFlashParam.dwMaxBytePerPage;
    // Same sum as in the advance form. A page of 18336 bytes, 16384 bytes in units of 1024, a
    // wValue3 of 120 and 16 user bytes leave 18336 - 16 * 1144 - 16 = 16.
    PutLe16(o + tb::Page::SPARE_LEFT,
            static_cast<WORD>(maxBytes - CeilDiv(h.Len(), h.Unit()) * (h.Unit() + e->wValue3) - h.User()));
    std::memcpy(out, o, tb::kSize);
    return 1;
}

int CEnvirSetTarq::BuildTabCmd(_STR_TAB_REQ* req, BYTE* out) {
    if (req == nullptr || out == nullptr) return 0;
    // Only the pointer is kept, and before the type is checked. LastRequest can therefore return a
    // request that was refused, and is usable only while the caller's object lives.
    m_pLastReq = req;
    const Head h(*req);
    switch (TabReqFormOf(h.Type())) {
        case TabReqForm::BlockOp: return BuildBlockOp(h.b, out);
        case TabReqForm::Page: return BuildPage(h.b, out);
        // Gets the request itself, because the advance environment encodes its own head.
        case TabReqForm::Advance: return m_pAdvance->BuildTabCmdParam(req, out);
        case TabReqForm::None: break;
    }
    LogTable("request type " + std::to_string(h.Type()) + " has no block form");
    return 0;
}

// The block comes first because building it can change the environment that is then sent. If the
// send fails the result is 0 although the output already holds the finished block.
int CEnvirSetTarq::BuildTabCmdParam(_STR_TAB_REQ* req, BYTE* out) {
    if (BuildTabCmd(req, out) == 0) return 0;
    return SendTabEnvir();
}

}  // namespace scan
