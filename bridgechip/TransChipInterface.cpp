/*
 * Finds the device node of a disk number and drives the USB bridge chip behind it through a
 * library loaded at run time. LoadSDK fills a table of function pointers and Open sets the device
 * handle; the methods that talk to the chip take a function from the table and pass it that
 * handle, so both calls must come first. A function absent from the table makes such a method
 * return 0. ChipReset drops the handle, and the methods that wait for the chip to come back open
 * the node again with retries.
 */
#include "bridgechip/TransChipInterface.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "outside/JMFWUpdateDll/BridgeChipState.h"
#include "outside/JMFWUpdateDll/JMFWUpdateDll.h"
#include "platform/clock.h"
#include "platform/driveregistry.h"
#include "platform/dynlib.h"
#include "platform/path.h"

namespace {

// The enum and kFunctionNames expand the same macro list, so one index fits the name, the table
// slot and the JM_CALL lookup. Both must keep using that list.
enum FunctionIndex {
#define JMFW_INDEX(name) k_##name,
    JMFW_ALL_FUNCTIONS(JMFW_INDEX)
#undef JMFW_INDEX
        kFunctionEnd
};
static_assert(kFunctionEnd == jmfw::kFunctionCount, "the library has 61 names");

constexpr const char* kFunctionNames[] = {
#define JMFW_NAME(name) #name,
    JMFW_ALL_FUNCTIONS(JMFW_NAME)
#undef JMFW_NAME
};

constexpr DWORD kRetryWaitMs = 500;
// With 500 ms after each failed attempt, a device that does not appear costs about 20 seconds.
constexpr int kOpenAttempts = 40;
constexpr int kActivateCalls = 21;
constexpr int kWaitRunningAttempts = 5;
constexpr int kEraseResetAttempts = 6;
constexpr std::uint32_t kRunningMode = 2;
constexpr std::uint32_t kBootImageMode = 1;
constexpr std::uint32_t kMinStandbyTimer = 180;

struct ModeRow {
    std::uint32_t code;
    char name[64];
};
constexpr ModeRow kModes[4] = {{0, "unknown"}, {1, "internal"}, {2, "external"}, {3, "mfg"}};

// The handle is replaced even when it was not open, so the caller chooses the state left behind:
// kInvalidHandle after a close, kNoHandle after a chip reset.
void CloseIfOpen(bridgechip::DeviceHandle& h, bridgechip::DeviceHandle after) {
    if (bridgechip::IsOpenHandle(h)) ::close(h);
    h = after;
}

// A text in a zero-filled buffer of the library's size; false (nothing
// copied) when it does not fit with its terminator.
bool ToBuffer(const std::string& text, std::array<char, jmfw::kTextBuffer>& buffer) {
    buffer.fill('\0');
    // Equal size is refused too, because the last byte is needed for the terminator.
    if (text.size() >= buffer.size()) return false;
    std::memcpy(buffer.data(), text.data(), text.size());
    return true;
}

std::string FromBuffer(const std::array<char, jmfw::kTextBuffer>& buffer) {
    // The length is bounded by the buffer, so a text that fills it without a terminator is not
    // read past its end.
    return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
}

}  // namespace

namespace bridgechip {

bool BridgeNodeOf(int diskNumber, std::string& node) {
    // On any failure node keeps its earlier value.
    if (diskNumber < 0 || diskNumber > 255) return false;
    std::string found;
    if (!plat::Drives().FindPhysical(diskNumber, found) || found.empty()) return false;
    // A host node ("/dev/sg2") is the drive's own; any other name is a drive
    // the station serves inside the process, whose simulated bridge chip
    // stands in a file of the tool root.
    node = found[0] == '/' ? found : bridgesim::ChipFilePath(plat::ToolRoot(), found);
    return true;
}

}  // namespace bridgechip

// ---- the base: device lookup ----

CTransChipInterfaceBase::~CTransChipInterfaceBase() = default;

