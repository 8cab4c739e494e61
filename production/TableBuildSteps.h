// The build steps of the flows that write a complete NAND boot (normal MP,
// the low-level-format RDT download, the code upgrade): the NAND boot with
// its table maps, the capacity check on a trial table plan, the block
// sort-out by ECC level, the table-building driver's run that makes the
// algorithm tables and both UDP images, and the merge of the table-map lists
// into one map per die ready for the table writer.
//
// Runs on the port's thread; nothing here is shared between ports.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OfficialAlg/OfficialAlg.h"
#include "boot/TabTypes.h"
#include "boot/TarqAABoot.h"
#include "codemanage/CodeTypes.h"
#include "common/ErrorCode.h"
#include "drivemodel/BlkStatus.h"

class CAddrManagerBasic;
class CAlgBlkManage;
class CBaseFlashConf;
class CCodeManage;
class CExtendFlashConf;
class CFDLFactory;
class CLogManage;
class CMcuConf;
class CSettingConf;
struct _STR_DEVICE_INFO;
struct _STR_DISK_PARAM;
struct _STR_EXTEND_FLASH_INFO;

// ---- NAND boot -----------------------------------------------------------

// The code whose map the NAND boot carries: the single code for core types
// 0 and 1, the dual code for 2, the gocache code for 3; none for another.
std::optional<CODE_TYPE> NandBootCodeType(DWORD coreType);

// What the boot build leaves: the writer (its managers own the boot tables'
// buffers, so it lives as long as the maps) with its error holder, and the
// table maps, one per boot point.
struct NAND_BOOT_BUILD {
    std::unique_ptr<CTarqAABoot> writer;
    CErrorCode writerErr;
    std::vector<TAB_MAP> maps;
};

// The NAND boot of CS_BT_CORE_TYPE's code on the private configuration
// (cfgPath), written for the SLC record. A core type without a code map or a
// failed fill records the code manager's first error; a failed build records
// ("drenvik", 7) and leaves the writer's own error in out.writerErr.
bool BuildAABoot(const _STR_DEVICE_INFO* slc, CAddrManagerBasic* addr, CBaseFlashConf* flash,
                 const std::string& cfgPath, CCodeManage* code, CErrorCode* err, NAND_BOOT_BUILD& out);

// ---- capacity and the table build -------------------------------------------

// What the capacity check and the table build read. Every pointer is
// borrowed; log may be null.
struct TABLE_BUILD_INPUT {
    const CMcuConf* mcu = nullptr;
    CBaseFlashConf* flash = nullptr;
    _STR_DEVICE_INFO* slc = nullptr;
    _STR_DEVICE_INFO* normal = nullptr;
    const _STR_DISK_PARAM* disk = nullptr;
    const _STR_EXTEND_FLASH_INFO* ext = nullptr;  // the record of FLASH_SELECT
    CExtendFlashConf* extFlash = nullptr;
    CSettingConf* settings = nullptr;
    CFDLFactory* fdl = nullptr;
    CCodeManage* code = nullptr;
    const CAlgBlkManage* blkMap = nullptr;        // the blocks the boot already holds
    const OFFICIAL_ALG_SETTINGS* set = nullptr;   // null: read from settings
    CLogManage* log = nullptr;
    CErrorCode* err = nullptr;
};

// The plan's figures the table report shows, as far as a plan exists.
struct CAP_CHECK_OUT {
    BYTE zoneCh = 0, zoneCe = 0, zoneLun = 0;
    DWORD zoneBlk = 0;
    DWORD zoneTabBlks = 0;
    ULONGLONG userSectors = 0;  // what the data zone holds
    DWORD dataBlks = 0;         // the blocks the data zone needs, over every die
    bool capList = false;       // a capacity list is configured (and the plan took it)
};

// A trial table plan: Init with the capacity list when one is configured,
// again without it when that fails (the plan's own error, then 41, when both
// fail). The configured capacity's 92 % must fit the data zone's sectors
// (64 bits), else 42. The plan restores the flash record's block counts
// itself.
bool CheckCap(const TABLE_BUILD_INPUT& in, CAP_CHECK_OUT& out);

// CheckCap, then with LUN_CAP_BALANCE_CHECK every die must hold at least its
// share of the data blocks less the balance (a die below it is logged and
// fails the check), and with ECC_SORT_CHECK on an RDT scan (SCAN_TYPE 5) the
// blocks whose ECC level lies in the ECC_SORT_VALUE levels below eccTh are
// marked bad in the SLC record, highest level first, while spare blocks
// remain and the capacity still fits (a level that breaks it is put back
// and ends the sort). sortedOut counts the blocks marked.
bool CheckCapAndEcc(const TABLE_BUILD_INPUT& in, const std::vector<_STR_BAD_BLK_ITEM>& badList, WORD eccTh,
                    CAP_CHECK_OUT& out, std::int32_t& sortedOut);

// What the table build hands to the driver besides the records, and what it
// gets back.
struct TABLE_BUILD_ARGS {
    std::vector<TAB_MAP>* tabMaps = nullptr;
    UDP_TAB_LIST* udpList = nullptr;
    UDP_TAB_LIST* g0List = nullptr;
    UDP_BUILD_OUT* udpOut = nullptr;
    const std::vector<TAB_MAP>* bootMaps = nullptr;  // the boot blocks the UDP records
    DWORD seqLow = 0, seqHigh = 0;                   // the index's sequence
    DWORD zoneValues[2] = {};                        // out: the plan's zone block and table blocks a LUN
};

// The table blocks the UDP records: for each channel, per CE in order, the
// block of the boot's first boot block (map A) and of its second (map B).
void BootTableBlkMaps(const std::vector<TAB_MAP>& bootMaps, UDP_TAB_BLK_MAP& mapA, UDP_TAB_BLK_MAP& mapB);

// CheckCapAndEcc, then the table-building driver's Init and BuildAlgTable.
// A failed check still initialises the driver without the capacity list:
// when that works too, its error becomes 53 ("CheckCapAndEcc fail"). The
// caller records the driver's first error (part name "OfficialAlg") and its
// own index after a false result.
bool BuildOfficialAlg(const TABLE_BUILD_INPUT& in, COfficialAlg& alg, const std::vector<_STR_BAD_BLK_ITEM>& badList,
                      WORD eccTh, TABLE_BUILD_ARGS& args, CAP_CHECK_OUT& cap, std::int32_t& sortedOut);

// ---- merging the table maps ------------------------------------------------

// One map per (channel, CE, LUN), in first-seen order, holding the requests of
// every map of every list; empty maps are skipped. Then the pages before a
// request in a block that has none of its own are filled with copies of the
// block's first request (page p, absolute page block x realPagesOfBlock + p
// for p below its page count), so the block is programmed from its first
// page. False, with the requests that found their place taken in collisions,
// when two requests of the inputs name the same page.
bool MergeAllMap(DWORD realPagesOfBlock, std::vector<TAB_MAP>& out, const std::vector<const std::vector<TAB_MAP>*>& in,
                 std::vector<_STR_TAB_ADDR_INFO>* collisions = nullptr);
