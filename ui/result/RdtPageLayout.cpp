/*
 * Helpers for the RDT result pages: they choose which drives to list, work out flash geometry for
 * a record, write report files and scale a page's controls. The geometry functions borrow the
 * flash configuration by the record's flash id and answer with zeros when there is none.
 * RecordLayout and ResizeToLayout are a pair: the first stores rectangles in child order and the
 * second reads them back by position.
 */
#include "ui/result/RdtPageLayout.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/FileOp/FileOp.h"
#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/FlashConfLending.h"

namespace uiresult {

namespace {

// Asked for every port a read showed, on the UI thread: lent again while
// the part's files stay as they were.
flashconf::FlashConfLease FlashConfOfRecord(const _STR_DISK_PARAM& rec) {
    // The id may fill its array with no ending zero, so the length is bounded by the array's size.
    // An empty id gives a null lease, which callers test.
    const std::string flashId(rec.szFlashId, strnlen(rec.szFlashId, sizeof rec.szFlashId));
    if (flashId.empty()) return nullptr;
    return flashconf::LendSelectedFlashConf(flashId);
}

// Cuts toward zero: 10.9 gives 10 and -2.5 gives -2.
int Trunc(float v) { return static_cast<int>(v); }

}  // namespace

// Port 0xFF marks a drive with no known port. With no thread manager the idle test is skipped and
// every drive with a port is kept.
std::vector<_STR_DISK_PARAM> IdlePortRecords(IThreadManage* threads, const std::vector<_STR_DISK_PARAM>& disks) {
    std::vector<_STR_DISK_PARAM> out;
    for (const _STR_DISK_PARAM& d : disks) {
        if (d.byPortNo == 0xFF) continue;
        if (threads != nullptr && !threads->IsPortIdle(d.byPortNo)) continue;
        out.push_back(d);
    }
    return out;
}

_STR_LUN_ADDR_RANGE LunRangeOf(const _STR_DISK_PARAM& rec) {
    _STR_LUN_ADDR_RANGE range{};
    // The lease is held until the function returns, because the calls below work through its raw
    // pointer.
    const auto flash = FlashConfOfRecord(rec);
    if (!flash) return range;
    _STR_FLASH_PARAM param{};
    if (!CopyFlashParamBlock(flash.get(), &param)) return range;
    CalcLunAddrRange(rec.tChannelModel.byChannelNum, rec.tCeModel.byCeNum, &param, range);
    return range;
}

DWORD PlaneCountOf(const _STR_DISK_PARAM& rec) {
    const auto flash = FlashConfOfRecord(rec);
    if (!flash) return 0;
    return flash->GetPlaneNum(CSettingConf::GetInstance()->IsRdtTestAndLlf() ? 1 : 0);
}

std::tm LocalNow() {
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    // Fills the caller's own struct, unlike localtime, whose shared buffer another thread could
    // overwrite.
    localtime_r(&now, &local);
    return local;
}

bool SaveTextFile(const std::string& path, const std::string& text, bool overwrite) {
    const std::string parent = PublicW32::GetParentPath(path);
    // A missing folder is created with its parents; if that fails, no write is tried.
    if (!PublicW32::IsDirExist(parent) && !PublicW32::CreateMultiDir(parent)) return false;
    return PublicW32::SaveBuffToFile(path.c_str(), text.data(), text.size(), overwrite);
}

std::vector<ui::CRect> RecordLayout(const ui::CWnd& page) {
    std::vector<ui::CRect> layout;
    ui::CRect r;
    page.GetClientRect(&r);
    // Entry 0 is the page itself and child n is entry n + 1, which is why ResizeToLayout starts at
    // 1.
    layout.push_back(r);
    for (const ui::CWnd* child : page.Children()) {
        child->GetWindowRect(&r);
        layout.push_back(r);
    }
    return layout;
}

void ResizeToLayout(ui::CWnd& page, const std::vector<ui::CRect>& layout) {
    if (layout.empty()) return;
    const ui::CRect orig = layout.front();
    // Both sizes are divisors below.
    if (orig.Width() == 0 || orig.Height() == 0) return;
    ui::CRect cur;
    page.GetClientRect(&cur);
    const float rx = static_cast<float>(cur.Width()) / static_cast<float>(orig.Width());
    const float ry = static_cast<float>(cur.Height()) / static_cast<float>(orig.Height());
    std::size_t i = 1;
    // Walks a copy of the child list, so a change to the page's children during a move cannot
    // upset the loop. Children added after the recording have no entry and stay where they are.
    for (ui::CWnd* child : std::vector<ui::CWnd*>(page.Children())) {
        if (i >= layout.size()) break;
        const ui::CRect r = layout[i++];
        // Left and top are measured from the page's near edges, right and bottom from its far
        // ones. With a page going from 0-1000 to 0-1500 wide, a control recorded at 560 to 700
        // gets left 840 and right 1500 - 450 = 1050.
        child->MoveWindow({cur.left + Trunc(static_cast<float>(r.left - orig.left) * rx),
                           cur.top + Trunc(static_cast<float>(r.top - orig.top) * ry),
                           cur.right + Trunc(static_cast<float>(r.right - orig.right) * rx),
                           cur.bottom + Trunc(static_cast<float>(r.bottom - orig.bottom) * ry)},
                          true);
    }
}

}  // namespace uiresult
