/*
 * Decides whether an attached drive may be listed by the station and fills its record on the way.
 * CheckDiskValidity and SsdCheckDiskValidity are the two entry points: each makes a command object
 * for the configured chip range, opens the drive, checks its firmware texts, gets scan firmware
 * running where the drive is still in its boot code, reads the flash IDs, and then calls the
 * locate and report callbacks. The command object stays in the record after the drive is closed.
 * The scan image is the main state shared between drives, kept behind a mutex.
 */
#include "drivewatch/DriveCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "common/PublicFun.h"
#include "common/FileOp/FileOp.h"
#include "deviceio/BasicCMD.h"
#include "deviceio/FennCMD.h"
#include "deviceio/LorbCMD.h"
#include "deviceio/Stm32CMD.h"
#include "deviceio/TarqCMD.h"
#include "deviceio/USBCMD.h"
#include "deviceio/XarnCMD.h"
#include "drivewatch/ChipType.h"
#include "drivewatch/ProjectTable.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/logsink.h"
#include "platform/path.h"

namespace drivewatch {
namespace {

constexpr DWORD kIdentifyLen = 512;
constexpr DWORD kRetryPauseMs = 2000;
// 1 MiB (1,048,576 bytes). A larger file is refused as a whole, not cut.
constexpr std::size_t kMaxImageBytes = 1u << 20;

std::string TextAt(const BYTE* block, std::size_t at, std::size_t max = 40) {
    const char* p = reinterpret_cast<const char*>(block + at);
    // The text ends at the first NUL or after max bytes, so a field that fills its space needs no
    // terminator. With the default of 40, the texts at offsets 0 and 40 cannot run into each
    // other.
    return std::string(p, strnlen(p, max));
}

bool Contains(const std::string& s, const char* what) {
    return s.find(what) != std::string::npos;
}

void Log(const CheckContext& ctx, const char* function, const std::string& line, bool error = false) {
    if (ctx.log) ctx.log(function, line, error);
}

bool HasLetter(const _STR_DISK_INFO& rec) {
    // The cast matters: an unset letter is the byte 0xFF, negative where char is signed, and
    // isalpha is undefined for such values.
    return std::isalpha(static_cast<unsigned char>(rec.diskLetters[0])) != 0;
}

// The host file of a flash description: the file itself, or, when it ships
// packed (the same name with ".dat"), its text copy in the temporary tool
// folder.
std::string FlashDescription(const std::string& stationPath) {
    const std::string host = plat::ToHostPath(stationPath);
    if (PublicW32::IsFileExist(host)) return host;
    const std::size_t dot = stationPath.find_last_of('.');
    // Only the extension changes: "\public\Conf\flash.ini" is looked for as
    // "\public\Conf\flash.dat". When that fails too, the path of the absent file is returned, so
    // callers get a path in any case.
    if (dot == std::string::npos) return host;
    std::string copy;
    if (!MapDatToTempTxt(plat::ToolRoot() + stationPath.substr(0, dot) + ".dat", copy)) return host;
    return plat::ToHostPath(copy);
}

}  // namespace

// Makes and initialises the command object for a chip range; the caller owns the result. The
// protocol matters to the SSD family only, and value goes into the init block of each family but
// the bridge, which gets a fixed 1, and the test board, which has no such field.
CBasicCMD* CreateCmd(BYTE protocol, int low, int high, const char* letters, int value) {
    // Besides codes outside 1 to 78 and inverted ranges, a range wholly within 1 to 5 is refused:
    // 3 to 5 gives null, while 3 to 7 goes on to the family lookup.
    if (low <= 0 || high >= 79 || high < low || (low >= 1 && high <= 5)) return nullptr;
    const std::string name = letters != nullptr ? letters : "";
    const auto lock = static_cast<DWORD>(value);
    CBasicCMD* cmd = nullptr;
    int ok = 0;
    switch (ChipFamilyOf(low, high)) {
        case ChipFamily::U2: {
            _STR_USBCMD_INIT b{1, 0x10000, lock, name};
            cmd = new CUSBCMD();
            ok = cmd->Init(&b);
            break;
        }
        case ChipFamily::Emmc: {
            _STR_USB_CMD_INIT b{0x10000, lock, name};
            cmd = new CXarnCMD();
            ok = cmd->Init(&b);
            break;
        }
        case ChipFamily::U3:
        case ChipFamily::U3ByBus: {
            _STR_USB_CMD_INIT b{0x40000, lock, name};
            cmd = new CLorbCMD();
            ok = cmd->Init(&b);
            break;
        }
        case ChipFamily::UsbBridge: {
            _STR_USB_CMD_INIT b{0x40000, 1, name};
            cmd = new CFennCMD();
            ok = cmd->Init(&b);
            break;
        }
        case ChipFamily::TestBoard: {
            _STR_STM32_INIT b;
            b.strName = name;
            cmd = new CStm32CMD();
            ok = cmd->Init(&b);
            break;
        }
        case ChipFamily::Ssd: {
            // Protocol 1-4 picks device-I/O type 0-3; anything else (0 "try all") type 0.
            const BYTE bus = protocol >= 1 && protocol <= 4 ? protocol : 1;
            _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(bus, name.c_str(), lock);
            cmd = new CTarqCMD();
            ok = cmd->Init(&b);
            break;
        }
        case ChipFamily::None:
            return nullptr;
    }
    // Only the answer 1 counts as success. The object is deleted here, so a caller gets either an
    // initialised object or null, never one to clean up after a failure.
    if (ok != 1) {
        delete cmd;
        return nullptr;
    }
    return cmd;
}

// Finds the project code by comparing the start of both firmware texts with the prefixes of the
// table. The first matching row wins, so a prefix that begins with another row's prefix has to
// stand before it. A failed identify and an unknown text both give kNoProject.
int GetProjectType(CBasicCMD& cmd, const CheckContext& ctx) {
    BYTE id[kIdentifyLen] = {};
    if (!cmd.IdentifyDevice(id, kIdentifyLen)) {
        Log(ctx, "GetProjectType", "Send Get Project Cmd Fail!");
        return kNoProject;
    }
    const std::string c1 = TextAt(id, 40), c2 = TextAt(id, 0);
    Log(ctx, "GetProjectType", "Read Project strCore1FWVer:" + c1);
    Log(ctx, "GetProjectType", "Read Project strCore2FWVer:" + c2);
    if (!c1.empty() || !c2.empty()) {
        for (const ProjectRow& row : kProjectTable) {
            const std::size_t n = std::strlen(row.prefix);
            if (c1.compare(0, n, row.prefix) == 0 || c2.compare(0, n, row.prefix) == 0) {
                Log(ctx, "GetProjectType", std::string("Find Project is:") + row.prefix);
                return row.code;
            }
        }
    }
    Log(ctx, "GetProjectType", "Not Find Project Item!");
    return kNoProject;
}

// Reads one 32-bit eFuse word with a vendor command. Project 17 differs in both the request and
// the reply: it sets byte 1 of the block and finds its word at offset 4, where the others find it
// at 74 to 77. On failure word keeps its old value.
bool ReadEfuse(int project, CBasicCMD& cmd, std::uint32_t& word) {
    BYTE block[32] = {};
    block[0] = 0xC5;
    block[1] = project == 17 ? 1 : 0;
    LeStore32(block, 4, 1);
    BYTE reply[512] = {};
    if (!cmd.ExecVendorCmd(block, reply, sizeof reply)) return false;
    word = LeLoad32(reply, project == 17 ? 4 : 74);
    return true;
}

// Tells whether a drive of this project may be worked on under the configured range. Most of the
// rules compare numbers alone; for the projects in efuseProject the answer also hangs on marks in
// the eFuse word, so the drive must be open and able to answer.
bool IsAllowedMp(int project, CBasicCMD& cmd, int low, int high, const CheckContext& ctx) {
    // Project 20 follows the rules of 18 from here on.
    const int p = project == 20 ? 18 : project;
    if (low == 43 && high == 44) return true;
    const bool efuseProject = (p >= 17 && p <= 20) || (p >= 28 && p <= 30) || p == 38 || p == 41;
    if (!efuseProject) {
        // Both ends are excluded: the range 22 to 26 takes projects 23, 24 and 25. No whole number
        // lies between 77 and 78, hence that range has a line of its own below.
        if (low < p && p < high) return true;
        if (low == 55 && high == 57) return p == 53;
        return low == 77 && high == 78;
    }
    std::uint32_t word = 0;
    // Without the word none of the rules below can be judged, so a failed read refuses the drive.
    if (!ReadEfuse(project, cmd, word)) return false;
    char line[32];
    std::snprintf(line, sizeof line, "get Efuse 0x%x", word);
    Log(ctx, "IsAllowedMp", line);
    // The marks sit at the two ends of the word: 0x12345678 gives lowByte 0x78 and topByte 0x12.
    const auto lowByte = static_cast<std::uint8_t>(word & 0xFF);
    const auto topByte = static_cast<std::uint8_t>(word >> 24);
    const bool finalTest = lowByte == kEfuseFullMark && topByte != kEfuseExcludedTop;
    auto range = [&](int a, int b) { return low == a && high == b; };
    // For these projects 27 to 31 and 22 to 26 exclude each other, as one wants the variant mark
    // absent and the other wants it present. Every other range needs the final-test mark.
    if (p == 17 || p == 18) {
        if (range(27, 31)) return lowByte != kEfuseVariantMark;
        if (range(22, 26)) return lowByte == kEfuseVariantMark;
        return finalTest;
    }
    if (range(16, 21) && p == 19) return finalTest;
    if (range(22, 26) && p == 19) return lowByte == kEfuseVariantMark;
    if (range(27, 31) && p == 30) return lowByte != kEfuseVariantMark;
    if (range(37, 39) && p == 38) return finalTest;
    if (range(40, 42) && p == 41) return finalTest;
    return false;
}

// Derives the code type from marks in the two firmware texts. A failed identify gives 0, while
// texts without a known mark keep prev, so the caller can tell neither case from a real change by
// the return value alone.
std::int32_t GetCodeType(CBasicCMD& cmd, int low, int high, std::int32_t prev) {
    BYTE id[kIdentifyLen] = {};
    if (!cmd.IdentifyDevice(id, kIdentifyLen)) return 0;
    const std::string v1 = TextAt(id, 0), v2 = TextAt(id, 40);
    auto has = [&](const char* k) { return Contains(v1, k) || Contains(v2, k); };
    if (IsSsdFamily(low, high)) {
        // The order matters: "RDTCODE" contains "CODE", so testing the shorter mark first would
        // report RDT firmware as normal firmware. The other families likewise test RDT before
        // CODE.
        if (has("BOOT")) return DISK_CODE_ROM;
        if (has("RDTCODE")) return DISK_CODE_RDT;
        if (has("CODE")) return DISK_CODE_NORMAL;
    } else {
        if (has("RDT")) return DISK_CODE_USB_RDT;
        if (has("CODE")) return DISK_CODE_USB_NORMAL;
    }
    return prev;
}

// Reads the RDT result from the drive's extended status. The answers are 1 to 4 by the two bytes
// after the marker, and 255 when the read fails, the marker is absent or a byte has another value.
// Only state 3 also stores a detail byte, in the last place of rdtInfo.
int GetRdtState(CBasicCMD& cmd, _STR_DISK_INFO& rec) {
    BYTE st[512] = {};
    if (!cmd.ReadExtStatus(st, sizeof st)) return 255;
    std::size_t at = 0;
    // The marker may start at any of the bytes 0 to 9, and the fields are counted from it: found
    // at 2, the two state bytes are st[6] and st[7] and the detail byte is st[8].
    for (std::size_t i = 0; i < 10; ++i) {
        if (LeLoad32(st, i) == 0x55555555u) {
            at = i;
            break;
        }
    }
    const BYTE* m = st + at;
    // When the loop found nothing, at is still 0, so the marker has to be tested once more.
    if (LeLoad32(m, 0) != 0x55555555u) return 255;
    if (m[4] == 0) return 1;
    if (m[4] != 1) return 255;
    if (m[5] == 0) return 4;
    if (m[5] == 0x55) {
        rec.rdtInfo[sizeof rec.rdtInfo - 1] = m[6];
        return 3;
    }
    return m[5] == 0xAA ? 2 : 255;
}

// Writes the ID as text into entry and tells whether the drive's flash is usable: the ID must be
// named in the flash description and equal the reference. The first listed ID becomes the
// reference when that is empty. The entry is filled even when the answer is false, and it must
// have room for DISK_INFO_ID_LEN bytes.
bool ToStrID(const BYTE id[6], char* entry, const std::string& iniHostPath, std::string& reference,
             const CheckContext& ctx) {
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", id[0], id[1], id[2], id[3], id[4], id[5]);
    // The bytes 01 02 0A FF 00 10 become "01020AFF0010" with its NUL, 13 bytes; the last 4 of the
    // 17 stay 0xFF.
    std::memset(entry, 0xFF, DISK_INFO_ID_LEN);
    std::memcpy(entry, text, sizeof text);
    std::vector<std::string> sections;
    CIniFile(iniHostPath).GetSectionNames(sections);
    // The ID is printed in capitals, so the section names are raised to match. The ID may stand
    // anywhere in a name, which lets a section carry more text around it.
    const bool listed = std::any_of(sections.begin(), sections.end(), [&](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
        return Contains(s, text);
    });
    if (!listed) {
        Log(ctx, "ToStrID", std::string("In Flash.ini Cant find Flash ID:") + text, true);
        return false;
    }
    if (reference.empty()) {
        reference = text;
        return true;
    }
    return reference == text;
}

// Applies the station's option bits to an SSD. Each bit can only refuse, apart from the two
// highest, which exempt a whole bus from the checks.
bool PassesOptionChecks(int optionFlags, bool usbBus, bool hasLetter, const std::string& fw1, const std::string& fw2,
                        WORD word80) {
    // Unsigned, so that bit 31 can be tested like the others.
    const auto flags = static_cast<std::uint32_t>(optionFlags);
    // Bit 30 exempts drives on USB, bit 31 those on any other bus.
    if ((usbBus && (flags & (1u << 30))) || (!usbBus && (flags & (1u << 31)))) return true;
    const bool g0 = Contains(fw1, "G0") || Contains(fw2, "G0");
    if ((flags & (1u << 4)) && !g0) return false;
    // Both top bits of the word are needed: 0xC123 passes, 0x8000 does not. The rule concerns only
    // G0 drives that are not on USB.
    if ((flags & (1u << 2)) && g0 && !usbBus && (word80 & 0xC000) != 0xC000) return false;
    if ((flags & 1u) && !usbBus) return false;
    if ((flags & 2u) && hasLetter) return false;
    return true;
}

namespace {
std::mutex g_imageMutex;
std::vector<BYTE> g_image;  // guarded by g_imageMutex
}  // namespace

// Returns a copy of the scan image, read from disk on the first success and kept afterwards. The
// kept image is not tied to its path: until ResetScanImage empties it, later calls get the same
// bytes whatever path they give. A failed load is not remembered, so the next call tries the file
// again.
std::vector<BYTE> ScanImage(const std::string& hostPath) {
    std::lock_guard<std::mutex> lk(g_imageMutex);
    if (!g_image.empty()) return g_image;
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::streamoff>(in.tellg());
    if (size <= 0 || static_cast<std::uint64_t>(size) > kMaxImageBytes) return {};
    in.seekg(0);
    std::vector<BYTE> image(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(image.data()), size)) return {};
    // Fills up to whole 512-byte sectors, the unit in which transfers are counted: 1000 bytes
    // become 1024.
    image.resize((image.size() + 511) / 512 * 512, 0);
    g_image = image;
    return image;
}

