// Progress and result reports of a production flow to the operator program's
// main window: the flow's status record, the four step tables, one reporter
// per step kind with the data block the window reads for that kind, the
// final result message and the operator text of an error number.
//
// Reporters run on the port's production thread and send synchronously
// (CUIProcessMSG::SendUIMsg): every record they build lives on their stack
// and is valid while the window handles it. None of them fails; a report to
// a window that does not respond is dropped by the sender.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/ErrorCode.h"
#include "common/UIProcessMSG.h"
#include "platform/wintypes.h"
#include "drivemodel/RdtStatistic.h"

class CMultiProduction;

constexpr std::size_t FLOW_FLASH_ID_LEN = 17;
constexpr std::size_t FLOW_WRITE_TEXT_LEN = 64;

// One per flow run, on the flow's stack.
struct _STR_FLOW_STATUS {
    std::int32_t nTableValue = 0;                // first value of the last table-step report
    char szFlashId[FLOW_FLASH_ID_LEN] = {};      // the run's first flash ID
    char szWriteText[FLOW_WRITE_TEXT_LEN] = {};  // text of the last write-table report
    std::int32_t nScanCount = 0;                 // originalBad of the last scan report
    std::int32_t nOtherCount = 0;                // otherBad of the last scan report
    CUIProcessMSG uiMsg;                         // the flow's step table and window
};

// Step kinds.
enum : std::int32_t {
    MP_STEP_START = 0,
    MP_STEP_SCAN = 1,
    MP_STEP_BOOT = 2,
    MP_STEP_TABLE = 3,
    MP_STEP_WRITE_TABLE = 5,
    MP_STEP_SCAN_ONLY = 10,
    MP_STEP_QC_START = 29,
    MP_STEP_QC_BASIS = 30,
    MP_STEP_QC_SMART = 31,
    MP_STEP_QC_CID = 32,
    MP_STEP_UPDATE_START = 34,
    MP_STEP_UPDATE_SSD = 35,
    MP_STEP_REPLACE_INIT = 36,
    MP_STEP_BOOT_POINT_FOUND = 37,
    MP_STEP_BOOT_POINT_BUILT = 38,
    MP_STEP_TABLE_BUILT = 39,
    MP_STEP_WRITE_TABLE_DONE = 40,
    MP_STEP_RESULT = 254,
};

// The code of a boot-step block.
constexpr WORD MP_BOOT_STEP_CODE = 5007;
constexpr std::size_t MP_SCAN_SLOTS = 10;

// Data blocks, as the main window reads them.
#pragma pack(push, 1)
// Kinds 0, 29 and 34.
struct MpStartBlock {
    char szText[32];
    char szSerial[32];  // kind 0: the port's product serial number; else zero
};
static_assert(sizeof(MpStartBlock) == 64);

// Kind 1. The slots are native pointers into the flow's records. Slots 1
// and 2 are the two bad-block lists (6-byte entries); their entry counts
// follow the text, so that a reader never walks past a list.
struct MpScanBlock {
    const void* apSlot[MP_SCAN_SLOTS];
    char szText[106];
    std::uint32_t dwNewBadCount;  // entries behind slot 1
    std::uint32_t dwAllBadCount;  // entries behind slot 2
};
static_assert(offsetof(MpScanBlock, szText) == MP_SCAN_SLOTS * sizeof(void*));
constexpr std::size_t MP_SCAN_SLOT_NEW_BAD = 1, MP_SCAN_SLOT_ALL_BAD = 2;
constexpr std::size_t MP_BAD_BLK_ENTRY_SIZE = 6;

// Kind 2.
struct MpBootBlock {
    WORD wCode;  // MP_BOOT_STEP_CODE
    WORD wValue;
    BYTE abyZero[126];
};
static_assert(sizeof(MpBootBlock) == 130);

// Kind 3.
struct MpTableBlock {
    DWORD dwCapacity;  // 512-byte sectors
    std::int32_t nTableFigure;
    BYTE abyZone[3];
    BYTE byReserved;
    std::int32_t anZone[2];
    std::int32_t nBadBlkCnt;
    std::int32_t nTableFigure2;
};
static_assert(sizeof(MpTableBlock) == 28);
static_assert(offsetof(MpTableBlock, anZone) == 12);

// Kind 5.
struct MpWriteTableBlock {
    char szSerial[128];
    char szText[128];
    BYTE byCh;  // the table writer's first failure; 0xFF each when none
    BYTE byCe;
    BYTE byLun;
};
static_assert(sizeof(MpWriteTableBlock) == 259);

// Kinds 30 to 40.
struct MpTextBlock {
    BYTE abyReserved[40];
    char szText[106];
};
static_assert(sizeof(MpTextBlock) == 146);

// Kind 254.
struct MpResultBlock {
    WORD wFirstErrNo;
    char szText[128];
};
static_assert(sizeof(MpResultBlock) == 130);
#pragma pack(pop)

// The ten pointers of a scan report; slot 0 is the run's _STR_RDT_STATISTIC.
// Slots 1 and 2 are set only from an MpBadBlkLists.
using MpScanSlots = std::array<const void*, MP_SCAN_SLOTS>;

