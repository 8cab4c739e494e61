/*
 * Writes the table requests of a build to log files: one CSV line for each request, and the data
 * of each request as binary files. OutputTabInfoCsv prints only the fields and never follows
 * pData, while OutputAlgTabBin reads the data and so passes each request through Dumpable first.
 * WriteFile creates folders on demand and shares its record of them through a set that lives for
 * one dump.
 */
#include "boot/TabDump.h"

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "boot/BootCheck.h"
#include "common/FileOp/FileOp.h"

namespace {

// The CSV header as the station has always written it: code-page-936 bytes.
constexpr unsigned char kCsvHeader[] = {
    0xB1, 0xED, 0xB8, 0xF1, 0xC0, 0xE0, 0xD0, 0xCD, 0x2C, 0x42, 0x4F, 0x4F, 0x54, 0xD0, 0xF2, 0xBA,
    0xC5, 0x2C, 0xB1, 0xED, 0xB8, 0xF1, 0xB9, 0xB2, 0xB7, 0xD6, 0xB6, 0xE0, 0xC9, 0xD9, 0xB6, 0xCE,
    0x2C, 0xB6, 0xCE, 0xBA, 0xC5, 0x2C, 0xCA, 0xFD, 0xBE, 0xDD, 0xB3, 0xA4, 0xB6, 0xC8, 0x2C, 0x44,
    0x4D, 0x41, 0xB3, 0xA4, 0xB6, 0xC8, 0x2C, 0x45, 0x43, 0x43, 0xC4, 0xA3, 0xCA, 0xBD, 0x2C, 0xCC,
    0xF8, 0xC1, 0xD0, 0x2C, 0x52, 0x61, 0x6E, 0x64, 0x6F, 0x6D, 0x69, 0x7A, 0x65, 0x2C, 0x43, 0x48,
    0x2C, 0x43, 0x45, 0x2C, 0x4C, 0x55, 0x4E, 0x2C, 0x50, 0x4C, 0x4E, 0x2C, 0x42, 0x4C, 0x4B, 0x2C,
    0x50, 0x41, 0x47, 0x45, 0x2C, 0x43, 0x4F, 0x4C, 0x0D, 0x0A,
};

std::string LogDir(const std::string& portLogName) {
    return PublicW32::GetModulePath() + "\\UI_3\\log\\" + portLogName;
}

// Decides whether r.dwLen bytes can be read from r.pData. extent tells how many bytes lie from the
// pointer to the end of its buffer: a request of 16384 bytes with 8192 behind it is logged and
// skipped. Without an extent function only a null pointer or zero length is refused, so the caller
// must then vouch for the lengths.
bool Dumpable(const _STR_TAB_ADDR_INFO& r, const TAB_DATA_EXTENT& extent, const char* where) {
    const std::string what = "kind " + std::to_string(r.dwTabKind) + " request at row " + std::to_string(r.dwRow);
    if (r.pData == nullptr || r.dwLen == 0) {
        boot::LogRefusal(where, what + " has no data; skipped");
        return false;
    }
    if (!extent) return true;
    const std::optional<std::size_t> behind = extent(r.pData);
    if (!behind) {
        boot::LogRefusal(where, what + " points into none of its builder's buffers; skipped");
        return false;
    }
    if (*behind < r.dwLen) {
        boot::LogRefusal(where, what + " is " + std::to_string(r.dwLen) + " bytes long, but only " +
                                    std::to_string(*behind) + " lie behind its data; skipped");
        return false;
    }
    return true;
}

// made: the folders made for the dump so far; each is made once, not once
// per table page.
void WriteFile(const std::string& path, const std::vector<BYTE>& data, std::set<std::string>& made) {
    std::string parent = PublicW32::GetParentPath(path);
    if (!made.contains(parent)) {
        if (!PublicW32::CreateMultiDir(parent)) return;
        made.insert(std::move(parent));
    }
    PublicW32::SaveBuffToFile(path.c_str(), data.data(), data.size(), true);
}

}  // namespace

// Several code kinds share a name, and a kind without one gives an empty string rather than null,
// which keeps the result fit for %s. The CSV prints the number beside it, so kind 10 appears as
// ":10" and kinds 2 and 4 can still be told apart.
const char* TabKindName(DWORD kind) {
    switch (kind) {
        case 0: return "bootIndex";
        case 1: return "bootTab";
        case 2: case 4: case 5: case 6: return "G3_CODE";
        case 3: case 7: case 8: case 9: return "G0_CODE";
        case 11: return "CsTab";
        case 12: return "WearTab";
        case 13: return "BitmapTab";
        case 14: return "CsIndexTab";
        case 15: return "WearIndexTab";
        case 16: return "TableZoneWearTab";
        case 17: return "TableZoneCtrTab";
        case 18: return "DataZoneCtrTab";
        case 19: return "IndexTab";
        case 20: return "SuperIndexTab";
        case 101: return "RDTCfg";
        case 140: return "High_Tab";
        default: return "";
    }
}