void ResetScanImage() {
    std::lock_guard<std::mutex> lk(g_imageMutex);
    g_image.clear();
}

namespace {

// Fills the first six bytes of a buffer request: the address, then the length in sectors, rounded
// up. A length of 61440 bytes is written as 120.
void PutAddress(BYTE* req, DWORD address, DWORD bytes) {
    LeStore32(req, 0, address);
    LeStore16(req, 4, static_cast<WORD>((bytes + 511) / 512));
}

// Tests the controller's RAM by writing four patterns over the ranges and reading them back. This
// overwrites the RAM that DownloadSsd later fills, so it has to run before the download. One
// complete pass without a fault is enough; after a fault the next of three attempts starts again
// with the first pattern.
bool RamTest(int low, int high, CBasicCMD& cmd) {
    struct Range {
        DWORD first, end;
    };
    std::vector<Range> ranges;
    if (low >= 58 && high <= 69)
        ranges = {{0x3E0000, 0x458000}, {0x460000, 0x488000}};
    else if (low >= 70 && high <= 71)
        ranges = {{0x3D8000, 0x408000}, {0x410000, 0x470000}, {0x498000, 0x4B0000}};
    else
        ranges = {{0x3D8000, 0x408000}, {0x410000, 0x470000}, {0x498000, 0x4C0000}};
    constexpr DWORD kChunk = 61440;
    const std::uint32_t patterns[] = {0x55AA55AAu, 0xAA55AA55u, 0x00FF00FFu, 0xFF00FF00u};
    std::vector<BYTE> out(kChunk), back(kChunk);
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool ok = true;
        for (std::uint32_t pattern : patterns) {
            for (std::size_t i = 0; i + 4 <= kChunk; i += 4) LeStore32(out.data(), i, pattern);
            for (const Range& r : ranges) {
                for (DWORD at = r.first; ok && at < r.end; at += kChunk) {
                    // The last piece of a range may be shorter: 0x460000 to 0x488000 is 163840
                    // bytes, sent as 61440, 61440 and 40960.
                    const DWORD len = std::min(kChunk, r.end - at);
                    BYTE req[8] = {};
                    PutAddress(req, at, len);
                    ok = cmd.WriteBuffer(req, out.data(), len) != 0;
                    plat::Clock().Sleep(10);
                    // Skips the read after a failed write, so an old content of back cannot pass
                    // for an answer.
                    ok = ok && cmd.ReadBuffer(req, back.data(), len) != 0 &&
                         std::memcmp(out.data(), back.data(), len) == 0;
                }
                if (!ok) break;
            }
            if (!ok) break;
        }
        if (ok) return true;
    }
    return false;
}

