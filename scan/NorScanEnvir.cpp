/*
 * Builds command blocks for single and multi-address scans and edits the in-memory parameter
 * sections that go with them. InitEnvir has to run first, since it supplies the flash
 * configuration and device records and fills the sections. Each operation then changes section
 * bytes in memory and sends a fixed list of sections. These edits persist, so what one operation
 * leaves in the flash-operation or register section is the starting point of the next. Both
 * builders check their request first, copy the block out and then send, so a 0 caused by a failed
 * send comes with a filled block.
 */
#include "scan/NorScanEnvir.h"

#include <cstring>

#include "deviceio/CdbFields.h"
#include "deviceio/TarqScrambler.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "drivemodel/DeviceInfo.h"

namespace scan {

using CdbFields::GetLe16;
using CdbFields::GetLe32;
using CdbFields::PutLe16;
using CdbFields::PutLe32;

namespace {

// Section orders the operations send in.
constexpr std::initializer_list<int> kBuildOrder = {
    T_RDT_REG_CFG,       T_RDT_FLASH_OP,      T_RDT_FLASH_PARAM, T_WORDLINE_INFO, T_PROG_CQ_CMD, T_ERASE_CQ_CMD,
    T_READ_CQ_CMD,       T_READ_STATUS_CQ_CMD, T_TWO_PLANE_DATAOUT, T_MODE_SWITCH, T_FEATURE_SET,
    T_RDT_FLASH_EX_PARAM};
// The build order with T_FLASH_MODEL and T_RDT_OP added after the mode switch.
constexpr std::initializer_list<int> kFullOrder = {
    T_RDT_REG_CFG,   T_RDT_FLASH_OP,       T_RDT_FLASH_PARAM,   T_WORDLINE_INFO, T_PROG_CQ_CMD,
    T_ERASE_CQ_CMD,  T_READ_CQ_CMD,        T_READ_STATUS_CQ_CMD, T_TWO_PLANE_DATAOUT, T_MODE_SWITCH,
    T_FLASH_MODEL,   T_RDT_OP,             T_FEATURE_SET,       T_RDT_FLASH_EX_PARAM};
// Leaves out the mode switch and the feature set, so that the callers can set the mode-switch
// bytes and send those two sections after the rest.
constexpr std::initializer_list<int> kLunOrder = {
    T_FLASH_MODEL,  T_RDT_OP,      T_RDT_REG_CFG,  T_RDT_FLASH_OP,       T_RDT_FLASH_PARAM,   T_WORDLINE_INFO,
    T_PROG_CQ_CMD,  T_ERASE_CQ_CMD, T_READ_CQ_CMD, T_READ_STATUS_CQ_CMD, T_TWO_PLANE_DATAOUT, T_RDT_FLASH_EX_PARAM};
constexpr std::initializer_list<int> kModeOrder = {T_MODE_SWITCH, T_FEATURE_SET};

}  // namespace

CTarqNorScanEnvir::CTarqNorScanEnvir(CBasicCMD* cmd, const std::string& name) : CBaseEnvir(name) {
    m_pCmd = cmd;
    AppendToLogFolder("\\NorScanEnvir");
}

int CTarqNorScanEnvir::InitEnvir(CBaseFlashConf* flashConf, const _STR_EXTEND_FLASH_INFO* ext,
                                 _STR_DEVICE_INFO* first, _STR_DEVICE_INFO* second) {
    SetPointers(nullptr, first, second, flashConf, ext);
    return RunInits(T_RDT_FLASH_EX_PARAM);
}

int CTarqNorScanEnvir::SendAll(std::initializer_list<int> sections, bool stopAtFailure) {
    int all = 1;
    for (int s : sections) {
        // Without stopAtFailure the later sections still go out after a failed one, and a single
        // failure is enough for a result of 0.
        if (SendSection(s, 0) != 0) continue;
        all = 0;
        if (stopAtFailure) break;
    }
    return all;
}

// Changes memory only; the caller has to send T_MODE_SWITCH afterwards. Callers with a selector of
// their own pass it inverted: their 0, which picks the second device record, becomes 1 here.
void CTarqNorScanEnvir::SetModeSwitchBytes(BYTE selector) {
    BYTE* m = Section(T_MODE_SWITCH);
    m[4] = selector;
    m[5] = (m_pExtInfo != nullptr && m_pExtInfo->szChangeIdFrom[0] != '\0') ? 1 : 0;
}

// The plane count the flash-parameter section took at InitEnvir (GetPlaneNum
// with the RDT-and-LLF flag): the blocks agree with what the firmware was
// told, and a block does not read the parameter file again.
BYTE CTarqNorScanEnvir::PlaneCount() const { return Section(T_RDT_FLASH_PARAM)[5]; }

int CTarqNorScanEnvir::BuildScanCmd(_STR_SCAN_REQ* req, BYTE* out) {
    if (out == nullptr || req == nullptr || m_pFlashConf == nullptr) return 0;
    // Kept before the divisor checks, so LastRequest also shows a request that is refused just
    // below.
    m_tLastReq = *req;
    const BYTE* q = req->raw.data();
    const WORD r = m_pFlashConf->m_tFlashParam.wRealPageOfBlock;
    const BYTE planes = PlaneCount();
    if (r == 0 || planes == 0) {
        LogZero(r == 0 ? "REAL_PAGE_OF_BLOCK 0: no scan block" : "plane count 0: no scan block");
        return 0;
    }
    const DWORD page = GetLe32(q + ScanReq::PAGE_ADDR);
    const BYTE lun = q[ScanReq::LUN];
    // A sector flag of 0 means one sector, whatever the sector field holds.
    const DWORD sectors = GetLe32(q + ScanReq::SECTOR_FLAG) != 0 ? GetLe16(q + ScanReq::SECTORS) : 1;
    const DWORD block = page / r;
    _STR_SCAN_CMD cmd;
    BYTE* c = cmd.raw.data();
    c[ScanCmd::KIND] = ScanCmd::KIND_SINGLE;
    // Only the row carries the LUN offset; block, page, plane and seed come from the address
    // within the LUN. With r = 256 and a span of 1024, LUN 1 adds 262144 to the row. Page 1000 is
    // then block 3, page 232, and lies on plane 1 of 2.
    PutLe32(c + ScanCmd::ROW, page + static_cast<DWORD>(r) * lun * LunRowSpan(LunBlocks()));
    PutLe16(c + ScanCmd::BLOCK, static_cast<WORD>(block));
    PutLe16(c + ScanCmd::PAGE, static_cast<WORD>(page % r));
    c[ScanCmd::CHANNEL] = q[ScanReq::CHANNEL];
    c[ScanCmd::CE] = q[ScanReq::CE];
    c[ScanCmd::LUN] = lun;
    c[ScanCmd::PLANE] = static_cast<BYTE>(block % planes);
    PutLe32(c + ScanCmd::DATA_LEN, sectors * 512);
    PutLe16(c + ScanCmd::SECTORS, static_cast<WORD>(sectors));
    PutLe16(c + ScanCmd::SEED, TarqScrambler::ScanSeed(page));
    c[ScanCmd::MODE] = GetLe32(q + ScanReq::MODE) == 1 ? 1 : 0;
    std::memcpy(out, c, SCAN_CMD_SIZE);
    return SendAll(kBuildOrder, false);
}

int CTarqNorScanEnvir::BuildMultiScanCmd(_STR_MULTI_SCAN_REQ* req, BYTE* out) {
    if (out == nullptr || req == nullptr || m_pFlashConf == nullptr) return 0;
    // 4095 is the largest length that fits the 12-bit field of the register word written below.
    if (req->dwAddrCnt > SCAN_MAX_ADDR_NUM || req->wDataLen > 4095) return 0;
    if (req->dwAddrCnt != 0 && req->pAddr == nullptr) return 0;
    // The length is a divisor in the offset check below.
    if (req->wDataLen == 0) {
        LogZero("multi-address data length 0: no block");
        return 0;
    }
    const BYTE planes = PlaneCount();
    if (planes == 0) {
        LogZero("plane count 0: no multi-address block");
        return 0;
    }
    // None is cut to its fields (another die would be read).
    for (DWORD i = 0; i < req->dwAddrCnt; ++i) {
        const _STR_SCAN_ADDR& a = req->pAddr[i];
        if (!FitsMultiScanEntry(a)) {
            LogZero("multi-address entry of channel " + std::to_string(a.byChannel) + ", CE " +
                    std::to_string(a.byCe) + ", LUN " + std::to_string(a.byLun) + " does not fit its fields");
            return 0;
        }
    }
    _STR_SCAN_CMD cmd;
    BYTE* c = cmd.raw.data();
    c[ScanCmd::KIND] = ScanCmd::KIND_MULTI;
    c[ScanCmd::MULTI_COUNT] = static_cast<BYTE>(req->dwAddrCnt);
    c[ScanCmd::MULTI_LUN_VISITS] = req->byLunVisits;
    c[ScanCmd::MULTI_PLANE_GROUP] = req->byPlaneGroup != 1 ? 1 : 0;
    c[ScanCmd::MULTI_FLAG] = req->dwFlag == 1 ? 1 : 0;
    const WORD r = m_pFlashConf->m_tFlashParam.wRealPageOfBlock;
    for (DWORD i = 0; i < req->dwAddrCnt; ++i) {
        const _STR_SCAN_ADDR& a = req->pAddr[i];
        BYTE* e = c + ScanCmd::MULTI_ENTRIES + i * ScanCmd::MULTI_ENTRY_SIZE;
        // A page count of 0 yields block 0, and so plane 0, instead of a division by zero.
        const DWORD block = r == 0 ? 0 : a.dwPageAddr / r;
        // Bits 0-2 hold the channel, 3-4 the CE, 5 the LUN, 6-7 the plane and the rest the page
        // address. Channel 2, CE 1, LUN 1 and page 0x1234 with 900 pages per block and 2 planes
        // lie in block 5, plane 1: 2 + 8 + 32 + 64 is 0x6A, and the word is 0x0012346A.
        const DWORD word = (a.byChannel & 7u) | ((a.byCe & 3u) << 3) | ((a.byLun & 1u) << 5) |
                           ((block % planes & 3u) << 6) | (a.dwPageAddr << 8);
        PutLe32(e, word);
        for (int k = 0; k < 4; ++k) {
            const DWORD off = a.adwDataOffset[k];
            // Offsets count 512-byte sectors and must fall on a multiple of the data length: with
            // 1024, offset 2 passes and offset 3 (1536 bytes) refuses the request. 0xFFFFFFFF
            // skips the test and is stored as 0xFF. The product is 64 bits wide so that it cannot
            // wrap.
            if (off != 0xFFFFFFFFu && (static_cast<ULONGLONG>(off) * 512) % req->wDataLen != 0) return 0;
            e[4 + k] = static_cast<BYTE>(off);
            e[8 + k] = static_cast<BYTE>(a.adwSectorCount[k]);
        }
    }
    BYTE* reg = Section(T_RDT_REG_CFG);
    // The register words are changed in locals and stored only after the last check, so an unknown
    // ECC mode leaves the section as it was.
    DWORD unit = GetLe32(reg + 92);
    // Replaces bits 0-11 with the data length and bits 16-21 with the unit bits, and keeps the
    // others. Length 1024 with 40 unit bits gives 0x00280400 if the others are 0.
    unit = (unit & ~0x0FFFu & ~(0x3Fu << 16)) | (req->wDataLen & 0x0FFFu) | ((req->byUnitBits & 0x3Fu) << 16);
    DWORD w96 = GetLe32(reg + 96);
    w96 = (w96 & ~0x10u) | (req->byNoEccCtrl != 1 ? 0x10u : 0u);
    DWORD w84 = GetLe32(reg + 84);
    DWORD w88 = GetLe32(reg + 88);
    if (req->byEccMode == 0) {
        w84 = 0;
    } else {
        const McuConf::_STR_ECC_MODE* m = CMcuConf::GetInstance()->FindEccMode(req->byEccMode);
        if (m == nullptr) return 0;  // the controller offers no such mode
        // One kind of mode is selected by its code, placed from bit 8 of word 84 with bits 0 and 1
        // set. The other has bit 1 clear, and the mode number itself goes into word 88.
        if (static_cast<BYTE>(m->wValue4) != 0) {
            w84 = (w84 & ~0x0F00u) | (static_cast<DWORD>(static_cast<BYTE>(m->wCode)) << 8) | 3u;
        } else {
            w84 = (w84 & ~0x2u) | 1u;
            w88 = req->byEccMode;
        }
    }
    PutLe32(reg + 92, unit);
    PutLe32(reg + 96, w96);
    PutLe32(reg + 84, w84);
    PutLe32(reg + 88, w88);
    std::memcpy(out, c, SCAN_CMD_SIZE);
    return SendAll(kFullOrder, false);
}

int CTarqNorScanEnvir::SwitchLunEnvir(BYTE ch, BYTE ce, BYTE lun, BYTE plane, int selector, int) {
    const _STR_DEVICE_INFO* d = selector != 0 ? m_pDevInfo1 : m_pDevInfo2;
    if (d == nullptr || !IsValidLun(d, ch, ce, lun)) return 0;
    CLunDevInfo* rec = GetLunDevInfo(d, ch, ce, lun);
    BYTE chars[LUN_STATE_LEN];
    // The last refusal; no section has been touched up to here.
    if (rec == nullptr || !GetCharactersByLun(d, ch, ce, lun, chars) || plane >= rec->planeStates.size()) return 0;
    const auto& ps = rec->planeStates[plane];
    BYTE* op = Section(T_RDT_FLASH_OP);
    op[0] = chars[1] != 0 ? 1 : 0;
    op[2] = chars[0] != 0 ? 1 : 0;
    // Taken from the whole device record, whereas bytes 0 and 2 come from the LUN's characters and
    // bytes 3 and 4 from its plane.
    op[1] = d->threshold[1] != 0 ? 1 : 0;
    op[3] = ps[13];
    op[4] = ps[12];
    FillPindrel(d);
    int ok = SendAll(kLunOrder, false);
    SetModeSwitchBytes(selector == 0 ? 1 : 0);
    // The &= keeps a failure of the first group while the second group is still sent.
    ok &= SendAll(kModeOrder, false);
    return ok;
}

int CTarqNorScanEnvir::SetReadEnvir(_STR_READ_ENVIR_REQ* req) {
    const _STR_DEVICE_INFO* d = PindrelRecord();
    if (req == nullptr || d == nullptr || m_pFlashConf == nullptr || m_pExtInfo == nullptr) return 0;
    BYTE* f = Section(T_RDT_FLASH_PARAM);
    // Rounds up to whole sectors: a DMA length of 18336 gives 36, where plain division would lose
    // the last part.
    f[23] = static_cast<BYTE>((m_pExtInfo->wDmaLen + 511u) / 512u);
    f[22] = m_pFlashConf->m_tFlashParam.bySectorOfPage;
    BYTE* reg = Section(T_RDT_REG_CFG);
    // Clears the bit that BuildMultiScanCmd sets for an ECC mode. The next two lines replace whole
    // words, so its data length, unit bits and control bit do not survive either.
    PutLe32(reg + 84, GetLe32(reg + 84) & ~1u);
    PutLe32(reg + 92, 512);
    PutLe32(reg + 96, 17);
    BYTE* op = Section(T_RDT_FLASH_OP);
    // Drops the per-plane values that SwitchLunEnvir may have left.
    op[3] = 0;
    op[4] = 0;
    op[0] = req->raw[ReadEnvirReq::MULTI_PLANE];
    op[2] = req->raw[ReadEnvirReq::MULTI_CHANNEL];
    op[1] = d->threshold[1] != 0 ? 1 : 0;
    FillPindrel(d);
    int ok = SendAll(kLunOrder, false);
    SetModeSwitchBytes(0);
    ok &= SendAll(kModeOrder, false);
    return ok;
}

int CTarqNorScanEnvir::ResetFlashOp() {
    BYTE* op = Section(T_RDT_FLASH_OP);
    op[0] = op[1] = op[2] = 0;
    return SendSection(T_RDT_FLASH_OP, 0);
}

int CTarqNorScanEnvir::SetFlashOpEnvir(_STR_FLASH_OP_REQ* req) {
    if (req == nullptr) return 0;
    const _STR_DEVICE_INFO* d = req->dwSelector != 0 ? m_pDevInfo1 : m_pDevInfo2;
    // If the chosen record is missing, the other one stands in. The mode-switch byte below still
    // follows the selector, not the record used.
    if (d == nullptr) d = m_pDevInfo1 != nullptr ? m_pDevInfo1 : m_pDevInfo2;
    if (d == nullptr) return 0;
    BYTE* op = Section(T_RDT_FLASH_OP);
    op[0] = req->byMultiPlane;
    op[1] = req->byInterleave;
    op[2] = req->byMultiChannel;
    FillPindrel(d);
    // Unlike SwitchLunEnvir, this stops at the first failed send, and the mode switch then stays
    // unsent.
    if (SendAll(kLunOrder, true) == 0) return 0;
    SetModeSwitchBytes(req->dwSelector == 0 ? 1 : 0);
    if (SendSection(T_MODE_SWITCH, 0) == 0) return 0;
    return SendSection(T_FEATURE_SET, 0);
}

int CTarqNorScanEnvir::ReloadEnvir(int mode) {
    Section(T_RDT_FLASH_OP)[5] = static_cast<BYTE>(mode);
    // Wipes the multi-address and read settings from the register section; clearing first leaves 0
    // wherever InitRegCfg writes nothing.
    std::memset(Section(T_RDT_REG_CFG), 0, g_envirSections[T_RDT_REG_CFG].size);
    InitRegCfg();
    SetModeSwitchBytes(1);
    return SendAll(kFullOrder, true);
}

}  // namespace scan
