/*
 * Builds the scan parameter sections side by side in one buffer and sends them to the drive
 * through the command object. The Init operations turn the flash configuration, the extended
 * record, the device records and the settings into bytes at fixed offsets; SendSection compares a
 * section with the copy the drive last took, writes it and remembers it. SetPointers must come
 * first, since the Init operations draw on the borrowed records. The register section must be
 * filled before the flash parameters, which read two values back from it. The free Fill functions
 * hold byte layouts only and write wherever the caller points them.
 */
#include "scan/BaseEnvir.h"

#include <algorithm>
#include <cstring>

#include "common/FileOp/FileOp.h"
#include "common/LogManage.h"
#include "common/SettingConf.h"
#include "deviceio/CdbFields.h"
#include "deviceio/TarqEnvirSections.h"
#include "deviceio/TarqRdtForm.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/FlashCQ.h"
#include "platform/profile.h"
#include "drivemodel/BlkStatus.h"
#include "drivemodel/DeviceInfo.h"

namespace scan {

using CdbFields::GetLe32;
using CdbFields::PutLe16;
using CdbFields::PutLe32;

// Row order must match EnvirSection, because the enum value indexes this table, the Init table in
// RunInits and the sent flags. Each offset is the sum of the sizes before it: the third section
// starts at 144 + 7 = 151. The type numbers do not rise with the index.
constexpr std::array<EnvirSectionInfo, ENVIR_SECTION_NUM> g_envirSectionsInit = {{
    {0x100, 144, 0, "\\RegCfg.bin", 1},
    {0x101, 7, 144, "\\RdtFlashOp.bin", 2},
    {0x102, 40, 151, "\\RdtFlashParam.bin", 3},
    {0x103, 328, 191, "\\WordlineInfo.bin", 4},
    {0x205, 632, 519, nullptr, 5},
    {0x106, 8, 1151, nullptr, 6},
    {0x107, 8, 1159, "\\ReadCqCmd.bin", 7},
    {0x108, 2, 1167, nullptr, 8},
    {0x109, 3, 1169, "\\RandomDataout.bin", 9},
    {0x10A, 9, 1172, "\\SetFeature.bin", 10},
    {0x104, 8, 1181, "\\ModeSwitchCmd.bin", 11},
    {0x10B, 16, 1189, "\\pindrel.bin", 0},
    {0x10D, 84, 1205, "\\RdtOp.bin", 0},
    {0x10E, 40, 1289, "\\RdtFlashEXParam.bin", 0},
}};

// The wire shapes are the protocol's; the table above only adds where each
// section lies, its file and its error index.
constexpr bool SameShapes() {
    // The running sum proves that the sections lie without gaps or overlap and fill the buffer
    // exactly. Changing one size without moving the later offsets and the total stops the build.
    DWORD offset = 0;
    for (std::size_t i = 0; i < TarqEnvir::kSections.size(); ++i) {
        if (TarqEnvir::kSections[i].type != g_envirSectionsInit[i].type) return false;
        if (TarqEnvir::kSections[i].size != g_envirSectionsInit[i].size) return false;
        if (g_envirSectionsInit[i].offset != offset) return false;
        offset += g_envirSectionsInit[i].size;
    }
    return offset == ENVIR_SECTIONS_SIZE;
}
static_assert(SameShapes());

const std::array<EnvirSectionInfo, ENVIR_SECTION_NUM> g_envirSections = g_envirSectionsInit;

DWORD LunRowSpan(DWORD blockCount) {
    DWORD q = 1;
    // 1000 blocks give 1024, and 0 blocks give 1. For 40000, 32768 is too small and 65536
    // truncates to 0, as does each later doubling, so the loop runs out.
    for (int i = 0; i < 32; ++i, q <<= 1)
        if (static_cast<WORD>(q) >= static_cast<WORD>(blockCount) && static_cast<WORD>(q) != 0) return q;
    return 0x80000000u;
}

CBaseEnvir::CBaseEnvir(const std::string& name) : m_strName(name), m_pErrorCode(std::make_unique<CErrorCode>()) {
    m_strFolder = PublicW32::GetModulePath() + (name.empty() ? std::string("\\UI_3\\log") : "\\UI_3\\log\\" + name);
    if (!PublicW32::IsDirExist(m_strFolder)) PublicW32::CreateMultiDir(m_strFolder);
}

CBaseEnvir::~CBaseEnvir() = default;

void CBaseEnvir::LogZero(const std::string& what) const {
    CLogManage(m_strName).WriteDebugLog(LOG_WARNING, "", "scan environment", what, 0, 0);
}

void CBaseEnvir::SetPointers(CBasicCMD* cmd, _STR_DEVICE_INFO* first, _STR_DEVICE_INFO* second,
                             CBaseFlashConf* flashConf, const _STR_EXTEND_FLASH_INFO* extInfo) {
    // A null command object keeps the one already set, while the other pointers are replaced even
    // by null.
    if (cmd != nullptr) m_pCmd = cmd;
    m_pDevInfo1 = first;
    m_pDevInfo2 = second;
    m_pFlashConf = flashConf;
    m_pExtInfo = extInfo;
}

// Returns 1 without any traffic when the drive already holds the section, else the result of
// WriteEx, where 0 is a failure. Only a force of exactly 1 skips the comparison. s must be a valid
// section index; it is not checked.
int CBaseEnvir::SendSection(int s, int force) {
    const EnvirSectionInfo& info = g_envirSections[s];
    BYTE* cur = m_abySections.data() + info.offset;
    BYTE* sent = m_abySent.data() + info.offset;
    if (m_abEverSent[s] && force != 1) {
        // The flag spares even the comparison. The writing Section access sets it, so a change
        // made through a pointer kept from before the last send goes unnoticed; call Section again
        // for each new change.
        if (!m_abMayDiffer[s]) return 1;
        if (std::memcmp(cur, sent, info.size) == 0) {
            m_abMayDiffer[s] = false;
            return 1;
        }
    }
    // Without a command object nothing is sent, written to the log folder or recorded as an error.
    if (m_pCmd == nullptr) return 0;
    // Low byte first: type 0x205 travels as 05 02 00 00.
    BYTE header[4] = {static_cast<BYTE>(info.type), static_cast<BYTE>(info.type >> 8), 0, 0};
    int result = m_pCmd->WriteEx(header, cur, info.size);
    // The sections with error index 0, from the flash model on, leave no error here when they
    // fail; the caller has only the return value.
    if (result == 0 && info.errIndex != 0) {
        if (m_pCmd->GetFirstErrorCode() == 0)
            m_pErrorCode->SetErrorCode(m_pCmd->GetPartNameOfFirstErr(), 0);
        else
            m_pErrorCode->SetErrorCode(ENVIR_ERROR_KEY, info.errIndex);
    }
    if (info.file != nullptr && PublicW32::CreateMultiDir(m_strFolder))
        PublicW32::SaveBuffToFile((m_strFolder + info.file).c_str(), cur, info.size, false);
    // Only what the drive took counts as sent: after a failure the next call
    // tries again instead of trusting a copy the drive never got.
    if (result != 0) {
        std::memcpy(sent, cur, info.size);
        m_abEverSent[s] = true;
        m_abMayDiffer[s] = false;
    }
    return result;
}

int CBaseEnvir::RunInits(int last) {
    using Init = int (CBaseEnvir::*)();
    // Indexed by EnvirSection. The operations are virtual, so a call through these pointers
    // reaches a derived class's override. The order matters too: InitRdtFlashParam reads bytes
    // that InitRegCfg writes.
    static constexpr Init kInits[ENVIR_SECTION_NUM] = {
        &CBaseEnvir::InitRegCfg,         &CBaseEnvir::InitRdtFlashOp,      &CBaseEnvir::InitRdtFlashParam,
        &CBaseEnvir::InitWordlineInfo,   &CBaseEnvir::InitProgCqCmd,       &CBaseEnvir::InitEraseCqCmd,
        &CBaseEnvir::InitReadCqCmd,      &CBaseEnvir::InitReadStatusCqCmd, &CBaseEnvir::InitTwoPlaneDataout,
        &CBaseEnvir::InitFeatureSet,     &CBaseEnvir::InitModeSwitch,      &CBaseEnvir::InitPindrel,
        &CBaseEnvir::InitRdtOp,          &CBaseEnvir::InitRdtFlashExParam};
    int result = 0;
    // Each section reads the flash part's command table and settings again.
    const plat::ProfileReadScope oneVersion;
    // The loop neither stops at a failure nor keeps it, so a later success hides an earlier 0. A
    // negative last runs nothing and returns 0.
    for (int s = 0; s <= last && s < ENVIR_SECTION_NUM; ++s) result = (this->*kInits[s])();
    return result;
}

const _STR_DEVICE_INFO* CBaseEnvir::PindrelRecord() const {
    return m_pDevInfo1 != nullptr ? m_pDevInfo1 : m_pDevInfo2;
}

DWORD CBaseEnvir::SlcFlag() const {
    if (m_pExtInfo == nullptr || m_pFlashConf == nullptr) return 0;
    return (m_pExtInfo->dwIsUseSlcMode != 0 && m_pFlashConf->m_tFlashParam.dwIsSupportSlcMode != 0) ? 1 : 0;
}

DWORD CBaseEnvir::LunBlocks() const {
    if (m_pFlashConf == nullptr) return 0;
    const _STR_FLASH_PARAM& fp = m_pFlashConf->m_tFlashParam;
    return static_cast<DWORD>(fp.wBlockOfLun) + fp.wExtendBlockOfLun;
}

// ---- Init operations ----------------------------------------------------------------

void FillRegCfg(const _STR_FLASH_CQ& cq, const _STR_EXTEND_FLASH_INFO& x, BYTE* r) {
    // Only the value 2 selects 32; any other, including the 0xFF of a byte no key filled, gives
    // 0x20000.
    PutLe32(r + 0, cq.abyCq[FlashCq::SET_FEATURE_CHANGE_FLASH_MODE] == 2 ? 32u : 0x20000u);
    PutLe32(r + 4, 0);
    PutLe32(r + 8, 0xF00000);
    PutLe32(r + 12, x.dwRegAleCleTimCfg);
    PutLe32(r + 16, 0);
    PutLe32(r + 20, 0);
    PutLe32(r + 24, 0);
    PutLe32(r + 28, 0xC1);
    PutLe32(r + 32, 0);
    PutLe32(r + 36, 0);
    PutLe32(r + 40, 1);
    FillRegCfgPads(x, r);
    PutLe32(r + 80, 1);
    PutLe32(r + 84, 1);
    PutLe32(r + 88, x.byRdtRegBchMode);
    // InitRdtFlashParam derives two fields from this word: 512 >> 9 gives 1 for its byte 23, and
    // byte 94, the third byte of the word, gives 0 for its word 34.
    PutLe32(r + 92, 512);
    PutLe32(r + 96, 1);
    PutLe32(r + 100, 0x55AA);
    PutLe32(r + 104, 0);
    PutLe32(r + 108, 0);
    FillRegCfgPhy(r);
}

void FillRegCfgPads(const _STR_EXTEND_FLASH_INFO& x, BYTE* r) {
    r[TarqRdtForm::RegCfg::CLOCK_SOURCE] = static_cast<BYTE>(x.dwCpmTrxClkSourSel);
    r[TarqRdtForm::RegCfg::CLOCK_PERIOD] = static_cast<BYTE>(x.dwCpmTrxClkPeriod);
    r[63] = x.byPadFlashOdt;
    PutLe32(r + 64, x.dwDqsDelayCtrl);
    PutLe32(r + 68, x.dwPadSselCtrl);
    PutLe32(r + 72, x.dwPadTselCtrl);
    PutLe32(r + 76, x.byFlashDiffSignalEn);
}

void FillRegCfgPhy(BYTE* r) {
    _STR_DRIVER_PARAM dp;
    CSettingConf::GetInstance()->GetDriverParam(dp);
    const DWORD phy[8] = {dp.PHY_XCFGD0, dp.PHY_XCFGD1, dp.PHY_XCFGD2, dp.PHY_XCFGD3,
                          dp.PHY_XCFGA0, dp.PHY_XCFGA1, dp.PHY_XCFGA2, dp.PHY_XCFGA3};
    for (int i = 0; i < 8; ++i) PutLe32(r + 112 + 4 * i, phy[i]);
}

_STR_FLASH_CQ LoadEnvirCq(CBaseFlashConf* conf) {
    _STR_FLASH_CQ cq;
    // Starting from 0xFF keeps a byte without a key distinct from one configured as 0. conf must
    // not be null here; the Init operations check it first.
    std::memset(&cq, 0xFF, sizeof cq);
    conf->LoadFlashCQ(conf->GetFlashId(), cq);
    return cq;
}

void FillEraseCq(const _STR_FLASH_CQ& cq, BYTE* e) {
    std::memset(e, 0, g_envirSections[T_ERASE_CQ_CMD].size);
    e[0] = cq.abyCq[FlashCq::ERASE_FIRST];
    e[1] = cq.abyCq[FlashCq::ERASE_NO_FINAL_PLANE];
    e[2] = cq.abyCq[FlashCq::ERASE_FINAL_PLANE];
}

void FillReadCq(const _STR_FLASH_CQ& cq, BYTE* r) {
    // Seven neighbouring record bytes are taken in one copy, so the order of the record from
    // READ_IS_WL_ADDR on is part of the section's layout.
    std::memcpy(r, cq.abyCq + FlashCq::READ_IS_WL_ADDR, 7);
    r[7] = 0;
}

void FillReadStatusCq(const _STR_FLASH_CQ& cq, BYTE* r) {
    r[0] = cq.abyCq[FlashCq::READ_STATUS];
    r[1] = cq.abyCq[FlashCq::READ_STATUS_ENHANCE];
}

void FillTwoPlaneDataout(const _STR_FLASH_CQ& cq, BYTE* r) {
    std::memcpy(r, cq.abyCq + FlashCq::TWO_PLANE_DATAOUT_READ, 3);
}

void FillFeatureSet(const _STR_FLASH_CQ& cq, BYTE* r) {
    // Change-flash-mode, feature command, address, four data bytes, retry
    // address and retry mode count lie side by side in the record.
    std::memcpy(r, cq.abyCq + FlashCq::SET_FEATURE_CHANGE_FLASH_MODE, 9);
}

void FillModeSwitch(const _STR_FLASH_CQ& cq, const _STR_EXTEND_FLASH_INFO* x, BYTE* m) {
    std::memcpy(m, cq.abyCq + FlashCq::MODE_SWITCH_SLC_MODE_FLAG, 4);
    m[4] = 0;
    m[5] = (x != nullptr && x->szChangeIdFrom[0] != '\0') ? 1 : 0;
    m[6] = 0xFF;
    m[7] = 0xFF;
}

int CBaseEnvir::InitRegCfg() {
    // Both sources are checked before Section is called, so a refused Init neither alters the
    // image nor marks it as changed.
    if (m_pFlashConf == nullptr || m_pExtInfo == nullptr) return 0;
    FillRegCfg(LoadEnvirCq(m_pFlashConf), *m_pExtInfo, Section(T_RDT_REG_CFG));
    return 1;
}

int CBaseEnvir::InitRdtFlashOp() {
    if (m_pExtInfo == nullptr) return 0;
    BYTE* o = Section(T_RDT_FLASH_OP);
    // Only the low byte of each switch survives the cast: 1 stays 1, but 256 would arrive as 0.
    o[0] = static_cast<BYTE>(m_pExtInfo->dwEnableMultiPlane);
    o[1] = static_cast<BYTE>(m_pExtInfo->dwEnableInterLeave);
    o[2] = static_cast<BYTE>(m_pExtInfo->dwEnableMultiChannel);
    o[3] = static_cast<BYTE>(m_pExtInfo->dwEnableRandomDataOutput);
    o[4] = static_cast<BYTE>(m_pExtInfo->dwEnableRandomDataInput);
    o[5] = 0;
    o[6] = 0;
    return 1;
}

namespace {

BYTE CellKind(const std::string& kind) {
    if (kind == "TLC" || kind == "ED3" || kind == "OBP") return 3;
    if (kind == "MLC") return 2;
    if (kind == "SLC") return 1;
    return 0;
}

}  // namespace

int CBaseEnvir::InitRdtFlashParam() {
    if (m_pFlashConf == nullptr) return 0;
    BYTE* f = Section(T_RDT_FLASH_PARAM);
    // Clearing first leaves fields without a source at 0, such as the channel and CE counts when
    // there is no second device record.
    std::memset(f, 0, g_envirSections[T_RDT_FLASH_PARAM].size);
    const _STR_FLASH_PARAM& fp = m_pFlashConf->m_tFlashParam;
    if (const _STR_DEVICE_INFO* d = m_pDevInfo2) {
        const _STR_DEVICE_MODEL& m = d->model;
        const BYTE chNum = std::min(m.byChannelNum, DEV_MAX_CHANNEL);
        BYTE channels = 0;
        int firstCh = -1;
        for (BYTE ch = 0; ch < chNum; ++ch) {
            if (m.abyChannelOff[ch] != 0) continue;
            ++channels;
            if (firstCh < 0) firstCh = ch;
        }
        f[0] = channels;
        if (firstCh >= 0) {
            // The CE count of the first channel in use stands for all of them. If only channels 1
            // and 3 are on, with 2 and 4 CEs, bytes 0 and 1 are both 2.
            const _STR_DEV_CE_BLOCK& ces = m.atCe[firstCh];
            const BYTE ceNum = std::min(ces.byCeNum, DEV_MAX_CE);
            BYTE n = 0;
            for (BYTE ce = 0; ce < ceNum; ++ce)
                if (ces.abyCeOff[ce] == 0) ++n;
            f[1] = n;
        }
    }
    f[2] = fp.byLunOfChip;
    const BYTE planes = m_pFlashConf->GetPlaneNum(CSettingConf::GetInstance()->IsRdtTestAndLlf());
    f[5] = planes;
    const WORD r = fp.wRealPageOfBlock;
    const DWORD b = LunBlocks();
    PutLe16(f + 6, fp.wPageOfBlock);
    PutLe16(f + 8, r);
    // Products are cut to the width of their fields. With 256 real pages, 2 planes and 1000 blocks
    // this word is 512, the row count at 16 is 256 * 1024 = 262144, and the blocks per plane at 26
    // are 500.
    PutLe16(f + 10, static_cast<WORD>(r * planes));
    PutLe32(f + 12, r);
    PutLe32(f + 16, static_cast<DWORD>(r * LunRowSpan(b)));
    PutLe16(f + 20, static_cast<WORD>(b));
    f[22] = fp.bySectorOfPage;
    // The member function is not const, so this picks the writing overload and marks the register
    // section as possibly changed, which costs one comparison at its next unforced send. Its bytes
    // are 0 until they have been filled.
    const BYTE* reg = Section(T_RDT_REG_CFG);
    f[23] = static_cast<BYTE>((GetLe32(reg + 92) >> 9) & 0x7F);
    f[24] = CellKind(m_pFlashConf->GetFlashKind());
    f[25] = planes;
    if (planes == 0)
        LogZero("plane count 0: blocks per plane left 0");
    else
        PutLe16(f + 26, static_cast<WORD>(b / planes));
    const bool special = std::strstr(fp.szFlashName, "ECDE88BF90C6") != nullptr;
    PutLe16(f + 28, special ? WORD{88} : fp.wWlOfBlock);
    PutLe16(f + 30, static_cast<WORD>(fp.dwMaxBytePerPage));
    // What the page holds beyond its whole sectors: 18336 bytes with 32 sectors leave 18336 -
    // 16384 = 1952.
    PutLe16(f + 32, static_cast<WORD>(fp.dwMaxBytePerPage - fp.bySectorOfPage * 512u));
    PutLe16(f + 34, reg[94]);
    PutLe16(f + 36, fp.wSlcPageOfBlock);
    return 1;
}

int CBaseEnvir::InitWordlineInfo() {
    std::memset(Section(T_WORDLINE_INFO), 0, g_envirSections[T_WORDLINE_INFO].size);
    return 1;
}

int CBaseEnvir::InitProgCqCmd() {
    if (m_pFlashConf == nullptr) return 0;
    const _STR_FLASH_CQ cq = LoadEnvirCq(m_pFlashConf);
    BYTE* p = Section(T_PROG_CQ_CMD);
    std::memset(p, 0, g_envirSections[T_PROG_CQ_CMD].size);
    std::memcpy(p, cq.abyCq, 18);
    // Record and section share these offsets. Each table has 12 entries of 16 bytes, so the second
    // starts at 56 + 192 = 248, the third at 440, and the last ends at 632, the section size. Only
    // the first 8 bytes of an entry are copied; the other 8 stay 0.
    for (std::size_t table : {56u, 248u, 440u})
        for (std::size_t e = 0; e < 12; ++e) std::memcpy(p + table + 16 * e, cq.abyCq + table + 16 * e, 8);
    return 1;
}

int CBaseEnvir::InitEraseCqCmd() {
    if (m_pFlashConf == nullptr) return 0;
    FillEraseCq(LoadEnvirCq(m_pFlashConf), Section(T_ERASE_CQ_CMD));
    return 1;
}

int CBaseEnvir::InitReadCqCmd() {
    if (m_pFlashConf == nullptr) return 0;
    FillReadCq(LoadEnvirCq(m_pFlashConf), Section(T_READ_CQ_CMD));
    return 1;
}

int CBaseEnvir::InitReadStatusCqCmd() {
    if (m_pFlashConf == nullptr) return 0;
    FillReadStatusCq(LoadEnvirCq(m_pFlashConf), Section(T_READ_STATUS_CQ_CMD));
    return 1;
}

int CBaseEnvir::InitTwoPlaneDataout() {
    if (m_pFlashConf == nullptr) return 0;
    FillTwoPlaneDataout(LoadEnvirCq(m_pFlashConf), Section(T_TWO_PLANE_DATAOUT));
    return 1;
}

int CBaseEnvir::InitFeatureSet() {
    if (m_pFlashConf == nullptr) return 0;
    FillFeatureSet(LoadEnvirCq(m_pFlashConf), Section(T_FEATURE_SET));
    return 1;
}

int CBaseEnvir::InitModeSwitch() {
    if (m_pFlashConf == nullptr) return 0;
    FillModeSwitch(LoadEnvirCq(m_pFlashConf), m_pExtInfo, Section(T_MODE_SWITCH));
    return 1;
}

void CBaseEnvir::FillPindrel(const _STR_DEVICE_INFO* record) {
    if (record == nullptr) return;
    BYTE* p = Section(T_FLASH_MODEL);
    // Four CEs per channel: channel 2, CE 1 is byte 2 * 4 + 1 = 9. A position gets 1 only when
    // neither its channel nor its CE is switched off.
    for (BYTE ch = 0; ch < 4; ++ch)
        for (BYTE ce = 0; ce < 4; ++ce)
            p[ch * 4 + ce] = (record->model.abyChannelOff[ch] == 0 && record->model.atCe[ch].abyCeOff[ce] == 0)
                                 ? 1
                                 : 0xFF;
}

int CBaseEnvir::InitPindrel() {
    FillPindrel(PindrelRecord());
    return 1;
}

bool FillRdtOp(const _STR_EXTEND_FLASH_INFO& x, DWORD b, WORD pages, BYTE* o) {
    CSettingConf* s = CSettingConf::GetInstance();
    _STR_RDT_PARAM rdt;
    s->GetRdtParam(&rdt);
    auto flag = [](DWORD v) { return static_cast<BYTE>(v != 0 ? 1 : 0); };
    // A configured 0 goes out as 0xFFFFFFFF. Only the ECC and temperature thresholds from 20 to 31
    // get this; the failure counts from 32 on are sent as they stand, 0 included.
    auto orAll = [](DWORD v) { return v == 0 ? 0xFFFFFFFFu : v; };
    o[0] = flag(rdt.REF_MODE);
    o[1] = flag(rdt.WRITE_READ_SQ);
    o[2] = o[3] = static_cast<BYTE>(rdt.IS_ERASE);
    o[4] = o[5] = static_cast<BYTE>(rdt.IS_PROGRAM);
    o[6] = o[7] = static_cast<BYTE>(rdt.IS_READ);
    o[8] = 0;
    o[9] = static_cast<BYTE>(rdt.TLC_ECC_TH);
    o[10] = flag(rdt.SLC_LOOP);
    o[11] = flag(rdt.TLC_LOOP);
    PutLe16(o + 12, static_cast<WORD>(b));
    PutLe16(o + 14, static_cast<WORD>(b));
    PutLe16(o + 16, rdt.SLC_LOOP);
    PutLe16(o + 18, rdt.TLC_LOOP);
    PutLe32(o + 20, orAll(rdt.SLC_ECC_TH));
    PutLe32(o + 24, orAll(rdt.TLC_ECC_TH));
    PutLe32(o + 28, orAll(rdt.TEMP_TH));
    PutLe32(o + 32, rdt.ERASE_FAIL_CNT_TH);
    PutLe32(o + 36, rdt.PROGRAM_FAIL_CNT_TH);
    PutLe32(o + 40, rdt.READ_FAIL_CNT_TH);
    PutLe32(o + 44, rdt.TOTAL_FAIL_CNT_TH);
    PutLe32(o + 48, rdt.BAD_BLOCK_CNT_TH);
    PutLe16(o + 54, 0x2000);
    PutLe16(o + 56, 0x2000);
    PutLe16(o + 58, pages == 0 ? WORD{0} : static_cast<WORD>((b * 4 / 8192) / pages));
    PutLe32(o + 60, 0);
    o[64] = 0;
    o[65] = flag(rdt.LED_MODE);
    _STR_CH_CE_MAP map;
    s->GetChCeMap(&map);
    o[66] = static_cast<BYTE>(map.IS_CH_CE_MAP);
    o[68] = rdt.TAB_RETRY_CNT;
    o[69] = rdt.SCAN_RETRY_CNT;
    o[70] = rdt.SCAN_RETRY_EN;
    o[71] = rdt.VDT_REC_EN;
    o[72] = static_cast<BYTE>(s->GetVdtLevel());
    PutLe16(o + 74, x.wRdtFlashTypeId);
    o[76] = x.byMaxSetOption;
    o[77] = x.byMaxArcCnt;
    o[78] = x.byFlashDiffSignalEn;
    o[79] = x.byRdtProCacheEn;
    o[80] = rdt.VDT_CNT_TH;
    return pages != 0;
}

int CBaseEnvir::InitRdtOp() {
    if (m_pFlashConf == nullptr || m_pExtInfo == nullptr) return 0;
    // A page count of 0 is only logged; the section still counts as filled and can be sent.
    if (!FillRdtOp(*m_pExtInfo, LunBlocks(), m_pFlashConf->m_tFlashParam.wPageOfBlock, Section(T_RDT_OP)))
        LogZero("PAGE_OF_BLOCK 0: RDT-option word 58 left 0");
    return 1;
}

void FillRdtFlashExParam(const _STR_FLASH_PARAM& fp, DWORD lunBlocks, BYTE* x) {
    DWORD luns = 0;
    GetLunCntFromName(&fp, luns);
    // Without a LUN count both words keep what they held, and word 2 is then worked out from the
    // old word 4.
    if (luns != 0) {
        PutLe16(x + 0, static_cast<WORD>(luns));
        PutLe16(x + 4, static_cast<WORD>(lunBlocks / luns));
    }
    WORD v = static_cast<WORD>(CdbFields::GetLe16(x + 4) + 1);
    // Shifts of 1, 2, 4 and 8 copy the highest set bit into all lower ones, so adding 1 gives the
    // next power of two. With 1000 blocks per LUN v is 1001, becomes 1023 and yields 1024; with
    // 1023 it starts at 1024 and yields 2048. The result fits 16 bits for up to 32766 blocks per
    // LUN.
    for (int shift = 1; shift < 16; shift <<= 1) v = static_cast<WORD>(v | (v >> shift));
    PutLe16(x + 2, static_cast<WORD>(v + 1));
}

int CBaseEnvir::InitRdtFlashExParam() {
    if (m_pFlashConf == nullptr) return 0;
    FillRdtFlashExParam(m_pFlashConf->m_tFlashParam, LunBlocks(), Section(T_RDT_FLASH_EX_PARAM));
    return 1;
}

}  // namespace scan
