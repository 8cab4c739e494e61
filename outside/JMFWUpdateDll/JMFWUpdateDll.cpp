// Our bridge-chip firmware-update library, on a simulated chip: the handle a
// caller passes is the descriptor of the chip's file (the node the station
// gives a simulated drive's bridge), and every call reads the chip from it,
// acts and writes it back under the file's lock. A handle that is no chip
// file (a real device node, a closed descriptor) fails every call: this
// library speaks to no real bridge. Functions the station never calls
// answer with the neutral failure 0.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "outside/JMFWUpdateDll/BridgeChipState.h"
#include "outside/JMFWUpdateDll/JMFWUpdateDll.h"

// C linkage keeps the names unmangled so a loader can find them by the plain name, and default
// visibility exports them even when the build hides symbols.
#define JMFW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using bridgesim::CBridgeChipState;
using jmfw::Handle;

// A chip file is a few hundred bytes; anything far larger is no chip.
constexpr off_t kMaxChipFile = 1 << 20;

// Reads with pread from offset 0, so neither the caller's file position nor an earlier call
// affects what is read. The regular-file test turns away device nodes and pipes before a read is
// tried. If the file ends sooner than fstat said, the text is cut to what arrived.
bool ReadAll(int fd, std::string& text) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxChipFile) return false;
    text.assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        // A signal may interrupt the read before data arrives; that is no error, and the same
        // piece is asked for again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return true;
}