bridgechip::DeviceHandle CTransChipInterfaceBase::OpenDeviceByPath(const std::string& devicePath) {
    if (devicePath.empty()) return bridgechip::kInvalidHandle;
    // O_CLOEXEC keeps the descriptor from being inherited by programs this process executes.
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return bridgechip::kInvalidHandle;
    struct stat st {};
    // Regular files are accepted because a simulated bridge chip lives in one. Other types, such
    // as a FIFO, are closed again and refused.
    if (::fstat(fd, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISREG(st.st_mode))) {
        ::close(fd);
        return bridgechip::kInvalidHandle;
    }
    return fd;
}

bridgechip::DeviceHandle CTransChipInterfaceBase::OpenDeviceByNo(int diskNumber) {
    std::string node;
    if (!bridgechip::BridgeNodeOf(diskNumber, node)) return bridgechip::kInvalidHandle;
    return OpenDeviceByPath(node);
}

// The node is looked up anew in each attempt, so a drive that returns under another node name is
// still found.
bridgechip::DeviceHandle CTransChipInterfaceBase::OpenDeviceByNoRetry(int diskNumber) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const bridgechip::DeviceHandle h = OpenDeviceByNo(diskNumber);
        if (h != bridgechip::kInvalidHandle) return h;
        plat::Sleep(kRetryWaitMs);
    }
    return bridgechip::kInvalidHandle;
}

bridgechip::DeviceHandle CTransChipInterfaceBase::OpenDeviceByPathRetry(const std::string& devicePath) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const bridgechip::DeviceHandle h = OpenDeviceByPath(devicePath);
        if (h != bridgechip::kInvalidHandle) return h;
        plat::Sleep(kRetryWaitMs);
    }
    return bridgechip::kInvalidHandle;
}

int CTransChipInterfaceBase::ActiveFirmware() { return 1; }

int CTransChipInterfaceBase::GetDevicePath(int diskNumber, std::string& path) {
    path.clear();
    std::string node;
    if (!bridgechip::BridgeNodeOf(diskNumber, node)) return 0;
    // The node is opened only to prove that it can be; path stays empty unless that works.
    bridgechip::DeviceHandle h = OpenDeviceByPath(node);
    if (h == bridgechip::kInvalidHandle) return 0;
    CloseIfOpen(h, bridgechip::kInvalidHandle);
    path = node;
    return 1;
}

// The base versions do nothing and report success.
int CTransChipInterfaceBase::Reserved10() { return 1; }
int CTransChipInterfaceBase::Reserved11() { return 1; }
int CTransChipInterfaceBase::Reserved15() { return 1; }
int CTransChipInterfaceBase::Reserved16() { return 1; }
int CTransChipInterfaceBase::Reserved19(std::uint32_t) { return 1; }
int CTransChipInterfaceBase::Reserved24(std::string) { return 1; }

// ---- the library's wrapper ----

namespace {

// The library function at index of a wrapper's table: none before a load.
template <typename F, typename Table>
F Function(const Table& functions, FunctionIndex index) {
    return reinterpret_cast<F>(functions[static_cast<std::size_t>(index)]);
}

}  // namespace

// The cast to the function type is unchecked, so the type named here must match the library's
// signature for that name.
#define JM_CALL(type, name) Function<jmfw::type>(m_functions, k_##name)

static_assert(jmfw::kFunctionCount == 61, "the wrapper's table holds the library's 61 names");

CTransChipJMirconSDK::CTransChipJMirconSDK(BYTE diskNumber) : m_diskNumber(diskNumber) {}

CTransChipJMirconSDK::~CTransChipJMirconSDK() {
    FreeSDK();
    CloseIfOpen(m_hDevice, bridgechip::kInvalidHandle);
}

void CTransChipJMirconSDK::FreeSDK() {
    // The table is emptied before the library is unloaded, so no pointer into unloaded code
    // remains.
    m_functions.fill(nullptr);
    if (m_hModule != nullptr) plat::FreeLibrary(m_hModule);
    m_hModule = nullptr;
}