// Writes the image into controller RAM and reads each piece back before sending the next. The
// first failure or difference ends it; the caller then reopens the drive and starts again from
// offset 0.
bool DownloadSsd(int low, int high, CBasicCMD& cmd, const std::vector<BYTE>& image) {
    const DWORD base = low >= 58 && high <= 69 ? 0x3E0000 : 0x430000;
    constexpr DWORD kChunk = 0x8000;
    std::vector<BYTE> chunk(kChunk), back(kChunk);
    for (DWORD off = 0; off < image.size(); off += kChunk) {
        // An image of 70144 bytes goes out as 32768, 32768 and 4608 bytes. ScanImage has filled it
        // up to whole sectors, so the sector count of the last piece is exact.
        const DWORD len = std::min<DWORD>(kChunk, static_cast<DWORD>(image.size()) - off);
        std::memcpy(chunk.data(), image.data() + off, len);
        BYTE req[8] = {};
        PutAddress(req, base + off, len);
        if (!cmd.WriteBuffer(req, chunk.data(), len) || !cmd.ReadBuffer(req, back.data(), len) ||
            std::memcmp(chunk.data(), back.data(), len) != 0)
            return false;
    }
    return true;
}

// Starts the downloaded image with one sector of parameters. DownloadSsd must have succeeded
// before, as nothing here tells the drive's firmware what the RAM holds.
bool StartSsd(CBasicCMD& cmd, const std::vector<BYTE>& image) {
    BYTE block[512] = {};
    block[12] = 1;
    // The image bytes 1 to 3 form a big-endian count: 00 12 34 gives 0x1234, and twice that,
    // 0x2468, is stored at offset 16.
    const DWORD words = image.size() >= 4 ? (DWORD{image[1]} << 16 | DWORD{image[2]} << 8 | image[3]) : 0;
    LeStore32(block, 16, 2 * words);
    LeStore32(block, 24, 3);
    // The last word is the XOR of the 127 before it, so the XOR over all 128 words is 0. It has to
    // be computed after the fields above are set.
    std::uint32_t x = 0;
    for (std::size_t i = 0; i < 127; ++i) x ^= LeLoad32(block, i * 4);
    LeStore32(block, 508, x);
    // The unset fields of the request stay 0.
    BYTE req[8] = {};
    LeStore16(req, 4, 1);
    return cmd.WriteBufferEx(req, block, sizeof block) != 0;
}