// The file is emptied first, since a new text shorter than the old one would otherwise leave the
// old tail behind. The loop continues after partial writes.
bool WriteAll(int fd, const std::string& text) {
    if (::ftruncate(fd, 0) != 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Holds an exclusive flock for one scope. The lock is advisory and belongs to the open file
// description: it holds off others who also take it through their own open, but not a duplicate of
// the same descriptor.
class CChipLock {
public:
    explicit CChipLock(int fd) : m_fd(fd) {
        // Tries again only when a signal broke the wait; another error leaves m_held false, which
        // the user must check through Held.
        while ((m_held = ::flock(fd, LOCK_EX) == 0) == false && errno == EINTR) {
        }
    }
    // Only unlocks; the descriptor stays open because the caller owns it.
    ~CChipLock() {
        if (m_held) ::flock(m_fd, LOCK_UN);
    }
    CChipLock(const CChipLock&) = delete;
    CChipLock& operator=(const CChipLock&) = delete;
    bool Held() const { return m_held; }

private:
    int m_fd;
    bool m_held = false;
};

// One call on the chip: counts it, answers an armed fault, or runs op on the
// chip; the chip is written back either way.
int OnChip(Handle h, const char* function, const std::function<int(CBridgeChipState&)>& op) {
    if (h < 0) return 0;
    // Taken before the read and held until after the write, so two callers cannot both start from
    // the same old state and lose one of the changes.
    CChipLock lock(h);
    if (!lock.Held()) return 0;
    std::string text, why;
    CBridgeChipState chip;
    // A file that does not parse is left exactly as it is, without even a count.
    if (!ReadAll(h, text) || !bridgesim::ParseChipState(text, chip, why)) return 0;
    // Counted before the fault check and before op, so failed calls count too and op sees a number
    // that includes the present call.
    ++chip.calls[function];
    int result = 0;
    auto fault = chip.faults.find(function);
    if (fault != chip.faults.end() && fault->second.count != 0) {
        result = fault->second.result;
        // The result was copied before the entry can be erased. With a count of 2, the first call
        // leaves 1, the second reaches 0 and removes the entry, and the third runs op. A count of
        // -1 is never lowered, so it stays armed.
        if (fault->second.count > 0 && --fault->second.count == 0) chip.faults.erase(fault);
    } else {
        // The chip is written back even when op returns 0, so an op must make its checks before it
        // changes a field, or work on a copy.
        result = op(chip);
    }
    // If the change could not be stored the call counts as failed, although op may already have
    // filled the caller's buffers.
    if (!WriteAll(h, bridgesim::FormatChipState(chip))) return 0;
    return result;
}

// A text the caller passed in a 260-byte buffer: NUL-ended inside it,
// printable ASCII, at most max characters. The chip refuses anything else.
bool TakeText(const char* buffer, std::size_t max, std::string& out) {
    // An empty text is accepted, and out is set only on success. Refusing control characters also
    // keeps line breaks out of the chip file, where one would split a value into two lines.
    if (buffer == nullptr) return false;
    const std::size_t n = ::strnlen(buffer, jmfw::kTextBuffer);
    // strnlen returns the full 260 when it finds no NUL, so the first test catches an unterminated
    // buffer.
    if (n >= static_cast<std::size_t>(jmfw::kTextBuffer) || n > max) return false;
    // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where
    // it is unsigned they fail the second.
    for (std::size_t i = 0; i < n; ++i)
        if (buffer[i] < 0x20 || buffer[i] > 0x7E) return false;
    out.assign(buffer, n);
    return true;
}

// An empty value is reported as failure and leaves the buffer alone. Otherwise the copy includes
// the NUL, so 259 characters fill the 260 bytes exactly.
int PutText(const std::string& value, char* buffer) {
    if (buffer == nullptr || value.empty() || value.size() >= static_cast<std::size_t>(jmfw::kTextBuffer)) return 0;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return 1;
}

// One to four hexadecimal digits, "0x" before them or not.
bool IsHexId(std::string v) {
    // v is a copy, so removing the prefix does not change the text that gets stored. "0x12AB" is
    // checked as "12AB"; a bare "0x" keeps its x and fails the digit test.
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.erase(0, 2);
    if (v.empty() || v.size() > 4) return false;
    for (char c : v)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The boot image at path fits the chip: its first line is the header of the
// chip's tag. The version it brings, when the header names one, into version.
bool ImageFits(const CBridgeChipState& chip, const char* pathBuffer, std::string& version) {
    std::string path;
    const std::string tag = bridgesim::BootTagOf(chip.chipType);
    // A chip type without a tag must stop here: its expected header would be "BRIDGE-BOOT " with
    // nothing after it, which a header line lacking a tag would match.
    if (tag.empty() || !TakeText(pathBuffer, bridgesim::kMaxValue, path) || path.empty()) return false;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string magic, imageTag;
    // Words are split at any run of blanks and joined again with one, so extra spacing does not
    // matter. "BRIDGE-BOOT 578 1.2" gives version "1.2"; without a third word, version keeps the
    // empty string its callers pass in.
    words >> magic >> imageTag >> version;
    return magic + " " + imageTag == bridgesim::BootImageHeader(tag);
}

// Shared body of the setters that store one text; the member pointer says which field. Capturing
// by reference works because OnChip runs the lambda before it returns.
int SetText(Handle h, const char* function, const char* buffer, std::size_t max, std::string CBridgeChipState::*field,
            bool hexId = false) {
    return OnChip(h, function, [&](CBridgeChipState& c) {
        std::string v;
        // max counts characters without the NUL. The text is stored as given, with its "0x" if it
        // had one.
        if (!TakeText(buffer, max, v) || (hexId && !IsHexId(v))) return 0;
        c.*field = v;
        return 1;
    });
}

}  // namespace

// Fails when the chip holds no version, because PutText refuses an empty value. After an erase and
// a reset it answers "internal".
JMFW_EXPORT int JM_GetFWVersion(Handle h, char* buffer) {
    return OnChip(h, "JM_GetFWVersion", [&](CBridgeChipState& c) { return PutText(c.fwVersion, buffer); });
}

JMFW_EXPORT int JM_GetRunningCodeMode(Handle h, std::uint32_t* mode) {
    return OnChip(h, "JM_GetRunningCodeMode", [&](CBridgeChipState& c) {
        if (mode == nullptr) return 0;
        *mode = c.codeMode;
        return 1;
    });
}

JMFW_EXPORT int JM_GetChipTypeName(Handle h, char* buffer) {
    return OnChip(h, "JM_GetChipTypeName", [&](CBridgeChipState& c) { return PutText(c.chipType, buffer); });
}

// Only compares the image with the chip type. Unlike programming, it does not ask for code mode 1
// and changes nothing but the call count.
JMFW_EXPORT int JM_CheckLoadBinFileMatch(Handle h, char* path) {
    return OnChip(h, "JM_CheckLoadBinFileMatch", [&](CBridgeChipState& c) {
        std::string version;
        return ImageFits(c, path, version) ? 1 : 0;
    });
}

// Ends the sequence of JM_SerialFlashEraseHANDLE, JM_ChipReset and this call: the erase marks the
// flash, the reset turns that into code mode 1, and programming brings the chip back to mode 2.
JMFW_EXPORT int JM_FWUpdateProgramming_Vendor(Handle h, char* path) {
    return OnChip(h, "JM_FWUpdateProgramming_Vendor", [&](CBridgeChipState& c) {
        std::string version;
        // The boot loader takes an image only while it waits for one.
        if (c.codeMode != 1 || !ImageFits(c, path, version)) return 0;
        // ImageFits has already checked that path is not null and ends inside its buffer.
        const std::string p(path);
        // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
        // kept.
        c.bootImage = p.substr(p.find_last_of('/') + 1);
        // An image without a version in its header leaves the former one, which is "internal"
        // after an erase and reset.
        if (!version.empty()) c.fwVersion = version;
        c.codeMode = 2;
        // Without this the next JM_ChipReset would send the chip back to its loader.
        c.erased = false;
        return 1;
    });
}

// Mind the argument order: t4 comes before t3 and f4 before f3a. Each text is stored only when its
// flag is non-zero, and the timer only with fTimer.
JMFW_EXPORT int JM_UpdateEEPROM_Vendor(Handle h, char* t1, char* t2, char* t4, char* t3, char* t5, char* t6, char* t7,
                                       std::uint32_t timer, int f1, int f2, int f4, int f3a, int f5, int f67a, int f3b,
                                       int f67b, int fTimer) {
    return OnChip(h, "JM_UpdateEEPROM_Vendor", [&](CBridgeChipState& c) {
        // Pairs each flag with its text, length limit and field. The ids are limited to 6
        // characters here but not checked as hexadecimal, as JM_SetVID and JM_SetPID do.
        const struct {
            int flag;
            const char* text;
            std::size_t max;
            std::string CBridgeChipState::*field;
        } texts[] = {{f1, t1, 6, &CBridgeChipState::vid},       {f2, t2, 6, &CBridgeChipState::pid},
                     {f3a, t3, 32, &CBridgeChipState::sn},      {f4, t4, 60, &CBridgeChipState::manuf},
                     {f5, t5, 60, &CBridgeChipState::prod},     {f67a, t6, 8, &CBridgeChipState::hdd1},
                     {f67b, t7, 16, &CBridgeChipState::hdd2}};
        // Changes go into a copy, so one refused text leaves the whole identity as it was; OnChip
        // would otherwise save the fields already changed.
        CBridgeChipState next = c;
        for (const auto& t : texts) {
            // A text that is not selected is not looked at, so its pointer may be null.
            if (t.flag == 0) continue;
            std::string v;
            if (!TakeText(t.text, t.max, v)) return 0;
            next.*(t.field) = v;
        }
        if (fTimer != 0) next.standby = timer;
        next.eepromFlags.clear();
        // One digit a flag, in the order of the parameters: with only f1 and fTimer set the result
        // is "100000001". f3b is recorded here and selects no text.
        for (int f : {f1, f2, f4, f3a, f5, f67a, f3b, f67b, fTimer}) next.eepromFlags += f != 0 ? '1' : '0';
        c = next;
        return 1;
    });
}

// Six characters leave room for "0x" and four digits.
JMFW_EXPORT int JM_SetVID(Handle h, char* text) { return SetText(h, "JM_SetVID", text, 6, &CBridgeChipState::vid, true); }
JMFW_EXPORT int JM_SetPID(Handle h, char* text) { return SetText(h, "JM_SetPID", text, 6, &CBridgeChipState::pid, true); }
JMFW_EXPORT int JM_SetManufactureString(Handle h, char* text) {
    return SetText(h, "JM_SetManufactureString", text, 60, &CBridgeChipState::manuf);
}
JMFW_EXPORT int JM_SetProductString(Handle h, char* text) {
    return SetText(h, "JM_SetProductString", text, 60, &CBridgeChipState::prod);
}
JMFW_EXPORT int JM_SetSN(Handle h, char* text) { return SetText(h, "JM_SetSN", text, 32, &CBridgeChipState::sn); }

// Both texts are checked before either is stored, so the pair changes together or not at all.
JMFW_EXPORT int JM_SetHDDString(Handle h, char* first, char* second) {
    return OnChip(h, "JM_SetHDDString", [&](CBridgeChipState& c) {
        std::string a, b;
        if (!TakeText(first, 8, a) || !TakeText(second, 16, b)) return 0;
        c.hdd1 = a;
        c.hdd2 = b;
        return 1;
    });
}

JMFW_EXPORT int JM_SetStdbyTimer(Handle h, std::uint32_t value) {
    return OnChip(h, "JM_SetStdbyTimer", [&](CBridgeChipState& c) {
        c.standby = value;
        return 1;
    });
}

// Fills bytes 1 and 2 and leaves byte 0 untouched, so the buffer needs at least three bytes. The
// middle argument has no effect.
JMFW_EXPORT int JM_ReadSecurityStatus(Handle h, int, unsigned char* status) {
    return OnChip(h, "JM_ReadSecurityStatus", [&](CBridgeChipState& c) {
        if (status == nullptr) return 0;
        status[1] = c.security1;
        status[2] = c.security2;
        return 1;
    });
}

// The record must be exactly 8 bytes long, but only its first byte counts: zero stores 0, another
// value stores 1.
JMFW_EXPORT int JM_SecurityEncryptionDiskControl(Handle h, unsigned char* record, int length) {
    return OnChip(h, "JM_SecurityEncryptionDiskControl", [&](CBridgeChipState& c) {
        if (record == nullptr || length != 8) return 0;
        c.encryption = record[0] != 0 ? 1 : 0;
        return 1;
    });
}

// Returns only success, not a size. It still goes through OnChip, so the call is counted and an
// armed fault can make it fail.
JMFW_EXPORT int JM_GetDiskUsableCapacity_OS(Handle h) {
    return OnChip(h, "JM_GetDiskUsableCapacity_OS", [](CBridgeChipState&) { return 1; });
}

JMFW_EXPORT int JM_GetVCDCapacity(Handle h, unsigned char* buffer, int length, std::uint32_t* returned) {
    return OnChip(h, "JM_GetVCDCapacity", [&](CBridgeChipState& c) {
        if (buffer == nullptr || length < 4) return 0;
        // Lowest byte first, whatever the byte order of the machine: 2048 (0x800) becomes 00 08 00
        // 00.
        for (int i = 0; i < 4; ++i) buffer[i] = static_cast<unsigned char>(c.vcdSectors >> (8 * i));
        if (returned != nullptr) *returned = 4;
        return 1;
    });
}

JMFW_EXPORT int JM_DiskPartition(Handle h, int, std::uint64_t first, std::uint64_t second, std::uint64_t vcd, int,
                                 int count) {
    return OnChip(h, "JM_DiskPartition", [&](CBridgeChipState& c) {
        // partCount is unsigned, so a negative count would be stored as a huge number.
        if (count < 0) return 0;
        c.partFirst = first;
        c.partSecond = second;
        c.partVcd = vcd;
        c.partCount = static_cast<std::uint32_t>(count);
        return 1;
    });
}

// Changes the two sizes only; partVcd and partCount keep what JM_DiskPartition stored.
JMFW_EXPORT int JM_SetModifyPartition(Handle h, int, std::uint64_t first, std::uint64_t second) {
    return OnChip(h, "JM_SetModifyPartition", [&](CBridgeChipState& c) {
        c.partFirst = first;
        c.partSecond = second;
        return 1;
    });
}

JMFW_EXPORT int JM_ActiveFirmware(Handle h) {
    return OnChip(h, "JM_ActiveFirmware", [](CBridgeChipState& c) {
        // OnChip has already counted this call. With activateAfter 3, calls one and two return 0
        // and the third switches the mode. The count lives in the chip file, so it goes on after
        // the library is unloaded, and calls answered by a fault are part of it.
        if (c.activateAfter == 0 || c.calls["JM_ActiveFirmware"] < c.activateAfter) return 0;
        c.codeMode = 2;
        return 1;
    });
}

// A chip that is not erased goes through a reset unchanged. The erased mark stays set here, so
// further resets give the same result until an image is programmed.
JMFW_EXPORT int JM_ChipReset(Handle h) {
    return OnChip(h, "JM_ChipReset", [](CBridgeChipState& c) {
        // With its serial flash erased the chip comes back in its internal
        // loader, waiting for a boot image.
        if (c.erased) {
            c.fwVersion = "internal";
            c.codeMode = 1;
        }
        return 1;
    });
}

// Clears the image name and the identity, but leaves code mode and firmware version alone: the
// running code changes only at the next JM_ChipReset. Security, encryption, partition values and
// eepromFlags also stay.
JMFW_EXPORT int JM_SerialFlashEraseHANDLE(Handle h) {
    return OnChip(h, "JM_SerialFlashEraseHANDLE", [](CBridgeChipState& c) {
        c.erased = true;
        c.bootImage.clear();
        c.pid.clear();
        c.vid.clear();
        c.manuf.clear();
        c.prod.clear();
        c.sn.clear();
        c.hdd1.clear();
        c.hdd2.clear();
        c.standby = 0;
        return 1;
    });
}

// The rest of the library's names.
#define JMFW_NEUTRAL(name) \
    JMFW_EXPORT int name(...) { return 0; }
// These never look at their arguments or open the chip state, so they are not counted under
// "calls." and a fault armed for one of them has no effect.
JMFW_NEUTRAL(JM_GetSDKVersion)
JMFW_NEUTRAL(JM_GetDeviceList)
JMFW_NEUTRAL(JM_GetHubPortIndex)
JMFW_NEUTRAL(JM_GetPIDfromOS)
JMFW_NEUTRAL(JM_GetVIDfromOS)
JMFW_NEUTRAL(JM_GetSNfromOS)
JMFW_NEUTRAL(JM_GetManuStrFromOS)
JMFW_NEUTRAL(JM_GetProdStrFromOS)
JMFW_NEUTRAL(JM_Inquiry)
JMFW_NEUTRAL(JM_GetGPIO5)
JMFW_NEUTRAL(JM_CheckChipFWVersion)
JMFW_NEUTRAL(JM_FWUpdateProgrammingNoNVRAM_Vendor)
JMFW_NEUTRAL(JM_GetEEPROMSettingfromOS)
JMFW_NEUTRAL(JM_GetHubPortInfo)
JMFW_NEUTRAL(JM_GetPIDfromNVRAM)
JMFW_NEUTRAL(JM_GetVIDfromNVRAM)
JMFW_NEUTRAL(JM_GetSNfromNVRAM)
JMFW_NEUTRAL(JM_GetManuStrFromNVRAM)
JMFW_NEUTRAL(JM_GetProdStrFromNVRAM)
JMFW_NEUTRAL(JM_GetStandbyTimerFromNVRAM)
JMFW_NEUTRAL(JM_GetStandbyTimerFromModePage)
JMFW_NEUTRAL(JM_DiskFormat)
JMFW_NEUTRAL(JM_GetDiskCapacity)
JMFW_NEUTRAL(JM_GetDiskCapacity_OS)
JMFW_NEUTRAL(JM_GetRemainDiskspace)
JMFW_NEUTRAL(JM_GetDiskPartitionSpace)
JMFW_NEUTRAL(JM_ModifyPartition)
JMFW_NEUTRAL(JM_EraseDisk)
JMFW_NEUTRAL(JM_SetPassWord)
JMFW_NEUTRAL(JM_UnlockPassword)
JMFW_NEUTRAL(JM_ChangePassword)
JMFW_NEUTRAL(JM_GetPassword)
JMFW_NEUTRAL(JM_EraseSecurityInfo)
JMFW_NEUTRAL(JM_RescanDisk)
JMFW_NEUTRAL(JM_SafeModeOff)
JMFW_NEUTRAL(JM_EraseHDDISO)
JMFW_NEUTRAL(JM_UpadteHDDISO)
JMFW_NEUTRAL(JM_GetEncryptionLBAAddr)
// A build without this one name stands for a library that lacks a function.
#ifndef JMFW_WITHOUT_ONE_NAME
JMFW_NEUTRAL(JM_GetLBAAddr)
#endif