int CTransChipJMirconSDK::LoadSDK(const std::string& libraryPath) {
    FreeSDK();
    // Absolute paths only (plat::LoadLibrary refuses others): a bare name
    // would be looked for along the loader's search path.
    HMODULE module = plat::LoadLibrary(libraryPath);
    // A failed load is tried once more before giving up.
    if (module == nullptr) module = plat::LoadLibrary(libraryPath);
    if (module == nullptr) return 0;
    // Pointers are gathered in a local array first. If one name is missing, the library is
    // released and the wrapper stays empty instead of half filled.
    std::array<void*, jmfw::kFunctionCount> found{};
    for (std::size_t i = 0; i < found.size(); ++i) {
        found[i] = plat::GetProcAddress(module, kFunctionNames[i]);
        if (found[i] == nullptr) {
            plat::FreeLibrary(module);
            return 0;
        }
    }
    m_functions = found;
    m_hModule = module;
    return 1;
}

// Makes a single attempt, without waiting. GetDevicePath opens the node a second time; if that
// fails the result is 0, while m_hDevice stays open until the next Open, Close or the destructor.
int CTransChipJMirconSDK::Open() {
    CloseIfOpen(m_hDevice, bridgechip::kInvalidHandle);
    m_hDevice = OpenDeviceByNo(m_diskNumber);
    if (m_hDevice == bridgechip::kInvalidHandle) return 0;
    return GetDevicePath(m_diskNumber, m_devicePath);
}

int CTransChipJMirconSDK::Close() {
    CloseIfOpen(m_hDevice, bridgechip::kInvalidHandle);
    return 1;
}

// Repeats the activation until the library accepts it. There is one wait before the first call and
// one between calls, so 21 refusals take about 10.5 seconds plus the calls themselves.
int CTransChipJMirconSDK::ActiveFirmware() {
    auto activate = JM_CALL(PFN_Handle, JM_ActiveFirmware);
    plat::Sleep(kRetryWaitMs);
    for (int call = 0; call < kActivateCalls; ++call) {
        if (activate != nullptr && activate(m_hDevice) != 0) return 1;
        if (call + 1 < kActivateCalls) plat::Sleep(kRetryWaitMs);
    }
    return 0;
}

int CTransChipJMirconSDK::GetFWVersion(std::string& version) {
    auto get = JM_CALL(PFN_Text, JM_GetFWVersion);
    std::array<char, jmfw::kTextBuffer> buffer{};
    if (get == nullptr || get(m_hDevice, buffer.data()) == 0) return 0;
    // Written only on success; after a failure the caller's text is unchanged.
    version = FromBuffer(buffer);
    return 1;
}

// The text must match a mode name exactly; "internal" gives 1, while the other names and unknown
// texts give 0.
int CTransChipJMirconSDK::IsInternalMode(const std::string& mode) {
    for (const ModeRow& row : kModes)
        if (mode == row.name) return row.code == 1 ? 1 : 0;
    return 0;
}

int CTransChipJMirconSDK::IsModeName(const std::string& mode) {
    for (const ModeRow& row : kModes)
        if (mode == row.name) return 1;
    return 0;
}

// Erases the flash, resets the chip and waits for it to return. The chip counts as erased once its
// firmware version reads exactly "internal". Up to six rounds are made, but a failed reopen or
// version read ends the wait at once.
int CTransChipJMirconSDK::EraseSerialFlashAndReset() {
    auto erase = JM_CALL(PFN_Handle, JM_SerialFlashEraseHANDLE);
    if (erase == nullptr || erase(m_hDevice) == 0) return 0;
    // The result is ignored, since the rounds below decide whether the chip came back. The call
    // also drops the old handle.
    ChipReset();
    for (int attempt = 0; attempt < kEraseResetAttempts; ++attempt) {
        plat::Sleep(kRetryWaitMs);
        Close();
        m_hDevice = OpenDeviceByNoRetry(m_diskNumber);
        if (!bridgechip::IsOpenHandle(m_hDevice)) return 0;
        std::string version;
        if (GetFWVersion(version) == 0) return 0;
        if (IsInternalMode(version) == 1) return 1;
    }
    return 0;
}

