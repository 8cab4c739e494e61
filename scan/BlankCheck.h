// The blank-page check: erase one block of one die and judge its status,
// write a test pattern into its first pages and read it back, or read one
// page and call it blank from its count of 0 bits. The operations talk to the
// command object directly and use the normal-scan environment only to set up
// the scan firmware and build blocks. A return of 0 is a failed transfer (the
// command object keeps the reason); 1 with erased/good/blank 0 is a block or
// page that failed the check.
#pragma once

#include <array>

#include "deviceio/BasicCMD.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "scan/NorScanEnvir.h"

namespace scan {

struct BlankCheckContext {
    CNorScanEnvir* pEnvir = nullptr;
    CBasicCMD* pCmd = nullptr;
    CBaseFlashConf* pFlashConf = nullptr;
    _STR_FLASH_PARAM tFlashParam{};
    _STR_EXTEND_FLASH_INFO tExtInfo{};
};

// The single-address scan block's fields, with the page address where the
// row is and the two cluster bytes behind the user area.
namespace BlankCmd {
using namespace ScanCmd;
constexpr std::size_t PAGE_ADDR = ScanCmd::ROW;
constexpr std::size_t TAB_DMA = 281;
constexpr std::size_t DATA_DMA = 282;
}  // namespace BlankCmd

BlankCheckContext& BlankCheckInit(BlankCheckContext& ctx, CNorScanEnvir* envir, CBasicCMD* cmd,
                                  CBaseFlashConf* flashConf);
// False (block untouched) when the flash record lacks a divisor it needs.
bool BuildBlankCheckCmd(const BlankCheckContext& ctx, BYTE* out, DWORD pageAddr, BYTE ch, BYTE ce, DWORD length);
int EraseBlockAndCheck(BlankCheckContext& ctx, BYTE ch, BYTE ce, BYTE lun, WORD block, int& erased);
// The pages lie on the given LUN.
int CheckPageByPattern(BlankCheckContext& ctx, BYTE ch, BYTE ce, BYTE lun, WORD block, DWORD pageCount,
                       int limit, int& good);
int IsPageBlank(BlankCheckContext& ctx, BYTE ch, BYTE ce, BYTE lun, WORD block, WORD threshold, int& blank);
int CheckPageErased(BlankCheckContext& ctx, BYTE ch, BYTE ce, BYTE lun, WORD block, DWORD pageCount, int& result);

}  // namespace scan
