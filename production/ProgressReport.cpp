/*
 * Turns the progress of a flow into messages for the user interface. One of the Init functions
 * loads a step table and the window handle into st->uiMsg and sends the first message. Later
 * reports fill a zeroed block, and Send wraps it with the disk number and hands it to uiMsg. Some
 * reports also leave figures or text in the flow status. ReportMpResult sends the pass text, or
 * the error numbers with their description.
 */
#include "production/ProgressReport.h"

#include "common/ErrcodeDescribe.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "drivemodel/DiskParam.h"
#include "production/MultiProduction.h"

namespace {

struct StepTable {
    std::int32_t duration;
    std::initializer_list<_STR_UI_STEP> steps;
};

// In this table and the three after it the second figures add up to 100, here 70 + 2 + 4 + 10 + 5
// + 4 + 5. A change to one figure has to be balanced in another to keep that total.
const StepTable kMpTable{120, {{0, 0}, {1, 70}, {2, 2}, {3, 4}, {5, 10}, {8, 5}, {26, 4}, {41, 5}, {254, 0}, {253, 0}}};
const StepTable kReplaceTable{120, {{0, 0}, {36, 15}, {37, 55}, {38, 4}, {39, 6}, {40, 19}, {254, 1}, {253, 0}}};
const StepTable kUpdateTable{15, {{34, 0}, {35, 22}, {26, 68}, {254, 10}}};
const StepTable kQcTable{3, {{29, 0}, {30, 33}, {31, 33}, {32, 33}, {254, 1}}};

const _STR_DISK_PARAM& Disk(CMultiProduction* mp) { return *mp->GetDiskParam(); }

// Copies text into a fixed field: cut to the field less one, terminated.
template <std::size_t N>
void PutText(char (&field)[N], const std::string& text) {
    SetFieldText(field, N, text);
}

// The message lives in this stack frame and the data block in the caller's, so the pointers are
// good only until the calls return.
void Send(_STR_FLOW_STATUS* st, CMultiProduction* mp, std::int32_t kind, std::int32_t flag, const void* data,
          const BYTE* resultRec = nullptr, std::intptr_t resultValue = 0) {
    _STR_UI_PROCESS_MSG msg{kind};
    msg.byDisk = Disk(mp).byPhyDiskNo;
    msg.pResultRec = resultRec;
    msg.nResultValue = resultValue;
    msg.nFlag = flag;
    msg.pData = data;
    st->uiMsg.SendUIMsg(&msg);
}

void FillTable(CMultiProduction* mp, _STR_FLOW_STATUS* st, const StepTable& table) {
    CUIProcessMSG& ui = st->uiMsg;
    ui.m_nFlowValue = table.duration;
    std::size_t i = 0;
    // No bound is tested here, so a table may hold at most UI_STEP_TABLE_SIZE steps. The next loop
    // zeroes the remaining entries, which clears steps left by a longer table.
    for (const _STR_UI_STEP& step : table.steps) ui.m_aStepTable[i++] = step;
    for (; i < UI_STEP_TABLE_SIZE; ++i) ui.m_aStepTable[i] = {0, 0};
    ui.m_hWnd = Disk(mp).hMainWnd;
}

void CopyFlashId(CMultiProduction* mp, _STR_FLOW_STATUS* st) {
    std::memcpy(st->szFlashId, Disk(mp).szFlashId, FLOW_FLASH_ID_LEN);
}

// The first message of the normal and fly-code replacement tables: kind 0
// with the port's serial number.
void InitWithSerial(CMultiProduction* mp, _STR_FLOW_STATUS* st, const StepTable& table, const char* text) {
    FillTable(mp, st, table);
    MpStartBlock block{};
    PutText(block.szText, text);
    std::string serial;
    // A return of 0 means no serial number: whatever was put in the string is dropped and the
    // field goes out empty.
    if (CSettingConf::GetInstance()->GetNextSerialNo(&serial, Disk(mp).byPortNo) == 0) serial.clear();
    PutText(block.szSerial, serial);
    Send(st, mp, MP_STEP_START, 1, &block);
    CopyFlashId(mp, st);
}

void InitWithText(CMultiProduction* mp, _STR_FLOW_STATUS* st, const StepTable& table, std::int32_t kind,
                  const char* text) {
    FillTable(mp, st, table);
    MpStartBlock block{};
    PutText(block.szText, text);
    Send(st, mp, kind, 1, &block);
    CopyFlashId(mp, st);
}

void SendText(CMultiProduction* mp, _STR_FLOW_STATUS* st, std::int32_t kind, const char* text, std::int32_t flag) {
    MpTextBlock block{};
    PutText(block.szText, text);
    Send(st, mp, kind, flag, &block);
}

bool LocaleIsChinese() {
    // The first variable that is set and not empty decides alone: LC_ALL=en_US with LANG=zh_CN
    // gives false. A bare zh without the underscore does not match.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return std::strncmp(v, "zh_", 3) == 0;
    }
    return false;
}


}  // namespace

