/*
 * Tests flash blocks by erasing them, by writing and reading back a pattern, or by counting the
 * zero bits of a page. BlankCheckInit must run first, because the other functions take the
 * geometry and the command and environment objects from the context. CheckPageErased runs the
 * erase and then the pattern test; IsPageBlank stands apart and reads only the first page of a
 * block. In these checks the return value tells whether the drive commands went through, while the
 * verdict comes back in the reference parameter, so a bad block is not a failed call.
 */
#include "scan/BlankCheck.h"

#include <bit>
#include <cstring>
#include <vector>

#include "common/SettingConf.h"
#include "deviceio/CdbFields.h"
#include "deviceio/TarqScrambler.h"
#include "drivemodel/BlkStatus.h"
#include "platform/profile.h"

namespace scan {

using CdbFields::GetLe32;
using CdbFields::PutLe16;
using CdbFields::PutLe32;

BlankCheckContext& BlankCheckInit(BlankCheckContext& ctx, CNorScanEnvir* envir, CBasicCMD* cmd,
                                  CBaseFlashConf* flashConf) {
    ctx.pEnvir = envir;
    ctx.pCmd = cmd;
    ctx.pFlashConf = flashConf;
    CopyFlashParamBlock(flashConf, &ctx.tFlashParam);
    const std::string select = CSettingConf::GetInstance()->GetFlashSelect();
    if (flashConf != nullptr)
        CExtendFlashConf::GetInstance()->CopyFlashInfo(select, &ctx.tExtInfo, flashConf->GetFlashId().c_str());
    return ctx;
}

bool BuildBlankCheckCmd(const BlankCheckContext& ctx, BYTE* out, DWORD pageAddr, BYTE ch, BYTE ce, DWORD length) {
    const _STR_FLASH_PARAM& fp = ctx.tFlashParam;
    const _STR_CLST_INFO& cl = ctx.tExtInfo.tClstInfo;
    const DWORD r = fp.wRealPageOfBlock;
    // All three serve as divisors below. They are checked before out is cleared, so a refused call
    // leaves the buffer as it was.
    if (r == 0 || fp.byPlaneNum == 0 || cl.wTabClstDmaLen == 0) return false;
    const DWORD q = LunRowSpan(static_cast<DWORD>(fp.wBlockOfLun) + fp.wExtendBlockOfLun);
    std::memset(out, 0, SCAN_CMD_SIZE);
    // pageAddr counts pages across blocks. With 256 pages per block and 1000 blocks, address 2565
    // is block 10, page 5, and a LUN spans 1024 * 256 = 262144 addresses. That product is taken in
    // 64 bits because LunRowSpan can return 0x80000000.
    const DWORD block = pageAddr / r;
    out[BlankCmd::KIND] = 1;
    PutLe32(out + BlankCmd::PAGE_ADDR, pageAddr);
    PutLe16(out + BlankCmd::BLOCK, static_cast<WORD>(block));
    PutLe16(out + BlankCmd::PAGE, static_cast<WORD>(pageAddr % r));
    out[BlankCmd::CHANNEL] = ch;
    out[BlankCmd::CE] = ce;
    out[BlankCmd::LUN] = static_cast<BYTE>(pageAddr / (static_cast<ULONGLONG>(q) * r));
    out[BlankCmd::PLANE] = static_cast<BYTE>(block % fp.byPlaneNum);
    PutLe32(out + BlankCmd::DATA_LEN, length);
    const DWORD unit = DWORD{cl.wTabClstDmaLen} * 512;
    // Rounds up to whole table clusters: with a cluster of 8 sectors, unit is 4096 and 5000 bytes
    // make 2 units, 16 sectors. CheckPageByPattern replaces the field with its own count.
    const DWORD sectors = cl.wTabClstDmaLen * ((length + unit - 1) / unit);
    PutLe16(out + BlankCmd::SECTORS, static_cast<BYTE>(sectors));
    PutLe16(out + BlankCmd::SEED, TarqScrambler::ScanSeed(pageAddr));
    out[BlankCmd::TAB_DMA] = static_cast<BYTE>(cl.byDmaCntOfTabClst * cl.wTabClstDmaLen);
    out[BlankCmd::DATA_DMA] = static_cast<BYTE>(cl.wDataClstDmaLen * cl.byDmaCntOfDataClst);
    return true;
}

// erased is set only when 1 is returned; a block that fails to erase still returns 1, with erased
// 0.
int EraseBlockAndCheck(BlankCheckContext& ctx, BYTE ch, BYTE ce, BYTE lun, WORD block, int& erased) {
    if (ctx.pEnvir == nullptr || ctx.pCmd == nullptr) return 0;
    _STR_FLASH_OP_REQ op;
    op.dwSelector = 1;
    if (ctx.pEnvir->SetFlashOpEnvir(&op) == 0) return 0;
    _STR_SCAN_REQ req;
    BYTE* q = req.raw.data();
    q[ScanReq::CHANNEL] = ch;
    q[ScanReq::CE] = ce;
    q[ScanReq::LUN] = lun;
    PutLe32(q + ScanReq::SECTORS, 1);
    PutLe32(q + ScanReq::PAGE_ADDR, DWORD{ctx.tFlashParam.wRealPageOfBlock} * block);
    PutLe16(q + ScanReq::PLUGIN_MARK, 1);
    q[ScanReq::ERASE_MARK] = 1;
    PutLe32(q + ScanReq::MODE, 1);
    BYTE cmdBlock[SCAN_CMD_SIZE] = {};
    if (ctx.pEnvir->BuildScanCmd(&req, cmdBlock) == 0) return 0;
    BYTE status[512] = {};
    if (ctx.pCmd->ExecFlashCmd(cmdBlock, status, sizeof status) == 0) return 0;
    std::int16_t verdict = 0;
    JudgeEraseStatus(status[0], ctx.tFlashParam.szFlashName, verdict);
    erased = verdict == 0 ? 1 : 0;
    return 1;
}

namespace {

DWORD RoundedPage(const _STR_FLASH_PARAM& fp) { return (fp.dwMaxBytePerPage + 511) / 512 * 512; }

}  // namespace

// good counts only when 1 is returned: a failed command returns 0 with good still 1. The test
// programs pages 0 to pageCount - 1, so the block must be erased beforehand and needs another
// erase afterwards.
int CheckPageByPattern(BlankCheckContext& ctx, BYTE ch, BYTE ce, BYTE lun, WORD block, DWORD pageCount,
                       int limit, int& good) {
    good = 1;
    if (pageCount == 0) return 1;
    if (ctx.pEnvir == nullptr || ctx.pCmd == nullptr) return 0;
    const _STR_FLASH_PARAM& fp = ctx.tFlashParam;
    const DWORD l = RoundedPage(fp);
    std::vector<BYTE> pattern(l), back(l);
    for (DWORD i = 0; i < l; ++i) pattern[i] = (i & 1) == 0 ? 0x55 : 0xAA;
    // One 512-byte sector per 736 bytes of page keeps t within the buffers: 18336 / 736 gives 24
    // sectors, 12288 bytes. A nonzero limit caps this at 8 sectors, 4096 bytes.
    DWORD s = fp.dwMaxBytePerPage / 736;
    if (limit != 0) s = std::min<DWORD>(s, 8);
    const DWORD t = s * 512;
    const DWORD lunRows = DWORD{fp.wRealPageOfBlock} * LunRowSpan(static_cast<DWORD>(fp.wBlockOfLun) + fp.wExtendBlockOfLun);
    // Each page reloads the environment from the settings; the block's pages
    // read one version of them.
    const plat::ProfileReadScope oneVersion;
    for (DWORD i = 0; i < pageCount; ++i) {
        BYTE cmdBlock[SCAN_CMD_SIZE];
        if (!BuildBlankCheckCmd(ctx, cmdBlock, DWORD{block} * fp.wRealPageOfBlock + i, ch, ce, t)) return 0;
        PutLe16(cmdBlock + BlankCmd::SECTORS, static_cast<WORD>(s));
        // The page of the erased block's own LUN: the LUN field and the LUN's
        // rows in the page address, which otherwise name LUN 0's page.
        cmdBlock[BlankCmd::LUN] = lun;
        PutLe32(cmdBlock + BlankCmd::PAGE_ADDR, GetLe32(cmdBlock + BlankCmd::PAGE_ADDR) + lun * lunRows);
        if (ctx.pEnvir->ReloadEnvir(limit) == 0) return 0;
        if (ctx.pCmd->WriteFlash(cmdBlock, pattern.data(), t) == 0) return 0;
        if (ctx.pCmd->ReadFlash(cmdBlock, back.data(), t) == 0) return 0;
        // The first mismatch settles the verdict, and the pages after it stay unwritten.
        if (std::memcmp(back.data(), pattern.data(), t) != 0) {
            good = 0;
            break;
        }
    }
    return 1;
}

int IsPageBlank(BlankCheckContext& ctx, BYTE ch, BYTE ce, BYTE lun, WORD block, WORD threshold, int& blank) {
    if (ctx.pEnvir == nullptr || ctx.pCmd == nullptr) return 0;
    const _STR_FLASH_PARAM& fp = ctx.tFlashParam;
    _STR_READ_ENVIR_REQ rd;
    PutLe32(rd.raw.data() + 12, 1);
    PutLe32(rd.raw.data() + 28, 1);
    for (std::size_t i = 48; i <= 53; ++i) rd.raw[i] = 1;
    rd.raw[54] = 0xCC;
    ctx.pEnvir->SetReadEnvir(&rd);
    _STR_SCAN_REQ req;
    BYTE* q = req.raw.data();
    q[ScanReq::CHANNEL] = ch;
    q[ScanReq::CE] = ce;
    q[ScanReq::LUN] = lun;
    PutLe16(q + ScanReq::SECTORS, static_cast<WORD>((fp.dwMaxBytePerPage + 511) >> 9));
    PutLe32(q + ScanReq::PAGE_ADDR, DWORD{fp.wRealPageOfBlock} * block);
    PutLe16(q + ScanReq::PLUGIN_MARK, 1);
    q[ScanReq::ERASE_MARK] = 1;
    PutLe32(q + ScanReq::SECTOR_FLAG, 2);
    PutLe32(q + ScanReq::MODE, 1);
    BYTE cmdBlock[SCAN_CMD_SIZE] = {};
    if (ctx.pEnvir->BuildScanCmd(&req, cmdBlock) == 0) return 0;
    const DWORD l = RoundedPage(fp);
    std::vector<BYTE> page(l);
    if (ctx.pCmd->ReadFlash(cmdBlock, page.data(), l) == 0) return 0;
    DWORD zeros = 0;
    // Erased flash reads as ones, so zeros are the bits that speak against a blank page. The tail
    // added by rounding up to whole sectors is not counted. With a threshold of 20, 19 zeros pass
    // and 20 do not; a threshold of 0 never passes.
    for (DWORD i = 0; i < fp.dwMaxBytePerPage; ++i) zeros += 8 - std::popcount(static_cast<unsigned>(page[i]));
    blank = zeros < threshold ? 1 : 0;
    return 1;
}

int CheckPageErased(BlankCheckContext& ctx, BYTE ch, BYTE ce, BYTE lun, WORD block, DWORD pageCount, int& result) {
    int erased = 0;
    if (EraseBlockAndCheck(ctx, ch, ce, lun, block, erased) == 0) return 0;
    result = erased;
    // Type 6 stops at the erase status. Otherwise the pattern verdict replaces it, run with limit
    // 0 and so without the 8-sector cap.
    if (erased == 1 && CSettingConf::GetInstance()->GetMpType() != 6) {
        int good = 0;
        if (CheckPageByPattern(ctx, ch, ce, lun, block, pageCount, 0, good) == 0) return 0;
        result = good;
    }
    return 1;
}

}  // namespace scan