// The flash-ID scan image of a USB family (under the tool root's parent),
// empty for a range without one.
std::string UsbScanImagePath(int low, int high) {
    switch (ChipFamilyOf(low, high)) {
        case ChipFamily::U2:
            // Only ranges within 11 to 15 have an image here; for the others LoadScan refuses a
            // drive in boot code.
            return low >= 11 && high <= 15 ? "\\..\\Public\\FWCode\\u2\\ReadIdScan.bin" : std::string();
        case ChipFamily::Emmc: return "\\..\\Public\\FWCode\\emmc\\ReadIdScan.bin";
        case ChipFamily::U3:
        case ChipFamily::U3ByBus: return "\\..\\Public\\FWCode\\u3\\ReadIdScan.bin";
        default: return std::string();
    }
}

constexpr DWORD kUsbRamBase = 0x20000000;

// Sends the whole image in one write, with a request laid out as the family wants it. Unlike the
// SSD download there is no read-back; whether it worked shows when the started code is identified.
// At the largest image size the sector count is 2048, well within 16 bits.
bool DownloadUsb(int low, int high, CBasicCMD& cmd, std::vector<BYTE>& image) {
    const auto sectors = static_cast<WORD>((image.size() + 511) / 512);
    const auto len = static_cast<DWORD>(image.size());
    BYTE req[12] = {};
    switch (ChipFamilyOf(low, high)) {
        case ChipFamily::U2:
            LeStore32(req, 0, 0);
            LeStore16(req, 4, sectors);
            break;
        case ChipFamily::Emmc: LeStore32(req, 0, kUsbRamBase); break;
        case ChipFamily::U3:
        case ChipFamily::U3ByBus:
            LeStore32(req, 0, 0);
            LeStore32(req, 4, kUsbRamBase);
            LeStore16(req, 8, sectors);
            break;
        default: return false;
    }
    return cmd.WriteBuffer(req, image.data(), len) != 0;
}

// Starts the image DownloadUsb has sent. Bytes 4 to 7 of the request hold the start address: 0 for
// U2, the RAM base for U3, and for Emmc the second word of the downloaded image, read back from
// the drive.
bool StartUsb(int low, int high, CBasicCMD& cmd) {
    BYTE req[8] = {};
    LeStore32(req, 0, 1);
    switch (ChipFamilyOf(low, high)) {
        case ChipFamily::U2: break;
        case ChipFamily::Emmc: {
            // The reader says where the image starts.
            BYTE at[8] = {};
            LeStore32(at, 0, kUsbRamBase + 4);
            BYTE reply[512] = {};
            if (!cmd.ReadBuffer(at, reply, sizeof reply)) return false;
            LeStore32(req, 4, LeLoad32(reply, 0));
            break;
        }
        case ChipFamily::U3:
        case ChipFamily::U3ByBus: LeStore32(req, 4, kUsbRamBase); break;
        default: return false;
    }
    return cmd.WriteBufferEx(req, nullptr, 0) != 0;
}

// Waits two seconds and then opens the drive afresh. The retry loops ignore the result, so a
// failed reopen shows up as the failure of their next command and uses up another try.
bool Reopen(CBasicCMD& cmd, int disk) {
    plat::Clock().Sleep(kRetryPauseMs);
    cmd.CloseDevice();
    return cmd.OpenDevice(disk, "", 1) != 0;
}

}  // namespace

