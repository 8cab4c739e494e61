/*
 * Runs NAND read, program and erase requests against a flash simulator library in place of
 * hardware. Opening loads the library and binds its exports; the data operations refuse to run
 * until that has happened. Each of them loads the request record, waits for the addressed CE,
 * passes data and commands through the bound function pointers and waits again where the die has
 * work to do. Callers' buffers interleave each sector with its spare bytes, while the simulator
 * takes the two apart, so writes split the buffer and reads weave it together. The lock m_use is
 * shared by data operations and held alone by open, close and Init, because they change the state
 * those operations read.
 */
#include "deviceio/SimCMD.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/logsink.h"
#include "platform/path.h"

namespace {

// NAND status of a finished operation: ready (bits 7, 6, 5) and the fail bit.
constexpr BYTE kStatusPassed = 0xE0;
constexpr BYTE kStatusFailBit = 0x01;

using SimCmdRecord::Record;

// Serialises the unloading of the simulator across every CSimCMD; it lives
// as long as the process, so no object deletes it under another.
std::mutex& UnloadLock() {
    static std::mutex lock;
    return lock;
}

void Log(const std::string& text) { plat::WriteLogLine("CSimCMD: " + text); }

// Looks an export up while its slot is empty.
template <typename Fn>
bool Resolve(HMODULE lib, Fn& slot, const char* name) {
    // A slot filled by an earlier open is kept, so a repeated open looks up just what is still
    // missing.
    if (slot == nullptr) slot = reinterpret_cast<Fn>(plat::GetProcAddress(lib, name));
    if (slot == nullptr) Log(std::string("the simulator has no export ") + name);
    return slot != nullptr;
}

_STR_SIM_ADDR AddrOf(BYTE channel, BYTE ce) { return _STR_SIM_ADDR{channel, ce, 0}; }

// Any nonzero modeFlag selects the SLC flag, which callers OR into the operation's own flag.
std::uint32_t FlagBit(const Record& rec) { return rec.modeFlag != 0 ? pindrel::kFlagSlc : 0; }

// Spare bytes that lie before a sector record's first sector in the page's
// spare area. Sector i of the page keeps its spare bytes at i x the spare
// length, so a record whose column lies in a later sector moves its spare
// bytes along with its data (a column inside the first sector, as the table
// forms' records carry, keeps them at the start).
ULONGLONG SpareSkip(const Record& rec) {
    // Column 2304 with 1024-byte sectors and 32 spare bytes lies in sector 2 and gives 2 x 32 =
    // 64. The 64-bit product cannot wrap, and a sector length of 0 gives 0 instead of a division
    // by zero.
    return rec.sectorDataLength == 0 ? 0 : ULONGLONG{rec.dataArgument / rec.sectorDataLength} * rec.spareLength;
}

// Checks the sectors of a record that is not raw against the buffer: every
// sector must start inside it and all spare bytes, from the column's sector
// on, must fit the block.
bool SectorsFit(const Record& rec, DWORD length) {
    // Distance between sector starts in the caller's buffer, where a sector's data is followed at
    // once by its spare: 1024 + 32 = 1056.
    const DWORD stride = DWORD{rec.sectorDataLength} + rec.spareLength;
    const DWORD totalSpare = DWORD{rec.spareLength} * rec.sectorCount;
    // The second test also protects the callers, which compute length - totalSpare in unsigned
    // arithmetic.
    if (SpareSkip(rec) + totalSpare > sizeof(_STR_SIM_CMD::spare) || totalSpare > length) {
        Log("spare bytes " + std::to_string(totalSpare) + " after " + std::to_string(SpareSkip(rec)) +
            " do not fit (buffer " + std::to_string(length) + ")");
        return false;
    }
    for (DWORD i = 0; i < rec.sectorCount; ++i) {
        // Only the start is tested, so the last sector may be cut short: with stride 1056 and
        // length 2000, sector 1 starts at 1056 and has 944 bytes left. Callers clamp their copies
        // for this.
        if (i * stride >= length) {
            Log("sector " + std::to_string(i) + " starts past the buffer of " + std::to_string(length));
            return false;
        }
    }
    return true;
}

}  // namespace

