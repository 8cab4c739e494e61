/*
 * Turns a drive's record and figures into numbered text lines, then writes those lines into a port
 * tile. BuildDiskUiInfo and ApplyDiskUiInfo agree only by line position, so a line added or moved
 * in one needs the same change in the other. Both must work from the same validity code and code
 * type, which decide how many lines there are and what they mean. Two more functions decode
 * firmware and serial texts from raw identify bytes.
 */
#include "ui/main/TileLines.h"

#include "ui/main/TextFormat.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace uimain {
namespace {

std::string Last6(const std::string& s) { return s.size() > 6 ? s.substr(s.size() - 6) : s; }

// An ATA identify string: byte pairs swapped, trailing blanks and NULs dropped.
std::string AtaString(const BYTE* p, std::size_t len) {
    // Each pair is appended second byte first: "BA 1" becomes "AB1 ", then "AB1" once trimmed. An
    // odd last byte is ignored.
    std::string s;
    for (std::size_t i = 0; i + 1 < len; i += 2) {
        s += static_cast<char>(p[i + 1]);
        s += static_cast<char>(p[i]);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    // Leading blanks go too. A text of blanks only is empty by now and gives npos, which substr
    // would answer with an exception.
    std::size_t const first = s.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first);
}

constexpr std::size_t kG0Identify = 512;
constexpr std::size_t kG0Mode = 66;
constexpr std::size_t kIdentifySerial = 20;    // words 10-19
constexpr std::size_t kIdentifyFirmware = 46;  // words 23-26

}  // namespace

std::string G0FirmwareText(const BYTE* g0, std::size_t len) {
    // The revision text ends at byte 512 + 46 + 8 = 566. A shorter block gives an empty text, and
    // BuildDiskUiInfo shows empty firmware as FWXXXXXX.
    if (g0 == nullptr || len < kG0Identify + kIdentifyFirmware + 8) return {};
    std::string fw = AtaString(g0 + kG0Identify + kIdentifyFirmware, 8);
    if (g0[kG0Mode] == 2) fw += "_L";
    if (g0[kG0Mode] == 1) fw += "_F";
    return fw;
}

std::string IdentifySerial(const BYTE* page) {
    // No length is passed, so a non-null page must hold at least 40 bytes.
    return page == nullptr ? std::string() : AtaString(page + kIdentifySerial, 20);
}

CDiskUiInfo BuildDiskUiInfo(const _STR_DISK_PARAM& rec, const std::string& flashLine, const CDiskFigures& f,
                            const CTileLineTexts& texts) {
    CDiskUiInfo ui;
    ui.port = rec.byPortNo;
    ui.colour = UI_COLOR_GREY;
    // strnlen stops at the array's end, so a text that fills the field without a NUL is not read
    // past.
    ui.usbText.assign(rec.szUsbText, strnlen(rec.szUsbText, sizeof(rec.szUsbText)));
    const int validity = rec.nDisplayState;
    if (validity >= 2) {
        static const char* const kWhy[] = {"No flash", "Ram Error", "Vdt Error"};
        // Code 2 gives "No flash", 3 "Ram Error", and 4 or more "Vdt Error"; the clamp keeps the
        // index inside the table.
        ui.lines = {"Device Fail", kWhy[(validity > 4 ? 4 : validity) - 2]};
        return ui;
    }
    const int codeType = rec.nOperatorValue;
    std::string state = "Ready";
    if (codeType == 63) {
        state = f.origFound ? "[RDTI" + Last6(f.blockText) + "]" : "[ROM MODE]";
    } else if (codeType == 67) {
        state = "[RDTF" + Last6(f.blockText) + "]";
    } else if (codeType == 66) {
        state = "[" + std::string(f.firmware.empty() ? "FWXXXXXX" : "") + f.firmware + "]";
        ui.info = Printf("%s\n%dMB", f.firmware.c_str(), static_cast<int>(f.capacityGb));
    }
    ui.lines.push_back(state);
    ui.lines.push_back(flashLine);
    ui.lines.push_back(
        Printf("ID:%s / CE:%d", std::string(rec.szFlashId, strnlen(rec.szFlashId, sizeof(rec.szFlashId))).c_str(),
               rec.tCeModel.byCeNum));
    if (validity == 1) {
        ui.lines.push_back("Flash ID mismatching");
        return ui;
    }
    ui.lines.push_back(Printf("%s\xA3\xBA%.2fGB", (f.paramsRead ? texts.logCap : texts.phyCap).c_str(), f.capacityGb));
    ui.lines.push_back(f.serial);
    DWORD total = 0;
    if (codeType == 66) {
        // With 3 and 2 bad blocks this line reads "3+2(0/0/0)" and the total below is 5.
        ui.lines.push_back(Printf("%u+%u(%d/%d/%d)", static_cast<unsigned>(f.rdtBad), static_cast<unsigned>(f.udpBad),
                                  0, 0, 0));
        total = f.rdtBad + f.udpBad;
    } else {
        ui.lines.push_back(Printf("%u", static_cast<unsigned>(f.origBad)));
        total = f.origBad;
    }
    ui.lines.push_back("0");                                          // LB
    ui.lines.push_back(Printf("%u", static_cast<unsigned>(total)));  // TB
    ui.lines.push_back("T:0");
    ui.lines.push_back("");
    return ui;
}

