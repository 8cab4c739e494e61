// The text lines a port tile shows for an attached drive that is not
// running: its state, flash, flash ID and CE count, capacity, serial number
// and bad-block figures, and how they are written into the tile.
//
// Pure formatting: the page reads the drive (only when no one else holds it)
// into CDiskFigures and the language texts into CTileLineTexts, and these
// functions turn them into lines and tile texts.
#pragma once

#include <string>
#include <vector>

#include "drivemodel/DiskParam.h"
#include "platform/wintypes.h"
#include "ui/core/controls/ProgressEdit.h"

namespace uimain {

// The step line of a tile whose drive a Start left out begins with this,
// followed by the reason.
constexpr const char* kNotStarted = "Not started: ";

constexpr int UI_COLOR_RED = 130;
constexpr int UI_COLOR_GREY = 131;
constexpr int UI_COLOR_GREEN = 132;

// The lines of one drive, numbered from 1 in lines[0].
struct CDiskUiInfo {
    int port = 0;
    std::vector<std::string> lines;
    int colour = UI_COLOR_GREY;
    int progressStart = 0;
    int progressRange = 100;
    int progressValue = 0;
    std::string info;  // normal firmware: "<firmware>\n<capacity>MB"
    std::string usbText;
};

// What the drive itself told the page. All zero and empty for a simulated
// drive, a drive another page holds, or one that could not be read.
struct CDiskFigures {
    bool paramsRead = false;  // normal firmware: UDP and G0 both read
    double capacityGb = 0.0;  // normal firmware: from the UDP; else the raw sector count
    std::string firmware;     // normal firmware: revision, with "_L" or "_F"
    bool origFound = false;   // the RDT-scan information area held a valid block
    std::string blockText;    // its version text
    DWORD origBad = 0;        // original bad blocks (not normal firmware)
    DWORD rdtBad = 0;         // normal firmware: the RDT bad blocks of the index table
    DWORD udpBad = 0;         // normal firmware: the bad-block count the UDP keeps
    std::string serial;       // from the drive's identify data
};

struct CTileLineTexts {
    std::string status;    // STATUS
    std::string logCap;    // LOG_CAP
    std::string phyCap;    // PHY_CAP
    std::string serialNo;  // SERIAL_NO
};

// flashLine: the flash name of the drive's flash configuration and "(" its
// FLASH_TYPE fifth field ")".
CDiskUiInfo BuildDiskUiInfo(const _STR_DISK_PARAM& rec, const std::string& flashLine, const CDiskFigures& f,
                            const CTileLineTexts& texts);
// Writes the lines into the tile of a drive with that validity code and code
// type; usbCfgDel puts the USB text in the footer.
void ApplyDiskUiInfo(ui::CProgressEdit& tile, const CDiskUiInfo& info, int validity, int codeType, bool usbCfgDel,
                     const CTileLineTexts& texts);

// The firmware text of a G0 block: the identify data's firmware revision
// (ATA string, blanks trimmed) with "_L" for mode byte 2 and "_F" for 1.
std::string G0FirmwareText(const BYTE* g0, std::size_t len);
// The serial number of a 512-byte identify page (ATA string, blanks trimmed).
std::string IdentifySerial(const BYTE* page);

}  // namespace uimain