CSimCMD::CSimCMD(std::string basePath) : m_strBasePath(std::move(basePath)) {}

// The object owns the library handle, so destruction unloads it; CloseDevice returns early when
// nothing is loaded.
CSimCMD::~CSimCMD() { CloseDevice(); }

// ---- loading -----------------------------------------------------------------------------

bool CSimCMD::LoadSimulator() {
    // A loaded library is kept, so a changed RAM-model flag or base path takes effect after the
    // next CloseDevice.
    if (m_hSimulator != nullptr) return true;
    const std::string root = m_strBasePath.empty() ? plat::ToolRoot() : m_strBasePath;
    const std::string file =
        root + (m_nRamModel != 0 ? "\\public\\Pindrel\\RamPindrel.dll" : "\\public\\Pindrel\\Pindrel_d.dll");
    std::string why;
    m_hSimulator = plat::LoadLibrary(plat::LibraryHostPath(file), &why);
    if (m_hSimulator == nullptr) Log("cannot load " + file + ": " + why);
    return m_hSimulator != nullptr;
}

// Binds in a fixed order: the data exports, then the reference path, then FlashInit. A failure
// leaves the library loaded and the filled slots in place, so the next open carries on from the
// first empty one. The caller must hold m_use alone.
bool CSimCMD::BindSimulator() {
    HMODULE lib = m_hSimulator;
    if (!Resolve(lib, m_pSendData, "SendData") || !Resolve(lib, m_pGetData, "GetData") ||
        !Resolve(lib, m_pSendCmd, "SendCmd") || !Resolve(lib, m_pCheckRBReady, "CheckRBReady") ||
        !Resolve(lib, m_pReadInfo, "ReadInfo"))
        return false;
    // The slot doubles as the mark that the path was handed over; it stays set until CloseDevice
    // clears it, which limits the call to once per loading.
    if (m_pSetRefPath == nullptr) {
        // Left unresolved, so that a later open with a path hands it over.
        if (m_strDevicePath.empty()) {
            Log("no device path to give the simulator");
            return false;
        }
        if (!Resolve(lib, m_pSetRefPath, "SetRefPath")) return false;
        m_pSetRefPath(m_strDevicePath.c_str());
    }
    // Resolved before FlashInit runs, so that an initialised flash can be freed at close.
    if (!Resolve(lib, m_pFreeFlash, "FreeFlash")) return false;
    if (m_pFlashInit == nullptr) {
        if (!Resolve(lib, m_pFlashInit, "FlashInit")) return false;
        m_pFlashInit();
        m_bFlashInit = true;
    }
    return Resolve(lib, m_pCleanUp, "CleanUp");
}

// Tests the five pointers that the data operations call without a null check of their own; the
// other exports matter to opening and closing.
bool CSimCMD::Loaded() const {
    return m_hSimulator != nullptr && m_pSendData && m_pGetData && m_pSendCmd && m_pCheckRBReady && m_pReadInfo;
}

int CSimCMD::Open(const std::string& devicePath) {
    // Waits for running data operations to leave before the handle and pointers change;
    // LoadSimulator and BindSimulator take no lock themselves.
    std::unique_lock<std::shared_mutex> lk(m_use);
    m_strDevicePath = devicePath;
    if (!LoadSimulator()) return 0;
    return BindSimulator() ? 1 : 0;
}

int CSimCMD::OpenDevice(int /*diskNumber*/, const std::string& devicePath, int /*share*/) { return Open(devicePath); }

int CSimCMD::OpenLogDevice(int /*driveLetter*/, const std::string& devicePath, int /*share*/) {
    return Open(devicePath);
}