void ApplyDiskUiInfo(ui::CProgressEdit& tile, const CDiskUiInfo& info, int validity, int codeType, bool usbCfgDel,
                     const CTileLineTexts& texts) {
    // A line that was not built reads as empty. The static string keeps the returned reference
    // valid after the call.
    const auto line = [&](std::size_t n) -> const std::string& {
        static const std::string kEmpty;
        return n >= 1 && n <= info.lines.size() ? info.lines[n - 1] : kEmpty;
    };
    tile.m_nProgressTarget = static_cast<std::uint32_t>(info.progressStart);
    tile.m_nProgressMax = static_cast<std::uint32_t>(info.progressRange);
    tile.m_nProgress = static_cast<std::uint32_t>(info.progressValue);
    if (validity >= 2) {
        // Only status and step change for a failed drive; its tile keeps the other texts it had.
        if (!line(1).empty()) tile.m_strStatus = texts.status + ":" + line(1);
        if (!line(2).empty()) tile.m_strStep = line(2);
    } else {
        if (!line(1).empty()) tile.m_strStatus = texts.status + ":" + line(1);
        tile.m_strFlash = "Flash:" + line(2);
        tile.m_strFlashId = line(3);
        tile.m_strSerialNo.clear();
        if (validity == 1) {
            tile.m_strStep = line(4);
        } else {
            tile.m_strCapacity = line(4);
            if (!line(5).empty()) {
                tile.m_strSerialNo = texts.serialNo + ":" + line(5);
                // The flash ID gives way to the serial number, so a tile shows one or the other.
                tile.m_strFlashId.clear();
            }
            tile.m_strBadBlock = (codeType == 66 ? "RB(P/E/R):" : "OB:") + line(6);
            tile.m_strTotalBad = "TB:" + line(8) + "(LB:" + line(7) + ")";
            tile.m_strTCount = line(9);
            tile.m_strStep.clear();
            tile.m_strResult.clear();
            if (usbCfgDel) tile.m_strFooter = info.usbText;
        }
    }
    tile.m_strMpTime.clear();
    tile.m_nColorIndex = 11;  // the custom colour
    tile.m_crCustom = validity != 0 ? RGB(255, 0, 0) : RGB(220, 220, 220);
    tile.m_bRepaint = 1;
    // The texts are stored even without a window; only the repaint needs one.
    if (tile.m_hWnd) tile.Invalidate();
}

}  // namespace uimain