// The record is taken by value, so ending its texts here does not change the caller's copy.
int CTransChipJMirconSDK::UpdateEEPROM(TRANSFER_CHIP_MP_DEFINE::_EEPROM_SETTING_INFO info) {
    auto update = JM_CALL(PFN_UpdateEEPROM, JM_UpdateEEPROM_Vendor);
    if (update == nullptr) return 0;
    // The record's texts are ended within their fields, whatever the caller left there.
    info.text1[sizeof info.text1 - 1] = '\0';
    info.text2[sizeof info.text2 - 1] = '\0';
    info.text3[sizeof info.text3 - 1] = '\0';
    info.text4[sizeof info.text4 - 1] = '\0';
    info.text5[sizeof info.text5 - 1] = '\0';
    info.text6[sizeof info.text6 - 1] = '\0';
    info.text7[sizeof info.text7 - 1] = '\0';
    // Each flag tells the library whether its text is filled; texts 6 and 7 share one flag, set
    // when either is filled.
    const int f1 = info.text1[0] != '\0';
    const int f2 = info.text2[0] != '\0';
    const int f3 = info.text3[0] != '\0';
    const int f4 = info.text4[0] != '\0';
    const int f5 = info.text5[0] != '\0';
    const int f67 = info.text6[0] != '\0' || info.text7[0] != '\0';
    const int fTimer = info.standbyTimer >= kMinStandbyTimer;
    // The timer is scaled by 1.6 and truncated: 180 becomes 288, and 181 becomes 289 from 289.6. A
    // value below 180 is still passed, but with its flag at 0.
    const auto timer = static_cast<std::uint32_t>(static_cast<double>(info.standbyTimer) * 1.6);
    // Text 4 goes before text 3, and their flags follow the same swapped order. The flags f3 and
    // f67 are each passed twice, so the arguments must not be sorted by number.
    return update(m_hDevice, info.text1, info.text2, info.text4, info.text3, info.text5, info.text6, info.text7, timer,
                  f1, f2, f4, f3, f5, f67, f3, f67, fTimer) != 0
               ? 1
               : 0;
}

// Partitions the disk in a fixed order: encryption control is switched off, the capacities are
// read, the partitions are written, and encryption control is switched on again only when there is
// a second size. A failure returns 0 at that step and undoes nothing done before it.
int CTransChipJMirconSDK::DiskPartition(const TRANSFER_CHIP_MP_DEFINE::_DISK_PARTITION_REQUEST& request) {
    auto readStatus = JM_CALL(PFN_ReadSecurityStatus, JM_ReadSecurityStatus);
    auto usable = JM_CALL(PFN_Handle, JM_GetDiskUsableCapacity_OS);
    auto partition = JM_CALL(PFN_DiskPartition, JM_DiskPartition);
    auto modify = JM_CALL(PFN_SetModifyPartition, JM_SetModifyPartition);
    // All four functions are checked up front, so a missing one cannot stop the work after
    // encryption control has been changed.
    if (readStatus == nullptr || usable == nullptr || partition == nullptr || modify == nullptr) return 0;
    std::array<unsigned char, jmfw::kTextBuffer> status{};
    readStatus(m_hDevice, 0, status.data());
    if (!(status[1] == 0xAA || status[2] == 0)) return 0;
    if (SecurityEncryptionDiskControl(0) == 0) return 0;
    usable(m_hDevice);
    std::uint64_t vcd = 0;
    if (GetVCDCapacity(vcd) == 0) return 0;
    const auto& parts = request.partitions;
    const std::size_t n = parts.size();
    auto size = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(parts[i].size)); };
    std::uint64_t first = 0, second = 0;
    // Modes 1 and 2 treat the first entry as a minimum for vcd. Sizes 10, 20, 30 give first 30,
    // second 20 and vcd at least 10. In other modes sizes 10, 20 give first 20 and second 10. A
    // count without a case leaves both sizes 0, yet the count itself is still passed on.
    if (request.mode == 1 || request.mode == 2) {
        if (n >= 1) vcd = std::max<std::uint64_t>(vcd, static_cast<std::uint32_t>(parts[0].size));
        if (n == 2) second = size(1);
        if (n == 3) {
            first = size(2);
            second = size(1);
        }
    } else if (n == 1) {
        first = size(0);
    } else if (n == 2) {
        first = size(1);
        second = size(0);
    }
    if (partition(m_hDevice, 0, first, second, vcd, 0, static_cast<int>(n)) == 0) return 0;
    if (modify(m_hDevice, 0, first, second) == 0) return 0;
    if (second != 0 && SecurityEncryptionDiskControl(1) == 0) return 0;
    return 1;
}

