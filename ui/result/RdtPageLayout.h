// What the two RDT result pages share: the drive list they keep, the LUN gap
// counts of a drive's flash, the local time and the file writes of a save,
// and the proportional layout of a page's children that follows the page's
// size.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "drivemodel/BlkStatus.h"
#include "drivemodel/DiskParam.h"
#include "threadmanage/IThreadManage.h"
#include "ui/core/Wnd.h"

namespace uiresult {

// Copies of the records on a located port the thread manager reports idle,
// in the given order (every located record without a thread manager).
std::vector<_STR_DISK_PARAM> IdlePortRecords(IThreadManage* threadManage, const std::vector<_STR_DISK_PARAM>& disks);

// The LUN gap windows and counts of the record's flash with its channel and
// CE counts; all 0 when the flash has no configuration or names no LUNs.
_STR_LUN_ADDR_RANGE LunRangeOf(const _STR_DISK_PARAM& rec);
// The record's flash's plane count (its own file's value when the station
// runs RDT test and low-level format together); 0 without configuration.
DWORD PlaneCountOf(const _STR_DISK_PARAM& rec);

// The local time now.
std::tm LocalNow();
// Writes the text to the station path (overwrite, or append), making its
// folder with the missing parents first; false when either fails.
bool SaveTextFile(const std::string& path, const std::string& text, bool overwrite);

// The page's client rectangle and every child's, in z order.
std::vector<ui::CRect> RecordLayout(const ui::CWnd& page);
// Moves each child so that its edges keep their proportion to the page.
void ResizeToLayout(ui::CWnd& page, const std::vector<ui::CRect>& layout);

}  // namespace uiresult