// Takes the maps by value because the second list is appended to the first; the copied requests
// still share their data pointers. The lines follow the order of the maps, first list before
// second, and the text is saved in one call at the end.
void OutputTabInfoCsv(const std::string& portLogName, std::vector<TAB_MAP> first, std::vector<TAB_MAP> second) {
    first.insert(first.end(), second.begin(), second.end());
    const std::string dir = LogDir(portLogName);
    const std::string path = dir + "\\tabInfo.csv";
    if (!PublicW32::CreateMultiDir(dir)) return;
    // The header array has no terminating zero, so its length has to be passed along.
    std::string text(reinterpret_cast<const char*>(kCsvHeader), sizeof kCsvHeader);
    for (const TAB_MAP& map : first) {
        for (const _STR_TAB_ADDR_INFO& r : map) {
            char line[256];
            // The fields must stay in the column order of kCsvHeader; adding or moving one means
            // changing both. The row printed is dwRowAgain, the same field that names the files of
            // OutputAlgTabBin, so a line can be matched to its file.
            std::snprintf(line, sizeof line,
                          "%s:%u,0x%03x,0x%02x,0x%02x,0x%05x,0x%04x,0x%02x,0x%02x,0x%02x,"
                          "0x%02x,0x%02x,0x%02x,0x%02x,0x%04x,0x%05x,0x%05x\r\n",
                          TabKindName(r.dwTabKind), r.dwTabKind, r.dwBlkOrPoint, r.wPieceCnt, r.wPieceNo, r.dwLen,
                          r.wDmaLen, r.byEccMode, r.dwBadColMode, r.dwRandomize, r.byCh, r.byCe, r.byLun, r.byPlane,
                          r.dwBlock, r.dwRowAgain, r.dwColumn);
            text += line;
        }
    }
    PublicW32::SaveBuffToFile(path.c_str(), text.data(), text.size(), false);
}

// Saves every dumpable request under tabInfo, and writes kinds 0, 1 and 2 a second time under a
// name built from the kind or piece number. A request that cannot be dumped is left out and the
// others go on.
void OutputAlgTabBin(const std::string& portLogName, std::vector<TAB_MAP> maps, const TAB_DATA_EXTENT& extent) {
    const std::string dir = LogDir(portLogName);
    std::set<std::string> made;
    // Each request's data is a page buffer of its own, hundreds of them, that
    // the kernel has not read yet; on a virtualized host its first read of
    // each such page costs many times what copying it here does, so every
    // file goes out of one buffer.
    std::vector<BYTE> data;
    for (const TAB_MAP& map : maps) {
        for (const _STR_TAB_ADDR_INFO& r : map) {
            if (!Dumpable(r, extent, "OutputAlgTabBin")) continue;
            // Must come after Dumpable, since it reads dwLen bytes from pData. The vector keeps
            // its capacity between requests, so it allocates again only for a longer one.
            data.assign(r.pData, r.pData + r.dwLen);
            char name[128];
            // The row keeps the names of one LUN apart: channel 0, CE 1, LUN 0 and row 0x1A40 give
            // algTab_ch0_ce1_lun0_00001A40.bin.
            std::snprintf(name, sizeof name, "\\tabInfo\\algTab_ch%d_ce%d_lun%d_%08X.bin", r.byCh, r.byCe, r.byLun,
                          r.dwRowAgain);
            WriteFile(dir + name, data, made);
            if (r.dwTabKind == 0 || r.dwTabKind == 1) {
                // This name carries the kind but no row, so all requests of one kind on the same
                // channel, CE and LUN share one path.
                std::snprintf(name, sizeof name, "\\CodeInfo\\algTab_ch%d_ce%d_lun%d_codetype%u.bin", r.byCh, r.byCe,
                              r.byLun, r.dwTabKind);
                WriteFile(dir + name, data, made);
            }
            if (r.dwTabKind == 2) {
                // Named by piece number instead of row, so the pieces of the code item can be put
                // in order by file name.
                std::snprintf(name, sizeof name, "\\CodeBuf\\algTab_ch%d_ce%d_lun%d_seg%d.bin", r.byCh, r.byCe,
                              r.byLun, r.wPieceNo);
                WriteFile(dir + name, data, made);
            }
        }
    }
}