int CTransChipJMirconSDK::ChipReset() {
    auto reset = JM_CALL(PFN_Handle, JM_ChipReset);
    // The result is taken while the handle is still valid. The handle is dropped even when the
    // reset fails, so the device must be opened again before the next call.
    const int result = reset != nullptr && reset(m_hDevice) != 0 ? 1 : 0;
    // The chip drops off the bus and comes back: the handle is stale.
    CloseIfOpen(m_hDevice, bridgechip::kNoHandle);
    return result;
}

int CTransChipJMirconSDK::FWUpdate(const std::string& imagePath) {
    auto check = JM_CALL(PFN_Text, JM_CheckLoadBinFileMatch);
    auto program = JM_CALL(PFN_Text, JM_FWUpdateProgramming_Vendor);
    std::array<char, jmfw::kTextBuffer> path{};
    if (check == nullptr || program == nullptr || !ToBuffer(imagePath, path)) return 0;
    // The match check comes before programming, so an image the library rejects is not written to
    // the chip.
    if (check(m_hDevice, path.data()) == 0) {
        std::fputs("Check Load Bin File Match failed!!\n", stdout);
        // Flushed so that the message appears at once even when stdout is buffered.
        std::fflush(stdout);
        return 0;
    }
    return program(m_hDevice, path.data()) != 0 ? 1 : 0;
}

// Activates the firmware, then reopens the device up to five times until it reports running mode
// 2. Only the retrying open waits; when it succeeds at once, the next round follows without a
// pause.
int CTransChipJMirconSDK::ActiveAndWaitRunning() {
    if (ActiveFirmware() == 0) return 0;
    auto mode = JM_CALL(PFN_Mode, JM_GetRunningCodeMode);
    if (mode == nullptr) return 0;
    for (int attempt = 0; attempt < kWaitRunningAttempts; ++attempt) {
        // Closed first, because overwriting an open handle would leak its descriptor.
        Close();
        m_hDevice = OpenDeviceByNoRetry(m_diskNumber);
        if (!bridgechip::IsOpenHandle(m_hDevice)) return 0;
        std::uint32_t running = 0;
        if (mode(m_hDevice, &running) == 0) return 0;
        if (running == kRunningMode) return 1;
    }
    return 0;
}

int CTransChipJMirconSDK::GetChipTypeName(std::string& name) {
    auto get = JM_CALL(PFN_Text, JM_GetChipTypeName);
    std::array<char, jmfw::kTextBuffer> buffer{};
    // Only a return of exactly 1 counts here, whereas the other calls accept any nonzero value. On
    // failure the name is cleared.
    if (get == nullptr || get(m_hDevice, buffer.data()) != 1) {
        name.clear();
        return 0;
    }
    name = FromBuffer(buffer);
    return 1;
}

// The slot numbers only link the five setters below to this switch; an unknown slot leaves set
// null and gives 0. A text that does not fit is refused, not shortened.
int CTransChipJMirconSDK::SetOneText(int slot, const std::string& text) {
    jmfw::PFN_Text set = nullptr;
    switch (slot) {
        case 25: set = JM_CALL(PFN_Text, JM_SetPID); break;
        case 26: set = JM_CALL(PFN_Text, JM_SetVID); break;
        case 28: set = JM_CALL(PFN_Text, JM_SetManufactureString); break;
        case 29: set = JM_CALL(PFN_Text, JM_SetProductString); break;
        case 30: set = JM_CALL(PFN_Text, JM_SetSN); break;
        default: break;
    }
    std::array<char, jmfw::kTextBuffer> buffer{};
    if (set == nullptr || !ToBuffer(text, buffer)) return 0;
    return set(m_hDevice, buffer.data()) != 0 ? 1 : 0;
}