void CSimCMD::CloseDevice() {
    // Taken before m_use. Any code that needs both locks must keep this order, or two threads
    // could block each other.
    std::lock_guard<std::mutex> unload(UnloadLock());
    std::unique_lock<std::shared_mutex> lk(m_use);
    if (m_hSimulator == nullptr) return;
    // FreeFlash lives in the library, so it must run before FreeLibrary. The flag keeps it paired
    // with a FlashInit that really ran.
    if (m_bFlashInit && m_pFreeFlash) m_pFreeFlash();
    m_bFlashInit = false;
    plat::FreeLibrary(m_hSimulator);
    m_hSimulator = nullptr;
    // Emptied slots make Loaded() fail and make the next open resolve these exports again, which
    // also repeats SetRefPath and FlashInit.
    m_pSendData = nullptr;
    m_pGetData = nullptr;
    m_pSendCmd = nullptr;
    m_pCheckRBReady = nullptr;
    m_pReadInfo = nullptr;
    m_pSetRefPath = nullptr;
    m_pFlashInit = nullptr;
    m_pFreeFlash = nullptr;
}

// ---- simple operations -------------------------------------------------------------------

int CSimCMD::Init(void* initBlock) {
    if (initBlock == nullptr) return 0;
    std::unique_lock<std::shared_mutex> lk(m_use);
    // The first byte counts units of 512 bytes, which NewBlock turns into the raw transfer length:
    // 32 gives 16384.
    m_unitCount = *static_cast<const BYTE*>(initBlock);
    return 1;
}

int CSimCMD::IdentifyDevice(BYTE* out, DWORD length) {
    std::shared_lock<std::shared_mutex> lk(m_use);
    const DWORD n = static_cast<DWORD>(std::strlen(kIdentity));
    // The length must exceed the 10 characters of the text, so 11 is the least. No terminator is
    // written; a caller that zeroed its buffer finds one there.
    if (m_hSimulator == nullptr || out == nullptr || length <= n) return 0;
    std::memcpy(out, kIdentity, n);
    return 1;
}

int CSimCMD::GetCapacity(DWORD* value) {
    if (value) *value = 0;
    return 1;
}

// ---- data operations ---------------------------------------------------------------------

bool CSimCMD::WaitReady(_STR_SIM_ADDR addr) {
    // A CE that is already ready costs neither a sleep nor a clock reading.
    if (m_pCheckRBReady(addr)) return true;
    const std::uint64_t start = plat::NowMs();
    for (;;) {
        plat::Sleep(1);
        if (m_pCheckRBReady(addr)) return true;
        // Tested after the poll, so a CE that became ready during the last sleep still counts as
        // ready.
        if (plat::NowMs() - start >= kReadyTimeoutMs) {
            Log("channel " + std::to_string(addr.channel) + " CE " + std::to_string(addr.ce) + " not ready after " +
                std::to_string(kReadyTimeoutMs) + " ms");
            return false;
        }
    }
}

// Fills the block as a raw transfer needs it, with everything else zero. Sector reads and writes
// then replace dataLength with the sector's length and set totalSpare.
_STR_SIM_CMD CSimCMD::NewBlock(const Record& rec) const {
    _STR_SIM_CMD blk{};
    blk.length = pindrel::kSimCmdLength;
    blk.addressByte = rec.addressByte;
    blk.pageAddress = rec.pageAddress;
    blk.one = 1;
    blk.dataLength = DWORD{m_unitCount} * 512;
    return blk;
}

