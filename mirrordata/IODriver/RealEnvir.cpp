/*
 * Turns each request for a real drive into the fields of a command block. BuildCmd picks a builder
 * by request type: parameter, raw page and raw-unit blocks share PutParamAddress, while page,
 * split and multi-plane reads share BuildPageCmd. The builders write just their own fields and
 * rely on the caller having zeroed the block. They draw on the state of the base class (read
 * settings, FDL block, flash descriptor, channel and CE models), so a change there shows in the
 * next block built. Both multi-plane blocks take their count from MultiAddrCount, which must agree
 * with the address list the driver sends.
 */
#include <cstring>

#include "common/LeBytes.h"
#include "deviceio/BasicCMD.h"
#include "deviceio/TarqScrambler.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/McuConf.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "mirrordata/IODriver/Envir.h"

namespace osmerel {

namespace mf = TarqMirrorForm;
using MirrorDataMgrDef::_RWE_REQUEST;

namespace {

// The MCU's ECC-mode entry whose code (second value's low byte) is code.
const McuConf::_STR_ECC_MODE* FindEccModeByCode(BYTE code) {
    // The first match wins. The result points into the MCU object's own vector, so use it at once
    // and do not store it.
    const CMcuConf* mcu = CMcuConf::GetInstance();
    if (mcu == nullptr) return nullptr;
    for (const McuConf::_STR_ECC_MODE& e : mcu->m_vecEccMode)
        if (static_cast<BYTE>(e.wCode) == code) return &e;
    return nullptr;
}

// Rounds up, and adds in 64 bits so that a length near 4 GiB does not wrap: 512 bytes give 1
// sector, 513 give 2, 0 gives 0.
DWORD SectorsOf(DWORD len) { return static_cast<DWORD>((ULONGLONG{len} + 511) / 512); }

// The address fields the parameter and raw-unit blocks share (the table page
// form's shape).
static_assert(mf::Param::ROW == mf::Raw::ROW && mf::Param::COLUMN == mf::Raw::COLUMN &&
              mf::Param::LOG_CH == mf::Raw::LOG_CH && mf::Param::LOG_DIE == mf::Raw::LOG_DIE &&
              mf::Param::SECTORS == mf::Raw::SECTORS && mf::Param::DATA_LEN == mf::Raw::DATA_LEN);

}  // namespace

e_Bool CRealEnvir::BuildCmd(const _RWE_REQUEST& req, BYTE* out) {
    switch (req.dwType) {
        case MirrorDataMgrDef::RWE_RAM:
            // For a RAM request dwRow is the RAM address; no channel, die or page field is filled.
            LeStore32(out, mf::Ram::ADDRESS, req.dwRow);
            LeStore16(out, mf::Ram::SECTORS, static_cast<WORD>((req.dwDataLen + 511) / 512));
            return true;
        case MirrorDataMgrDef::RWE_PARAM:
        case MirrorDataMgrDef::RWE_RAW_PAGE:
            return BuildParamCmd(req, out);
        case MirrorDataMgrDef::RWE_PAGE:
            return BuildPageCmd(req, mf::kKindPage, out);
        case MirrorDataMgrDef::RWE_SPLIT:
            return BuildPageCmd(req, mf::kKindSplit, out);
        case MirrorDataMgrDef::RWE_MULTI:
            return BuildPageCmd(req, mf::kKindMulti, out);
        case MirrorDataMgrDef::RWE_RAW_UNITS:
            return BuildRawCmd(req, out);
        default:
            LogError("No command block for request type %u!", req.dwType);
            return false;
    }
}

// Raw-unit blocks pass through here too, which works because the static_assert above pins the
// shared offsets to the same places. The column field keeps the low 16 bits of dwColumn.
void CRealEnvir::PutParamAddress(const _RWE_REQUEST& req, BYTE kind, BYTE* out) const {
    out[mf::Param::KIND] = kind;
    LeStore32(out, mf::Param::ROW, req.dwRow);
    LeStore16(out, mf::Param::COLUMN, static_cast<WORD>(req.dwColumn));
    out[mf::Param::LOG_CH] = GetLogicalChannelIndex(req.byChannel);
    out[mf::Param::LOG_DIE] = GetLogicalDieIndex(req.byChannel, req.byCe, req.byLun);
    LeStore32(out, mf::Param::SECTORS, SectorsOf(req.dwDataLen));
    LeStore32(out, mf::Param::DATA_LEN, req.dwDataLen);
}

e_Bool CRealEnvir::BuildParamCmd(const _RWE_REQUEST& req, BYTE* out) {
    PutParamAddress(req, mf::kKindParam, out);
    // The address is already in the block at this point, so a parameter page without an ECC mode
    // still goes out with a complete address.
    const McuConf::_STR_ECC_MODE* e = FindEccModeByCode(m_readSetting.byEccCode);
    if (e == nullptr) {
        // A parameter page is read without ECC settings; a raw page needs them.
        if (req.dwType == MirrorDataMgrDef::RWE_RAW_PAGE) {
            // The member starts at -1, which no byte value equals, so the first missing code is
            // logged whatever it is. A different missing code later is logged again.
            if (m_missingEccLogged != m_readSetting.byEccCode) {
                LogError("No ECC mode of code 0x%02X for a raw page read!", unsigned{m_readSetting.byEccCode});
                m_missingEccLogged = m_readSetting.byEccCode;
            }
            return false;
        }
        return true;
    }
    // The unit size is the divisor below, so 0 has to be refused first.
    const WORD unit = m_readSetting.wUnitSize;
    if (unit == 0) {
        LogError("%s", "Read settings name a unit size of 0: no raw page block!");
        return false;
    }
    // The flag is inverted: a low byte of 0 in wValue4 sets it to 1, anything else leaves it 0.
    out[mf::Param::ECC_OFF] = static_cast<BYTE>(e->wValue4) == 0 ? 1 : 0;
    out[mf::Param::ECC_CODE] = m_readSetting.byEccCode;
    LeStore16(out, mf::Param::UNIT_SIZE, unit);
    LeStore16(out, mf::Param::SETTING, static_cast<WORD>(m_readSetting.dwSetting));
    const DWORD units = static_cast<DWORD>((ULONGLONG{req.dwDataLen} + unit - 1) / unit);
    const DWORD maxBytes = m_pFlashConf != nullptr ? m_pFlashConf->m_tFlashParam.dwMaxBytePerPage : 0;
    // What the page still has after the units read, each taking its data plus wValue3 bytes, and
    // after the column. With 18432 bytes per page, a unit of 1024, a wValue3 of 100, a length of
    // 4096 and column 0, 4 units take 4496 bytes and 13936 are left.
    LeStore16(out, mf::Param::SPARE_LEFT,
              static_cast<WORD>(maxBytes - (DWORD{e->wValue3} + unit) * units - req.dwColumn));
    return true;
}

e_Bool CRealEnvir::BuildPageCmd(const _RWE_REQUEST& req, BYTE kind, BYTE* out) {
    if (m_pFlashConf == nullptr) return false;
    const DWORD pagesPerBlock = m_pFlashConf->m_tFlashParam.wRealPageOfBlock;
    const DWORD planes = m_pFlashConf->GetPlaneNum(0);
    // Both values divide below: the row by pages per block, the block by planes.
    if (pagesPerBlock == 0 || planes == 0) {
        LogError("No page block: REAL_PAGE_OF_BLOCK %u, planes %u!", pagesPerBlock, planes);
        return false;
    }
    // With 256 pages per block, row 1000 is block 3, page 232; with 2 planes, block 3 lies in
    // plane 1.
    const DWORD block = req.dwRow / pagesPerBlock;
    const DWORD page = req.dwRow % pagesPerBlock;
    out[mf::Page::KIND] = kind;
    LeStore32(out, mf::Page::ROW, req.dwRow);
    LeStore16(out, mf::Page::BLOCK, static_cast<WORD>(block));
    LeStore16(out, mf::Page::PAGE, static_cast<WORD>(page));
    out[mf::Page::LOG_CH] = GetLogicalChannelIndex(req.byChannel);
    out[mf::Page::LOG_CE] = GetLogicalCeIndex(req.byChannel, req.byCe);
    out[mf::Page::LOG_DIE] = GetLogicalDieIndex(req.byChannel, req.byCe, req.byLun);
    out[mf::Page::PLANE] = static_cast<BYTE>(block % planes);
    LeStore32(out, mf::Page::DATA_LEN, req.dwDataLen);
    LeStore16(out, mf::Page::SECTORS, static_cast<WORD>(SectorsOf(req.dwDataLen)));
    // The seed goes by the page within the block, not by the row, and by whether the flash is SLC.
    LeStore16(out, mf::Page::SEED, TarqScrambler::TableSeed(m_pFlashConf->GetFlashKind() == "SLC", page));
    // The multi-plane kind has its own user-data size. Both unit sizes below are sent whatever the
    // kind.
    LeStore16(out, mf::Page::USER_LEN, kind == mf::kKindMulti ? GetUserDataSizeEx() : GetUserDataSize());
    out[mf::Page::UNIT_SECTORS] = m_fdl[FdlByte::UNIT_SECTORS];
    out[mf::Page::UNIT_SECTORS_EX] = m_fdl[FdlByte::UNIT_SECTORS_EX];
    out[mf::Page::KIND_AGAIN] = kind;
    out[mf::Page::OPTION] = req.byOption;
    return true;
}

e_Bool CRealEnvir::BuildRawCmd(const _RWE_REQUEST& req, BYTE* out) {
    PutParamAddress(req, mf::kKindRaw, out);
    LeStore32(out, mf::Raw::MARK, mf::Raw::kRawMark);
    return true;
}

// Must multiply the same factors as the loops of CRealIODriver::BuildAddrList. For a read of 2
// requests with 256 pages, 4 units, 2 planes, 1 LUN, 2 CEs and 4 channels this gives 32768; 4 such
// requests give 65536, one more than fits, and so 0.
DWORD CRealEnvir::MultiAddrCount(std::size_t requests, bool write) {
    if (m_pFlashConf == nullptr) return 0;
    const _STR_FLASH_PARAM& fp = m_pFlashConf->m_tFlashParam;
    ULONGLONG n = requests;
    if (write) {
        // A write has one entry per word-line map step instead of one per page and unit. Without a
        // map the product is 0, which callers treat as a refusal.
        const CWordLineMap::OrderList* list = m_pWordLineMap != nullptr ? m_pWordLineMap->GetPrgOrderList() : nullptr;
        n *= list != nullptr ? list->size() : 0;
    } else {
        n *= ULONGLONG{fp.wPageOfBlock} * GetUnitsPerReadEx();
    }
    n *= ULONGLONG{m_pFlashConf->GetPlaneNum(0)} * fp.byLunOfChip * m_ceModel.byCeNum * m_chModel.byChannelNum;
    if (n > 0xFFFF) {
        LogError("A multi-plane list of %llu entries does not fit its 16-bit count!", static_cast<unsigned long long>(n));
        return 0;
    }
    return static_cast<DWORD>(n);
}

e_Bool CRealEnvir::BuildMultiAddrCmd(const std::vector<_RWE_REQUEST>& reqs, bool write, BYTE* out) {
    const DWORD count = MultiAddrCount(reqs.size(), write);
    if (count == 0) return false;
    out[mf::MultiAddr::KIND] = mf::kKindMultiAddr;
    LeStore16(out, mf::MultiAddr::COUNT, static_cast<WORD>(count));
    out[mf::MultiAddr::WRITE_FORM] = write ? 1 : 0;
    out[mf::MultiAddr::ONE] = 1;
    return true;
}

e_Bool CRealEnvir::BuildMultiUserDataCmd(const std::vector<_RWE_REQUEST>& reqs, int mode, BYTE* out) {
    // Every mode other than 2 counts entries in the write form.
    const bool read = mode == 2;
    const DWORD count = MultiAddrCount(reqs.size(), !read);
    if (count == 0) return false;
    // The first request decides for the whole set which user-data size applies.
    const bool multi = !reqs.empty() && reqs.front().dwType == MirrorDataMgrDef::RWE_MULTI;
    out[mf::MultiUser::KIND] = mf::kKindMultiUser;
    out[mf::MultiUser::READ_USER] = read ? 1 : 0;
    LeStore16(out, mf::MultiUser::COUNT, static_cast<WORD>(count));
    out[mf::MultiUser::USER_BYTES] =
        static_cast<BYTE>(static_cast<BYTE>(count) * (multi ? GetUserDataSizeEx() : GetUserDataSize()));
    return true;
}

std::vector<BYTE> CRealEnvir::AnalyzeEnvirBytes() const {
    // Zero-filled at full size, so the bytes after the matrix stay 0 without being written.
    std::vector<BYTE> envir(ANALYZE_ENVIR_SIZE, 0);
    std::memcpy(envir.data() + mf::Envir::FDL, m_fdl.data(), m_fdl.size());
    std::memcpy(envir.data() + mf::Envir::MATRIX, m_matrix.data(), m_matrix.size());
    return envir;
}

e_Bool CRealEnvir::SendAnalyzeEnvir(CBasicCMD* cmd) {
    if (cmd == nullptr) return false;
    std::vector<BYTE> envir = AnalyzeEnvirBytes();
    BYTE header[4];
    // WriteEx gets a local copy, so the shared constant cannot be changed through the call.
    std::memcpy(header, mf::kEnvirHeader, sizeof header);
    return cmd->WriteEx(header, envir.data(), static_cast<DWORD>(envir.size())) != 0;
}

}  // namespace osmerel