int CTransChipJMirconSDK::SetPID(const std::string& pid) { return SetOneText(25, pid); }
int CTransChipJMirconSDK::SetVID(const std::string& vid) { return SetOneText(26, vid); }
int CTransChipJMirconSDK::SetManufactureString(const std::string& text) { return SetOneText(28, text); }
int CTransChipJMirconSDK::SetProductString(const std::string& text) { return SetOneText(29, text); }
int CTransChipJMirconSDK::SetSN(std::string sn) { return SetOneText(30, sn); }

int CTransChipJMirconSDK::SetHDDString(const std::string& first, const std::string& second) {
    auto set = JM_CALL(PFN_TwoTexts, JM_SetHDDString);
    std::array<char, jmfw::kTextBuffer> a{}, b{};
    // Both texts must fit before the library is called, so the pair is not sent in part. Empty
    // texts are passed on.
    if (set == nullptr || !ToBuffer(first, a) || !ToBuffer(second, b)) return 0;
    return set(m_hDevice, a.data(), b.data()) != 0 ? 1 : 0;
}

int CTransChipJMirconSDK::SetStdbyTimer(std::uint32_t value) {
    auto set = JM_CALL(PFN_Value, JM_SetStdbyTimer);
    // The value goes out unscaled, unlike the timer in UpdateEEPROM.
    return set != nullptr && set(m_hDevice, value) != 0 ? 1 : 0;
}

int CTransChipJMirconSDK::SecurityEncryptionDiskControl(int enable) {
    auto control = JM_CALL(PFN_EncryptionControl, JM_SecurityEncryptionDiskControl);
    // The record is eight bytes long, with the switch in byte 0 and the rest zero.
    unsigned char record[8] = {};
    record[0] = enable != 0 ? 1 : 0;
    return control != nullptr && control(m_hDevice, record, sizeof record) != 0 ? 1 : 0;
}

int CTransChipJMirconSDK::GetVCDCapacity(std::uint64_t& bytes) {
    bytes = 0;
    auto get = JM_CALL(PFN_GetVCDCapacity, JM_GetVCDCapacity);
    unsigned char buffer[32] = {};
    std::uint32_t returned = 0;
    if (get != nullptr && get(m_hDevice, buffer, sizeof buffer, &returned) != 0) {
        // The first four bytes are a little-endian sector count: 00 08 00 00 is 2048 sectors, or
        // 1,048,576 bytes.
        const std::uint32_t sectors = static_cast<std::uint32_t>(buffer[0]) | static_cast<std::uint32_t>(buffer[1]) << 8 |
                                      static_cast<std::uint32_t>(buffer[2]) << 16 |
                                      static_cast<std::uint32_t>(buffer[3]) << 24;
        // Widened before multiplying: 0x00800000 sectors are 4 GiB, which would wrap to 0 in 32
        // bits.
        bytes = std::uint64_t{sectors} * 512;
    }
    // A capacity of zero is reported as failure, just like a failed call.
    return bytes != 0 ? 1 : 0;
}

int CTransChipJMirconSDK::IsRunningCodeMode1() {
    if (!bridgechip::IsOpenHandle(m_hDevice)) return 0;
    auto get = JM_CALL(PFN_Mode, JM_GetRunningCodeMode);
    if (get == nullptr) return 0;
    // The result of the call is not checked; if it leaves mode at this 0, the answer is 0.
    std::uint32_t mode = 0;
    get(m_hDevice, &mode);
    return mode == kBootImageMode ? 1 : 0;
}

// Only erases. Unlike EraseSerialFlashAndReset it neither resets nor reopens, so the caller
// follows it with ChipReset.
int CTransChipJMirconSDK::SerialFlashErase() {
    auto erase = JM_CALL(PFN_Handle, JM_SerialFlashEraseHANDLE);
    return erase != nullptr && erase(m_hDevice) != 0 ? 1 : 0;
}