// Gets the drive out of its boot code by downloading and starting scan firmware. A drive whose
// texts hold no "BOOT" is left as it runs and counts as success. Success otherwise means that the
// drive, identified again after the start, calls itself "SCAN". SSDs must first pass the option
// checks, whether or not they are in boot code.
bool LoadScan(_STR_DISK_INFO& rec, CBasicCMD*& cmdRef, const CheckContext& ctx) {
    CBasicCMD& cmd = *cmdRef;
    BYTE id[kIdentifyLen] = {};
    if (!cmd.IdentifyDevice(id, kIdentifyLen)) return false;
    const std::string v1 = TextAt(id, 0), v2 = TextAt(id, 40);
    const bool ssd = IsSsdFamily(ctx.low, ctx.high);
    if (ssd && !PassesOptionChecks(ctx.optionFlags, ctx.usbBus, ctx.hasLetter, v1, v2, LeLoad16(id, 80)))
        return false;
    if (!Contains(v1, "BOOT") && !Contains(v2, "BOOT")) return true;
    if (!ssd) {
        const std::string path = UsbScanImagePath(ctx.low, ctx.high);
        if (path.empty()) return false;
        std::vector<BYTE> image = ScanImage(plat::ToHostPath(path));
        if (image.empty()) return false;
        // Up to three downloads with up to three starts each, nine starts at most. A start that is
        // answered without "SCAN" is simply repeated; only a failed command costs a reopen.
        for (int download = 0; download < 3; ++download) {
            if (!DownloadUsb(ctx.low, ctx.high, cmd, image)) {
                Reopen(cmd, rec.diskPhyNo);
                continue;
            }
            for (int start = 0; start < 3; ++start) {
                BYTE after[kIdentifyLen] = {};
                if (!StartUsb(ctx.low, ctx.high, cmd) || !cmd.IdentifyDevice(after, kIdentifyLen)) {
                    Reopen(cmd, rec.diskPhyNo);
                    continue;
                }
                if (Contains(TextAt(after, 0), "SCAN") || Contains(TextAt(after, 40), "SCAN")) return true;
            }
        }
        return false;
    }
    // A failed RAM test does not end the attempt: it is noted in the record, the drive is reopened
    // and the download still tried.
    if (!RamTest(ctx.low, ctx.high, cmd)) {
        cmd.CloseDevice();
        rec.rdtScanCode = 0;
        if (!cmd.OpenDevice(rec.diskPhyNo, "", 1)) return false;
    }
    const std::vector<BYTE> image = ScanImage(plat::ToHostPath("\\Public\\FWCode\\SSD\\ReadIdScan.bin"));
    if (image.empty()) return false;
    for (int download = 0; download < 3; ++download) {
        if (!DownloadSsd(ctx.low, ctx.high, cmd, image)) {
            Reopen(cmd, rec.diskPhyNo);
            continue;
        }
        for (int start = 0; start < 3; ++start) {
            BYTE after[kIdentifyLen] = {};
            if (!StartSsd(cmd, image) || !cmd.IdentifyDevice(after, kIdentifyLen)) {
                Reopen(cmd, rec.diskPhyNo);
                continue;
            }
            if (Contains(TextAt(after, 0), "SCAN") || Contains(TextAt(after, 40), "SCAN")) return true;
        }
    }
    return false;
}

namespace {

// One ID a CE over channel 0: U2 keeps the first listed ID as the reference
// for all CEs, U3 judges each CE alone.
bool ChannelZeroIds(_STR_DISK_INFO& rec, CBasicCMD& cmd, const CheckContext& ctx, bool u3) {
    std::memset(rec.chMap, DISK_INFO_ABSENT, sizeof rec.chMap);
    std::memset(rec.ceMap, DISK_INFO_ABSENT, sizeof rec.ceMap);
    const std::string ini =
        u3 ? FlashDescription("\\public\\Conf\\flash.ini") : FlashDescription("\\..\\U2\\Flash.ini");
    std::string reference;
    bool any = false;
    for (BYTE ce = 0; ce < 8; ++ce) {
        // The second byte selects the CE. Eight are asked for, so the places 8 to 15 of ceMap stay
        // absent.
        BYTE sel[4] = {0xFF, ce, 0xFF, 0xFF};
        BYTE reply[17];
        std::memset(reply, 0, sizeof reply);
        reply[0] = 0xFF;
        if (!cmd.ReadFwInfo(sel, reply, sizeof reply)) return false;
        // On U3 a nonzero byte 7 ends the whole reading, not only that of this CE.
        if (u3 && reply[7] != 0) return false;
        const bool listed = ToStrID(reply, rec.flashId[0][ce], ini, reference, ctx);
        rec.ceMap[0][ce] = listed ? 0 : DISK_INFO_ABSENT;
        any = any || listed;
        // Emptying the reference makes the next listed ID a new one, so U3 CEs may differ. On U2
        // it stays, and a listed ID that differs from the first marks its CE absent.
        if (u3 && listed) reference.clear();
    }
    // One listed CE makes the channel present. With none the answer is still true: the drive is
    // kept, with all its CEs marked absent.
    if (any) rec.chMap[0] = 0;
    return true;
}

}  // namespace