int CSimCMD::WriteParam(BYTE* request, BYTE* data, DWORD length) {
    std::shared_lock<std::shared_mutex> lk(m_use);
    if (!Loaded() || request == nullptr || data == nullptr || length == 0) return 0;
    const Record rec = SimCmdRecord::Load(request);
    // Sectors are packed together in this copy, which leaves the caller's buffer unchanged.
    std::vector<BYTE> copy(data, data + length);
    _STR_SIM_CMD blk = NewBlock(rec);
    DWORD count = length;
    if (rec.raw == 0) {
        if (!SectorsFit(rec, length)) return 0;
        const DWORD stride = DWORD{rec.sectorDataLength} + rec.spareLength;
        // The spare of the sectors before the column stays erased, as the
        // register holds it.
        const DWORD skip = static_cast<DWORD>(SpareSkip(rec));  // SectorsFit bounds it
        std::memset(blk.spare, 0xFF, skip);
        DWORD totalSpare = 0;
        for (DWORD i = 0; i < rec.sectorCount; ++i) {
            const DWORD pos = i * stride;
            // SectorsFit has shown that pos lies below length, so the subtraction cannot wrap; a
            // cut last sector gives fewer bytes.
            const DWORD main = std::min<DWORD>(rec.sectorDataLength, length - pos);
            std::memmove(copy.data() + i * rec.sectorDataLength, data + pos, main);
            const DWORD spareAt = pos + main;
            const DWORD spare = std::min<DWORD>(rec.spareLength, length - spareAt);
            std::memcpy(blk.spare + skip + i * rec.spareLength, data + spareAt, spare);
            totalSpare += rec.spareLength;
        }
        // Counts the skipped erased bytes as well: two sectors of 32 spare bytes from sector 2 on
        // give 64 + 64 = 128.
        blk.totalSpare = static_cast<std::uint16_t>(skip + totalSpare);
        blk.dataLength = rec.sectorDataLength;
        // Only spare bytes present in the buffer come off, not the skipped ones: two sectors of
        // 1024 + 32 leave 2112 - 64 = 2048 data bytes to send.
        count = length - totalSpare;
    }
    const _STR_SIM_ADDR addr = AddrOf(rec.channel, rec.ce);
    if (!WaitReady(addr)) return 0;
    // The data must be with the simulator before the write command that programs it; if SendData
    // is refused, no command goes out.
    if (!m_pSendData(addr, copy.data(), rec.dataArgument, count) ||
        !m_pSendCmd(addr, pindrel::kFlagWrite | FlagBit(rec), &blk))
        return 0;
    return WaitReady(addr) ? 1 : 0;
}

int CSimCMD::ReadParam(BYTE* request, BYTE* buffer, DWORD length) {
    std::shared_lock<std::shared_mutex> lk(m_use);
    if (!Loaded() || request == nullptr || buffer == nullptr || length == 0) return 0;
    const Record rec = SimCmdRecord::Load(request);
    const bool raw = rec.raw != 0;
    if (!raw && !SectorsFit(rec, length)) return 0;
    const DWORD totalSpare = raw ? 0 : DWORD{rec.spareLength} * rec.sectorCount;
    const _STR_SIM_ADDR addr = AddrOf(rec.channel, rec.ce);
    if (!WaitReady(addr)) return 0;
    _STR_SIM_CMD blk = NewBlock(rec);
    if (!raw) {
        blk.totalSpare = static_cast<std::uint16_t>(totalSpare);
        blk.dataLength = rec.sectorDataLength;
    }
    // The read command and the wait come first, since GetData fetches what the command has brought
    // up.
    if (!m_pSendCmd(addr, pindrel::kFlagRead | FlagBit(rec), &blk) || !WaitReady(addr)) return 0;
    const DWORD mainBytes = length - totalSpare;
    if (!m_pGetData(addr, buffer, rec.dataArgument, mainBytes)) return 0;
    if (raw) return 1;
    _STR_SIM_CMD info{};
    if (!m_pReadInfo(addr, &info)) return 0;

    // The sectors arrive packed at the front of the buffer. Spreading them in place would
    // overwrite later ones, so they are woven together here; bytes that no sector covers become 0.
    std::vector<BYTE> out(length, 0);
    const DWORD stride = DWORD{rec.sectorDataLength} + rec.spareLength;
    const BYTE* spareOf = info.spare + SpareSkip(rec);
    for (DWORD i = 0; i < rec.sectorCount; ++i) {
        const DWORD pos = i * stride;
        const DWORD from = i * rec.sectorDataLength;
        // Limited by the sector, the room left and the data received. With length 2000 and two
        // sectors of 1024 + 32, mainBytes is 1936, and sector 1 gets min(1024, 944, 912) = 912
        // bytes. The inner min keeps the subtraction from wrapping.
        const DWORD main = std::min<DWORD>({rec.sectorDataLength, length - pos, mainBytes - std::min(from, mainBytes)});
        std::memcpy(out.data() + pos, buffer + from, main);
        const DWORD spareAt = pos + rec.sectorDataLength;
        if (spareAt < length)
            std::memcpy(out.data() + spareAt, spareOf + i * rec.spareLength,
                        std::min<DWORD>(rec.spareLength, length - spareAt));
    }
    std::memcpy(buffer, out.data(), length);
    return 1;
}