void InitUIProcessMSG(CMultiProduction* mp, _STR_FLOW_STATUS* st) {
    InitWithSerial(mp, st, kMpTable, "Scanning ...");
}

void InitReplaceUIProcessMSG(CMultiProduction* mp, _STR_FLOW_STATUS* st) {
    InitWithSerial(mp, st, kReplaceTable, "updating ...");
}

void InitUpdateUIProcessMSG(CMultiProduction* mp, _STR_FLOW_STATUS* st) {
    InitWithText(mp, st, kUpdateTable, MP_STEP_UPDATE_START, "Update SSD Info ...");
}

void InitQcUIProcessMSG(CMultiProduction* mp, _STR_FLOW_STATUS* st) {
    InitWithText(mp, st, kQcTable, MP_STEP_QC_START, "check ...");
}

void ReportScanComplete(_STR_FLOW_STATUS* st, CMultiProduction* mp, const MpScanSlots& slots, std::int32_t count,
                        const MpBadBlkLists& lists) {
    static const _STR_RDT_STATISTIC kNoStatistic{};
    MpScanBlock block{};
    for (std::size_t i = 0; i < MP_SCAN_SLOTS; ++i) block.apSlot[i] = slots[i];
    // Pointer and count are kept in step: a count of 0 sends a null list, and a null list with a
    // count of 5 sends 0. Both slots replace whatever the caller put there.
    block.apSlot[MP_SCAN_SLOT_NEW_BAD] = lists.newCount != 0 ? lists.newList : nullptr;
    block.dwNewBadCount = block.apSlot[MP_SCAN_SLOT_NEW_BAD] != nullptr ? lists.newCount : 0;
    block.apSlot[MP_SCAN_SLOT_ALL_BAD] = lists.allCount != 0 ? lists.allList : nullptr;
    block.dwAllBadCount = block.apSlot[MP_SCAN_SLOT_ALL_BAD] != nullptr ? lists.allCount : 0;
    const auto* stat = static_cast<const _STR_RDT_STATISTIC*>(slots[0]);
    // A missing statistic is replaced by a zeroed one, in the message as well, so the two counts
    // below become 0. kNoStatistic is static, so its address stays valid after the call.
    if (stat == nullptr) block.apSlot[0] = stat = &kNoStatistic;
    st->nScanCount = stat->originalBad;
    st->nOtherCount = stat->otherBad;
    PutText(block.szText, "Scan Complete!");
    Send(st, mp, MP_STEP_SCAN, count, &block);
}

std::int32_t TableStepSetAside(std::int32_t sortedOut) {
    // The caller's figure counts only while this setting is on; otherwise the result is 0,
    // whatever was passed.
    return CSettingConf::GetInstance()->GetIsVirtualPlaenBindBlk() ? sortedOut : 0;
}

void ReportBootStep(_STR_FLOW_STATUS* st, CMultiProduction* mp, const WORD* pValue, std::int32_t passFlag) {
    MpBootBlock block{};
    block.wCode = MP_BOOT_STEP_CODE;
    block.wValue = pValue != nullptr ? *pValue : 0;
    Send(st, mp, MP_STEP_BOOT, passFlag, &block);
}

void ReportTableStep(_STR_FLOW_STATUS* st, CMultiProduction* mp, DWORD capacity, std::int32_t tableFigure,
                     BYTE zone0, BYTE zone1, BYTE zone2, std::int32_t zoneValue0, std::int32_t zoneValue1,
                     std::int32_t badBlkCnt, std::int32_t tableFigure2, std::int32_t passFlag) {
    MpTableBlock block{};
    block.dwCapacity = capacity;
    block.nTableFigure = tableFigure;
    block.abyZone[0] = zone0;
    block.abyZone[1] = zone1;
    block.abyZone[2] = zone2;
    block.anZone[0] = zoneValue0;
    block.anZone[1] = zoneValue1;
    block.nBadBlkCnt = badBlkCnt;
    block.nTableFigure2 = tableFigure2;
    // The capacity also stays in the flow status, where it outlasts the local block.
    st->nTableValue = static_cast<std::int32_t>(capacity);
    Send(st, mp, MP_STEP_TABLE, passFlag, &block);
}

void ReportWriteTableSuccess(_STR_FLOW_STATUS* st, CMultiProduction* mp, const std::string& text, BYTE ch, BYTE ce,
                             BYTE lun, const BYTE* pResultRec, std::intptr_t resultValue, std::int32_t passFlag) {
    // The same text goes to the flow status and to szSerial, each cut to its own field, while
    // szText carries the fixed message.
    PutText(st->szWriteText, text);
    MpWriteTableBlock block{};
    PutText(block.szSerial, text);
    PutText(block.szText, "Write table success!");
    block.byCh = ch;
    block.byCe = ce;
    block.byLun = lun;
    Send(st, mp, MP_STEP_WRITE_TABLE, passFlag, &block, pResultRec, resultValue);
}

