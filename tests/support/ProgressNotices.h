// WM_MP_STATUS notices as a production flow's reporters send them (the data
// blocks of production/ProgressReport.h), for the main page's progress tests.
// A notice keeps its data block alive; copies share it.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "common/UIProcessMSG.h"
#include "drivemodel/RdtStatistic.h"
#include "production/ProgressReport.h"

namespace testsupport {

struct ProgressNotice {
    _STR_UI_PROCESS_MSG msg{};
    _STR_UI_PROGRESS progress{};
    std::shared_ptr<const void> block;  // what msg.pData points into
};

template <typename Block>
ProgressNotice MakeNotice(std::int32_t kind, BYTE disk, std::int32_t flag, std::shared_ptr<Block> block, BYTE start,
                          BYTE end, std::int32_t flowValue = 0) {
    ProgressNotice n;
    n.msg.nStepKind = kind;
    n.msg.byDisk = disk;
    n.msg.nFlag = flag;
    n.msg.pData = block.get();
    n.block = std::move(block);
    n.progress = {flowValue, start, end, 0};
    return n;
}

// Kind 0 (or 29): the run starts; the tick base paces the progress bar.
inline ProgressNotice StartNotice(BYTE disk, std::int32_t tickBase, BYTE start, BYTE end,
                                  const char* text = "Scanning ...", std::int32_t kind = MP_STEP_START) {
    auto b = std::make_shared<MpStartBlock>();
    std::memset(b.get(), 0, sizeof(MpStartBlock));
    std::strncpy(b->szText, text, sizeof(b->szText) - 1);
    return MakeNotice(kind, disk, 1, b, start, end, tickBase);
}

// Kind 1: the scan block whose slot 0 is the run's statistic; the flag is the scan's count.
inline ProgressNotice ScanNotice(BYTE disk, std::int32_t count, const _STR_RDT_STATISTIC& stat, BYTE start, BYTE end) {
    struct Held {
        MpScanBlock block;
        _STR_RDT_STATISTIC stat;
    };
    auto h = std::make_shared<Held>();
    std::memset(&h->block, 0, sizeof(h->block));
    h->stat = stat;
    h->block.apSlot[0] = &h->stat;
    std::strncpy(h->block.szText, "Scan Complete!", sizeof(h->block.szText) - 1);
    ProgressNotice n = MakeNotice(MP_STEP_SCAN, disk, count, h, start, end);
    n.msg.pData = &h->block;
    return n;
}

// Kind 2: the boot-step block with its value.
inline ProgressNotice BootNotice(BYTE disk, std::int32_t flag, WORD value, BYTE start, BYTE end) {
    auto b = std::make_shared<MpBootBlock>();
    std::memset(b.get(), 0, sizeof(MpBootBlock));
    b->wCode = MP_BOOT_STEP_CODE;
    b->wValue = value;
    return MakeNotice(MP_STEP_BOOT, disk, flag, b, start, end);
}

// Kind 3: the table block with the capacity in 512-byte sectors.
inline ProgressNotice TableNotice(BYTE disk, std::int32_t flag, DWORD capacity, std::int32_t badBlocks, BYTE start,
                                  BYTE end) {
    auto b = std::make_shared<MpTableBlock>();
    std::memset(b.get(), 0, sizeof(MpTableBlock));
    b->dwCapacity = capacity;
    b->nBadBlkCnt = badBlocks;
    return MakeNotice(MP_STEP_TABLE, disk, flag, b, start, end);
}

// Kind 5: the write-table block with the drive's serial and the first failure (0xFF each when none).
inline ProgressNotice WriteTableNotice(BYTE disk, std::int32_t flag, const std::string& serial, BYTE start, BYTE end,
                                       BYTE ch = 0xFF, BYTE ce = 0xFF, BYTE lun = 0xFF) {
    auto b = std::make_shared<MpWriteTableBlock>();
    std::memset(b.get(), 0, sizeof(MpWriteTableBlock));
    std::strncpy(b->szSerial, serial.c_str(), sizeof(b->szSerial) - 1);
    std::strncpy(b->szText, "Write table success!", sizeof(b->szText) - 1);
    b->byCh = ch;
    b->byCe = ce;
    b->byLun = lun;
    return MakeNotice(MP_STEP_WRITE_TABLE, disk, flag, b, start, end);
}

}  // namespace testsupport