bool CSimCMD::SendPlaneCommand(BYTE channel, BYTE ce, const Record& rec, bool& failed) {
    const _STR_SIM_ADDR addr = AddrOf(channel, ce);
    if (!WaitReady(addr)) return false;
    _STR_SIM_CMD blk = NewBlock(rec);
    const int answer = m_pSendCmd(addr, pindrel::kFlagCommand | FlagBit(rec), &blk);
    if (answer == 0) return false;
    // An answer of 0 means refused and ends the request; this value means carried out but failed,
    // which still returns true so that the remaining planes are sent.
    failed = answer == pindrel::kCmdStatusFailed;
    if (failed) {
        Log("erase of block " + std::to_string(rec.block) + " at channel " + std::to_string(channel) + " CE " +
            std::to_string(ce) + " reports failure");
    }
    return WaitReady(addr);
}

int CSimCMD::ExecFlashCmd(BYTE* request, BYTE* status, DWORD length) {
    std::shared_lock<std::shared_mutex> lk(m_use);
    if (!Loaded() || request == nullptr) return 0;
    Record rec = SimCmdRecord::Load(request);
    DWORD planes = 1;
    if (rec.multiPlane != 0) {
        if (rec.planeCount == 0) {
            Log("multi-plane command with plane count 0");
            return 0;
        }
        planes = rec.planeCount;
        rec.plane = 0;
        // Rounds down to the first block of the plane group: block 7 with 4 planes becomes 4, and
        // with 256 pages per block the row address becomes 1024.
        rec.block = rec.block / planes * planes;
        rec.pageAddress = rec.pagesPerBlock * rec.block;
    }
    // One status byte per plane command, in the order they are sent: ready
    // and passed (0xE0), or with the fail bit (0xE1) for an erase the die
    // carried out and failed. The command itself succeeds either way.
    std::vector<bool> failures;
    // A refused command or a time-out ends the whole request with 0 and leaves the status buffer
    // untouched.
    auto send = [&](BYTE ch, BYTE ce, const Record& r) {
        bool failed = false;
        if (!SendPlaneCommand(ch, ce, r, failed)) return false;
        failures.push_back(failed);
        return true;
    };
    if (rec.allCe != 0) {
        // The caller's record receives the aligned start address once; the steps through the
        // planes stay in the copies.
        SimCmdRecord::Store(rec, request);
        for (BYTE ch = 0; ch < 4; ++ch) {
            for (BYTE ce = 0; ce < 4; ++ce) {
                if (rec.ceMask[SimCmdRecord::CeMaskIndex(ch, ce)] == 0) continue;
                // A fresh copy for each CE restarts at the first block: with two planes from block
                // 6, each selected CE gets 6 and then 7.
                Record copy = rec;
                for (DWORD p = 0; p < planes; ++p) {
                    if (p > 0) {
                        ++copy.block;
                        copy.pageAddress = copy.pagesPerBlock * copy.block;
                    }
                    if (!send(ch, ce, copy)) return 0;
                }
            }
        }
    } else {
        for (DWORD p = 0; p < planes; ++p) {
            if (p > 0) {
                ++rec.plane;
                ++rec.block;
                rec.pageAddress = rec.pagesPerBlock * rec.block;
            }
            // Stored before each command, so the caller's record ends up describing the last plane
            // that was tried.
            SimCmdRecord::Store(rec, request);
            if (!send(rec.channel, rec.ce, rec)) return 0;
        }
    }
    if (status != nullptr) {
        // Fills the full length with the passed value, then marks failures by send order: with two
        // planes per CE, a failure on the second CE's first plane sets byte 2. Results beyond
        // length are dropped.
        std::memset(status, kStatusPassed, length);
        for (std::size_t i = 0; i < failures.size() && i < length; ++i)
            if (failures[i]) status[i] = kStatusPassed | kStatusFailBit;
    }
    return 1;
}