void ReportScanOnlyComplete(_STR_FLOW_STATUS* st, CMultiProduction* mp) {
    Send(st, mp, MP_STEP_SCAN_ONLY, 1, nullptr);
}

void ReportQcBasisParamCheck(CMultiProduction* mp, _STR_FLOW_STATUS* st) {
    SendText(mp, st, MP_STEP_QC_BASIS, "QC Basis Param Check Complete!", 1);
}
void ReportQcSmartInfoCheck(CMultiProduction* mp, _STR_FLOW_STATUS* st) {
    SendText(mp, st, MP_STEP_QC_SMART, "QC SMART Info Check Complete!", 1);
}
void ReportQcCidInfoCheck(CMultiProduction* mp, _STR_FLOW_STATUS* st) {
    SendText(mp, st, MP_STEP_QC_CID, "QC CID Info Check Complete!", 1);
}
void ReportUpdateSsdInfo(CMultiProduction* mp, _STR_FLOW_STATUS* st) {
    SendText(mp, st, MP_STEP_UPDATE_SSD, "Update SSD Info ...", 1);
}
void ReportReplaceInit(CMultiProduction* mp, _STR_FLOW_STATUS* st) {
    SendText(mp, st, MP_STEP_REPLACE_INIT, "Replace init complete!", 1);
}
void ReportBootPointFound(CMultiProduction* mp, _STR_FLOW_STATUS* st) {
    SendText(mp, st, MP_STEP_BOOT_POINT_FOUND, "Boot Point found!", 1);
}
void ReportBootPointBuilt(CMultiProduction* mp, _STR_FLOW_STATUS* st) {
    SendText(mp, st, MP_STEP_BOOT_POINT_BUILT, "Boot Point build complete!", 1);
}
void ReportTableBuilt(CMultiProduction* mp, _STR_FLOW_STATUS* st) {
    SendText(mp, st, MP_STEP_TABLE_BUILT, "Table build complete!", 1);
}
void ReportWriteTableComplete(CMultiProduction* mp, _STR_FLOW_STATUS* st, std::int32_t passFlag) {
    SendText(mp, st, MP_STEP_WRITE_TABLE_DONE, "Write Table complete!", passFlag);
}

void ReportMpResult(CSSDErrorCode* err, _STR_FLOW_STATUS* st, CMultiProduction* mp) {
    const short first = err->GetFirstErrorCode();
    const short last = err->GetLastErrorCode();
    MpResultBlock block{};
    std::string text = "PASS !";
    // The last code decides between pass and fail, while the first one picks the description.
    // First 71 and last 56 give [71:56:...] with the text of 71.
    if (last != 0) {
        std::string describe;
        GetErrcodeDescribe(first, describe);
        // The tile and the report show what follows the last colon: the
        // component's own error, which the table cannot name, goes there too,
        // cut to the field so that the closing bracket stays.
        if (!err->GetUnnamedError().empty()) {
            const std::string head = "[" + std::to_string(first) + ":" + std::to_string(last) + ":";
            const std::string unnamed = " (" + err->GetUnnamedError() + ")";
            const std::size_t used = head.size() + describe.size() + 1;  // and the bracket
            // Head, description, added text and bracket together may fill the field less its
            // terminator. With a field of 64, a head of 7 and a description of 20, used is 28 and
            // up to 35 characters are added: 7 + 20 + 35 + 1 = 63. When used already reaches the
            // field size nothing is added, and PutText cuts the whole text.
            if (used < sizeof(block.szText)) describe += unnamed.substr(0, sizeof(block.szText) - 1 - used);
        }
        text = "[" + std::to_string(first) + ":" + std::to_string(last) + ":" + describe + "]";
    }
    block.wFirstErrNo = static_cast<WORD>(first);
    PutText(block.szText, text);
    Send(st, mp, MP_STEP_RESULT, last == 0 ? 1 : 0, &block);
}

void GetErrcodeDescribe(int errNo, std::string& out) {
    out.clear();
    const int lang = CSettingConf::GetInstance()->GetLaguageType();
    bool chinese = lang == 2 || lang == 3;
    // Settings 2 and 3 mean Chinese and 1 rules it out; other values leave the choice to the
    // environment variables.
    if (lang != 1 && !chinese) chinese = LocaleIsChinese();
    // When the lookup finds no entry, out stays empty as cleared above.
    if (auto entry = LoadErrcodeDescribe(!chinese, errNo)) out = std::move(entry->text);
}