// Fills flashId, chMap and ceMap in the way of the chip family. Emmc only marks everything absent
// and U3ByBus leaves the record as it is, both without asking the drive. The SSD case leaves the
// switch and reads all its IDs with one command. False means the drive could not be read, not that
// its flash is unknown.
bool GetDiskModel(_STR_DISK_INFO& rec, CBasicCMD& cmd, const CheckContext& ctx) {
    switch (ChipFamilyOf(ctx.low, ctx.high)) {
        case ChipFamily::U2: return ChannelZeroIds(rec, cmd, ctx, false);
        case ChipFamily::U3: return ChannelZeroIds(rec, cmd, ctx, true);
        case ChipFamily::Emmc:
            std::memset(rec.chMap, DISK_INFO_ABSENT, sizeof rec.chMap);
            std::memset(rec.ceMap, DISK_INFO_ABSENT, sizeof rec.ceMap);
            return true;
        case ChipFamily::U3ByBus: return true;
        case ChipFamily::UsbBridge:
        case ChipFamily::TestBoard: {
            const std::string l(1, HasLetter(rec) ? rec.diskLetters[0] : ' ');
            Log(ctx, "GetHaskDiskStructInfo", l + ":Read FlashID Start!");
            BYTE sel[4] = {0xFF, 0, 0xFF, 0xFF};
            BYTE reply[512] = {};
            // The bridge's command set answers the 17-byte ID record (its
            // reply has no room for more); the test board a whole sector.
            const DWORD want = ChipFamilyOf(ctx.low, ctx.high) == ChipFamily::UsbBridge ? 17 : sizeof reply;
            if (!cmd.ReadFwInfo(sel, reply, want)) {
                Log(ctx, "GetHaskDiskStructInfo", "Read FlashID Fail!");
                return false;
            }
            Log(ctx, "GetHaskDiskStructInfo", "Read FlashID End!");
            std::string reference;
            const bool listed =
                ToStrID(reply, rec.flashId[0][0], FlashDescription("\\public\\Conf\\flash.ini"), reference, ctx);
            // The entry can be printed as a string because ToStrID ends the 12 digits with a NUL
            // even for an unlisted ID.
            Log(ctx, "GetHaskDiskStructInfo", std::string("Flash ID:") + rec.flashId[0][0]);
            rec.ceMap[0][0] = listed ? 0 : DISK_INFO_ABSENT;
            rec.chMap[0] = listed ? 0 : DISK_INFO_ABSENT;
            return true;
        }
        case ChipFamily::Ssd: break;
        case ChipFamily::None: return false;
    }
    // LoadScan takes a reference to a pointer, so a named one is needed. For a drive already out
    // of boot code the call repeats no more than the identify and the option checks.
    CBasicCMD* self = &cmd;
    if (!LoadScan(rec, self, ctx)) return false;
    BYTE sel[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    BYTE reply[136];
    std::memset(reply, 0xFF, sizeof reply);
    if (!cmd.ReadFwInfo(sel, reply, sizeof reply)) return false;
    const std::string ini = FlashDescription("\\public\\Conf\\flash.ini");
    std::string reference;
    for (std::size_t ch = 0; ch < 4; ++ch) rec.chMap[ch] = DISK_INFO_ABSENT;
    // The reply holds 16 places of 8 bytes, four CEs to a channel, with the ID in the first six: k
    // = 6 is channel 1, CE 2, at byte 48. All share one reference, so a CE with a different ID is
    // marked absent.
    for (std::size_t k = 0; k < 16; ++k) {
        const std::size_t ch = k / 4, ce = k % 4;
        const bool listed = ToStrID(reply + 8 * k, rec.flashId[ch][ce], ini, reference, ctx);
        rec.ceMap[ch][ce] = listed ? 0 : DISK_INFO_ABSENT;
        if (listed) rec.chMap[ch] = 0;
    }
    std::memcpy(rec.flashIdTail, reply + 128, 6);
    rec.flashIdTail[6] = 0;
    return true;
}

// Calls the plug-in's function for one disk. An absent plug-in answers 0, which the SSD check
// takes as nothing to object to; one that is present but not accepted or not loadable answers 1
// and so drops the drive.
int CallQuenridFunc(int diskNumber, const std::string& toolRoot) {
    // Through the station's library rule, so that the one plug-in folder
    // serves this caller's spelling and the bridge step's alike.
    const std::string path = plat::LibraryHostPath(toolRoot + "\\VEZI\\DLL\\Quenrid.dll");
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    // Only a regular file is accepted, owned by the running user or root and not writable for
    // group or others. As lstat does not follow links, a symbolic link fails the first test.
    if (!S_ISREG(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return 1;
    using Func = int (*)(int);
    static std::mutex lock;
    static std::string loadedPath;
    static Func func = nullptr;
    {
        std::lock_guard<std::mutex> lk(lock);
        // A changed path loads the new library. The old function and path are replaced only after
        // both load steps have worked or the lookup has run.
        if (func == nullptr || loadedPath != path) {
            HMODULE lib = plat::LoadLibrary(path);
            if (lib == nullptr) return 1;
            func = reinterpret_cast<Func>(plat::GetProcAddress(lib, "QuenridFunc"));
            if (func == nullptr) {
                plat::FreeLibrary(lib);
                return 1;
            }
            loadedPath = path;  // the library stays loaded
        }
    }
    return func(diskNumber);
}

// The full check of an SSD. True means that the drive was handed to report, which also happens
// without a port when the scan firmware cannot be loaded or an RDT scan is already running. On
// most failures the command object stays in the record for its owner to delete.
bool SsdCheckDiskValidity(_STR_DISK_INFO& rec, const CheckContext& ctx) {
    const int d = rec.diskPhyNo;
    auto make = [&](BYTE protocol) { return CreateCmd(protocol, ctx.low, ctx.high, rec.diskLetters, 0); };
    // Swaps the command object for one of another protocol. The old one is closed and deleted
    // first and the pointer overwritten at once, with null if none can be made.
    auto replace = [&](BYTE protocol) {
        if (rec.pCmd != nullptr) rec.pCmd->CloseDevice();
        delete rec.pCmd;
        rec.pCmd = make(protocol);
        return rec.pCmd != nullptr;
    };
    CBasicCMD* cmd = make(ctx.protocol);
    if (cmd == nullptr) {
        Log(ctx, "SSDCheckDiskValidity", std::string("return FALSE NULL == pCmd diskPhyNo:") + std::to_string(d));
        return false;
    }
    // Asked while the new object is not yet in the record, so a dropped drive can be deleted here
    // without leaving a pointer behind. The answer counts as 0 when the option is off or no
    // callback is set.
    if (int const bridge = ctx.usbCfgDel && ctx.quenrid ? ctx.quenrid(d) : 0; bridge != 0) {
        // The drive never reaches a tile, so the log is where the operator
        // learns why it is not listed; a drive behind no bridge chip at all
        // is dropped the same way.
        std::string const line = "disk " + std::to_string(d) +
                                 " dropped: [UI] IS_USB_CFG_DEL is set and no bridge chip in front of it was made ready"
                                 " (answer " + std::to_string(bridge) + "); a drive behind no bridge chip is dropped too";
        Log(ctx, "SSDCheckDiskValidity", line, true);
        plat::WriteLogLine("Tessoly: " + line);
        delete cmd;
        return false;
    }
    rec.pCmd = cmd;
    rec.hWnd = ctx.hWnd;
    if (!rec.pCmd->OpenDevice(d, "", 1)) {
        Log(ctx, "SSDCheckDiskValidity", std::string("return FALSE OpenDevice Fail PhyDiskNo:") + std::to_string(d));
        return false;
    }
    auto vendor = [&] {
        auto* tarq = dynamic_cast<CTarqCMD*>(rec.pCmd);
        return tarq != nullptr && tarq->EnterVendorMode();
    };
    if (!vendor()) {
        rec.pCmd->CloseDevice();
        // A fixed protocol gets no second try. Only 0 goes on to protocols 1 to 4, each with a new
        // object, until one both opens and enters vendor mode.
        if (ctx.protocol != 0) return false;
        bool entered = false;
        for (BYTE attempt = 1; attempt <= 4 && !entered; ++attempt) {
            if (!replace(attempt)) return false;
            entered = rec.pCmd->OpenDevice(d, "", 1) && vendor();
            if (!entered) rec.pCmd->CloseDevice();
        }
        if (!entered) return false;
    }
    const bool letter = HasLetter(rec);
    // A drive with a volume letter is reopened with 0 as the last argument, and the retries below
    // keep to the same choice.
    if (letter) {
        rec.pCmd->CloseDevice();
        if (!rec.pCmd->OpenDevice(d, "", 0)) return false;
    }
    BYTE id[kIdentifyLen] = {};
    bool identified = rec.pCmd->IdentifyDevice(id, kIdentifyLen) != 0;
    // Here the protocols are walked even if the station fixed one, and a failed open ends the
    // check instead of moving on to the next.
    for (BYTE attempt = 1; attempt <= 4 && !identified; ++attempt) {
        if (!replace(attempt)) return false;
        if (!rec.pCmd->OpenDevice(d, "", letter ? 0 : 1)) return false;
        identified = rec.pCmd->IdentifyDevice(id, kIdentifyLen) != 0;
    }
    if (!identified) return false;
    const std::string v1 = TextAt(id, 0), v2 = TextAt(id, 40);
    auto anyHas = [&](const char* k) { return Contains(v1, k) || Contains(v2, k); };
    // An mcuName that is not among those below sets no condition on the firmware texts.
    bool modelOk = true;
    if (ctx.mcuName == "VaqPellHC") modelOk = anyHas("Tarq") || anyHas("Pell") || anyHas("Vosk");
    else if (ctx.mcuName == "VaqPellHP") modelOk = anyHas("VaqRuvo");
    else if (ctx.mcuName == "VaqMirnHP" || ctx.mcuName == "VaqMirnHQ") modelOk = anyHas("VaqMirn");
    if (!modelOk) {
        if (ctx.notice) ctx.notice("MCU type not support!");
        return false;
    }
    rec.codeType = GetCodeType(*rec.pCmd, ctx.low, ctx.high, rec.codeType);
    rec.rdtState = 0;
    // Without scan firmware no flash IDs can be read, yet the drive is still reported, so it shows
    // up with the code type and RAM test result found so far.
    if (!LoadScan(rec, rec.pCmd, ctx)) {
        rec.pCmd->CloseDevice();
        Log(ctx, "SSDCheckDiskValidity", std::string("return FALSE LoadScan Fail diskPhyNo:") + std::to_string(d));
        if (ctx.report) ctx.report(rec);
        return true;
    }
    BYTE again[kIdentifyLen] = {};
    // Identified again because LoadScan may have put other firmware in charge since the first
    // answer.
    if (!rec.pCmd->IdentifyDevice(again, kIdentifyLen)) return false;
    if ((ctx.mcuName == "VaqMirnHP" || ctx.mcuName == "VaqMirnHQ") &&
        !Contains(TextAt(again, 84, 8), ctx.mcuName.c_str())) {
        if (ctx.notice) ctx.notice("MCU type not support!");
        return false;
    }
    if ((Contains(TextAt(again, 0), "RDT_SCAN") || Contains(TextAt(again, 40), "RDT_SCAN")) &&
        rec.pCmd->IsRdtScanCode()) {
        // A drive seen running the RDT scan for the first time is reported as it is, without IDs
        // or a port. One the station accepted before goes on through the normal steps.
        if (!ctx.acceptedBefore) {
            rec.pCmd->CloseDevice();
            rec.rdtScanCode = 1;
            if (ctx.report) ctx.report(rec);
            return true;
        }
        // The station's own doing: the drive is located and reported as before.
        Log(ctx, "SSDCheckDiskValidity",
            "diskPhyNo:" + std::to_string(d) + " runs the RDT-scan code the station started on it; tested as before");
    }
    if (!GetDiskModel(rec, *rec.pCmd, ctx)) {
        rec.pCmd->CloseDevice();
        Log(ctx, "SSDCheckDiskValidity", std::string("return FALSE GetDiskModel Fail diskPhyNo:") + std::to_string(d));
        return false;
    }
    const char l = letter ? rec.diskLetters[0] : ' ';
    Log(ctx, "SSDCheckDiskValidity", std::string(1, l) + ":Locate start");
    // Runs while the drive is still open. The callback's result is judged by diskPortNo alone;
    // without a callback the port stays as it came in.
    if (ctx.locate) ctx.locate(rec);
    Log(ctx, "SSDCheckDiskValidity", std::string(1, l) + ":Locate End");
    rec.pCmd->CloseDevice();
    if (rec.diskPortNo == DISK_INFO_NOT_LOCATED) {
        Log(ctx, "SSDCheckDiskValidity", "Locate Fail!");
        Log(ctx, "SSDCheckDiskValidity", std::string("return FALSE pDiskInfo->diskPortNo == 0xFF diskPhyNo:") + std::to_string(d));
        return false;
    }
    if (ctx.report) ctx.report(rec);
    return true;
}

// The check for the families other than SSD. Unlike the SSD check it returns true only for a drive
// that has been located. The command object goes into the record at once, and later failures close
// the drive but leave the object there for its owner.
bool CheckDiskValidity(_STR_DISK_INFO& rec, const CheckContext& ctx) {
    const int d = rec.diskPhyNo;
    const bool letter = HasLetter(rec);
    const ChipFamily family = ChipFamilyOf(ctx.low, ctx.high);
    // These two families are opened through the volume letter where there is one, and by disk
    // number otherwise.
    const bool byLetter = family == ChipFamily::UsbBridge || family == ChipFamily::TestBoard;
    rec.pCmd = CreateCmd(ctx.protocol, ctx.low, ctx.high, rec.diskLetters, 0);
    if (rec.pCmd == nullptr) {
        Log(ctx, "CheckDiskValidity", "return FALSE NULL == pCmd diskPhyNo:" + std::to_string(d));
        return false;
    }
    rec.hWnd = ctx.hWnd;
    CBasicCMD& cmd = *rec.pCmd;
    if (byLetter && letter) {
        if (!cmd.OpenLogDevice(rec.diskLetters[0], "", 1)) {
            Log(ctx, "CheckDiskValidity", std::string("return FALSE OpenDevice Fail LogDiskNo:") + rec.diskLetters[0]);
            return false;
        }
    } else if (!cmd.OpenDevice(d, "", 1)) {
        Log(ctx, "CheckDiskValidity", "return FALSE OpenDevice Fail PhyDiskNo:" + std::to_string(d));
        return false;
    }
    if (byLetter) {
        BYTE block[120] = {};
        LeStore32(block, 0, 6);
        BYTE reply[512] = {};
        cmd.ExecVendorCmd(block, reply, sizeof reply);  // wakes the bridge; its answer says nothing
    }
    // For this range the bus decides alone: project, code type, scan firmware and flash IDs are
    // all skipped.
    const bool byBus = ctx.low == 77 && ctx.high == 78;
    int project = kNoProject;
    if (!byBus) {
        if (letter) Log(ctx, "CheckDiskValidity", "GetProjectType Start!");
        project = GetProjectType(cmd, ctx);
        if (letter) Log(ctx, "CheckDiskValidity", "GetProjectType End!");
    }
    if (!IsAllowedMp(project, cmd, ctx.low, ctx.high, ctx)) {
        cmd.CloseDevice();
        Log(ctx, "CheckDiskValidity", letter ? std::string("return FALSE IsAllowedMp Fail")
                                             : std::to_string(d) + ":return FALSE IsAllowedMp Fail PhyDiskNo");
        return false;
    }
    if (byBus && !ctx.usbBus) {
        cmd.CloseDevice();
        return false;
    }
    if (!byBus) {
        rec.codeType = GetCodeType(cmd, ctx.low, ctx.high, rec.codeType);
        if (rec.codeType == DISK_CODE_USB_RDT) {
            const int state = GetRdtState(cmd, rec);
            // An unreadable RDT state is stored as 0, the same as for a drive that does not run
            // RDT code.
            rec.rdtState = state == 255 ? 0 : state;
        } else {
            rec.rdtState = 0;
        }
        if (!LoadScan(rec, rec.pCmd, ctx)) {
            cmd.CloseDevice();
            Log(ctx, "CheckDiskValidity", "return FALSE LoadScan Fail diskPhyNo:" + std::to_string(d));
            return false;
        }
        if (!GetDiskModel(rec, cmd, ctx)) {
            cmd.CloseDevice();
            Log(ctx, "CheckDiskValidity", "return FALSE GetDiskModel Fail diskPhyNo:" + std::to_string(d));
            return false;
        }
    }
    // In this mode the drive must name its port itself. Only U2 and the U3 families have a command
    // for it, so a drive of another family is refused here.
    if (ctx.locateMode == 2) {
        BYTE block[32] = {};
        BYTE reply[512] = {};
        bool sent = false;
        if (family == ChipFamily::U2 || family == ChipFamily::U3 || family == ChipFamily::U3ByBus) {
            block[0] = family == ChipFamily::U2 ? 0xC2 : 0xF4;
            block[14] = 0x0F;
            sent = true;
            if (!cmd.ExecVendorCmd(block, reply, sizeof reply)) {
                cmd.CloseDevice();
                Log(ctx, "CheckDiskValidity", "return FALSE Read HubNum Fail diskPhyNo:" + std::to_string(d));
                return false;
            }
        }
        // A reply of nothing but zeros counts as no answer. A port number of 0 in byte 4 is
        // therefore taken only if some other byte is set.
        if (!sent || std::all_of(std::begin(reply), std::end(reply), [](BYTE b) { return b == 0; })) {
            cmd.CloseDevice();
            return false;
        }
        // Stored before locate is called, so the record it receives already holds the number.
        rec.reportedPortNo = reply[4];
    }
    const char l = letter ? rec.diskLetters[0] : ' ';
    Log(ctx, "CheckDiskValidity", std::string(1, l) + ":Locate start");
    if (ctx.locate) ctx.locate(rec);
    Log(ctx, "CheckDiskValidity", std::string(1, l) + ":Locate End");
    // Closed before the port is judged, so that neither outcome leaves the drive open and report
    // gets a record whose drive is closed.
    cmd.CloseDevice();
    if (rec.diskPortNo == DISK_INFO_NOT_LOCATED) {
        Log(ctx, "CheckDiskValidity", "Locate Fail!");
        Log(ctx, "CheckDiskValidity", "return FALSE pDiskInfo->diskPortNo == 0xFF diskPhyNo:" + std::to_string(d));
        return false;
    }
    if (ctx.report) ctx.report(rec);
    return true;
}

}  // namespace drivewatch