// The two bad-block lists of a scan report with their entry counts.
struct MpBadBlkLists {
    const void* newList = nullptr;
    std::uint32_t newCount = 0;
    const void* allList = nullptr;
    std::uint32_t allCount = 0;

    // A list of 6-byte entries; an empty one is sent as none.
    template <typename Entry>
    static std::pair<const void*, std::uint32_t> Of(const std::vector<Entry>& list) {
        static_assert(sizeof(Entry) == MP_BAD_BLK_ENTRY_SIZE);
        if (list.empty()) return {nullptr, 0};
        return {list.data(), static_cast<std::uint32_t>(list.size())};
    }
};

// Step-table initialisers: duration and step table into the status's sender,
// the window from the disk record, the first message (kinds 0, 0, 34, 29),
// and the disk record's first flash ID into the status.
void InitUIProcessMSG(CMultiProduction* mp, _STR_FLOW_STATUS* st);
void InitReplaceUIProcessMSG(CMultiProduction* mp, _STR_FLOW_STATUS* st);
void InitUpdateUIProcessMSG(CMultiProduction* mp, _STR_FLOW_STATUS* st);
void InitQcUIProcessMSG(CMultiProduction* mp, _STR_FLOW_STATUS* st);

// Kind 1: originalBad and otherBad of the statistic in slot 0 go to the
// status (0 and 0 without one; the report then carries a zeroed statistic).
// Slots 1 and 2 carry the lists and their counts, whatever slots holds there.
void ReportScanComplete(_STR_FLOW_STATUS* st, CMultiProduction* mp, const MpScanSlots& slots, std::int32_t count,
                        const MpBadBlkLists& lists = {});
// Kind 2 with the value (0 without one).
void ReportBootStep(_STR_FLOW_STATUS* st, CMultiProduction* mp, const WORD* pValue, std::int32_t passFlag);
// Kind 3; the capacity also becomes the status's table value.
void ReportTableStep(_STR_FLOW_STATUS* st, CMultiProduction* mp, DWORD capacity, std::int32_t tableFigure,
                     BYTE zone0, BYTE zone1, BYTE zone2, std::int32_t zoneValue0, std::int32_t zoneValue1,
                     std::int32_t badBlkCnt, std::int32_t tableFigure2, std::int32_t passFlag);
// The table step's count: the good blocks the table build's ECC sort set
// aside, which the window adds to the scan's bad blocks. They are set aside
// only with virtual-plane binding on (the active set's); without it the
// sort leaves every block in its plane group and the count is 0.
std::int32_t TableStepSetAside(std::int32_t sortedOut);
// Kind 5; text (the drive's serial) also becomes the status's write text,
// cut to 63 characters.
void ReportWriteTableSuccess(_STR_FLOW_STATUS* st, CMultiProduction* mp, const std::string& text, BYTE ch, BYTE ce,
                             BYTE lun, const BYTE* pResultRec, std::intptr_t resultValue, std::int32_t passFlag);
// Kind 10.
void ReportScanOnlyComplete(_STR_FLOW_STATUS* st, CMultiProduction* mp);
// Kinds 30 to 40, flag 1 (kind 40: the caller's flag).
void ReportQcBasisParamCheck(CMultiProduction* mp, _STR_FLOW_STATUS* st);
void ReportQcSmartInfoCheck(CMultiProduction* mp, _STR_FLOW_STATUS* st);
void ReportQcCidInfoCheck(CMultiProduction* mp, _STR_FLOW_STATUS* st);
void ReportUpdateSsdInfo(CMultiProduction* mp, _STR_FLOW_STATUS* st);
void ReportReplaceInit(CMultiProduction* mp, _STR_FLOW_STATUS* st);
void ReportBootPointFound(CMultiProduction* mp, _STR_FLOW_STATUS* st);
void ReportBootPointBuilt(CMultiProduction* mp, _STR_FLOW_STATUS* st);
void ReportTableBuilt(CMultiProduction* mp, _STR_FLOW_STATUS* st);
void ReportWriteTableComplete(CMultiProduction* mp, _STR_FLOW_STATUS* st, std::int32_t passFlag);

// Kind 254, the last message of every flow: "PASS !" when the store's last
// error number is 0, else "[first:last:operator text of first]" cut to 127
// characters, a component error the table cannot name (the store keeps it
// in words) in parentheses after the operator text; flag 1 exactly when the
// last error number is 0.
void ReportMpResult(CSSDErrorCode* err, _STR_FLOW_STATUS* st, CMultiProduction* mp);

// The operator text of an error number from \UI_3\ErrcodeDescribe_en.csv
// (LAGUAGE_TYPE 1, or a non-Chinese locale) or \UI_3\ErrcodeDescribe.csv
// (2, 3, or a locale starting "zh_"); empty when the file or the number is
// missing. Lines end in CR LF, the first is a header; a line matches when
// its first field, read with automatic base, equals errNo in the low 16 bits.
// The text is the line's second field.
void GetErrcodeDescribe(int errNo, std::string& out);
