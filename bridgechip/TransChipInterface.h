// The bridge-chip plug-ins' one way to the USB bridge chip of a portable
// drive: the firmware-update library bound at run time and the drive found by
// its disk number, with the library's operations as virtual slots that each
// give 1 (success) or 0 (failure) and never throw.
//
// Each wrapper keeps the functions of the library it loaded itself, so two
// wrappers that loaded copies from different paths each call their own, and
// freeing one copy never leaves another wrapper calling into it. A wrapper lives for one plug-in call on one
// thread; calls for different drives run at once, each with its own wrapper.
// Waits go through the process's clock (plat::Clock), so tests run the
// 500 ms retries of activation and reopening at once.
//
// The device handle is a descriptor of the drive's own node, opened
// O_RDWR|O_CLOEXEC: the node the station's disk enumerator (plat::Drives)
// names for the disk number, or, for a drive the station serves inside the
// process (a simulated drive), the file of its simulated bridge chip.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace TRANSFER_CHIP_MP_DEFINE {

struct _DISK_SINGLE_PARTITION_INFO {
    std::int32_t size = 0;
};

struct _DISK_PARTITION_REQUEST {
    std::int32_t mode = 0;
    std::vector<_DISK_SINGLE_PARTITION_INFO> partitions;
};

struct _EEPROM_SETTING_INFO {
    char text1[16] = {};
    char text2[16] = {};
    char text3[260] = {};
    char text4[64] = {};
    char text5[64] = {};
    char text6[64] = {};
    char text7[64] = {};
    std::uint32_t standbyTimer = 0;
};

}  // namespace TRANSFER_CHIP_MP_DEFINE

namespace bridgechip {

using DeviceHandle = int;
// After Close.
constexpr DeviceHandle kInvalidHandle = -1;
// Before the first open and after ChipReset. Never a descriptor, so it is
// never closed (a "no handle" of 0 would close the process's standard input).
constexpr DeviceHandle kNoHandle = -2;

inline bool IsOpenHandle(DeviceHandle h) { return h >= 0; }

// The node of the drive's bridge for a disk number: false when the
// enumerator knows no disk under it.
bool BridgeNodeOf(int diskNumber, std::string& node);

}  // namespace bridgechip

class CTransChipInterfaceBase {
public:
    virtual ~CTransChipInterfaceBase();

    // Opens the node O_RDWR|O_CLOEXEC and requires it to be a drive's node
    // (a device, or a simulated chip's file); the invalid handle otherwise.
    virtual bridgechip::DeviceHandle OpenDeviceByPath(const std::string& devicePath);
    // The disk's own node, opened as above; the invalid handle for an
    // unknown disk (numbers above 255 never match).
    virtual bridgechip::DeviceHandle OpenDeviceByNo(int diskNumber);
    // Up to 40 attempts, 500 ms apart.
    virtual bridgechip::DeviceHandle OpenDeviceByNoRetry(int diskNumber);
    virtual bridgechip::DeviceHandle OpenDeviceByPathRetry(const std::string& devicePath);
    virtual int ActiveFirmware();
    virtual int Open() = 0;
    virtual int Close() = 0;
    // The disk's node into path (1), or an empty path (0).
    virtual int GetDevicePath(int diskNumber, std::string& path);
    virtual int LoadSDK(const std::string& libraryPath) = 0;
    virtual int Reserved10();
    virtual int Reserved11();
    virtual int GetFWVersion(std::string& version) = 0;
    virtual int IsInternalMode(const std::string& mode) = 0;
    virtual int EraseSerialFlashAndReset() = 0;
    virtual int Reserved15();
    virtual int Reserved16();
    virtual int UpdateEEPROM(TRANSFER_CHIP_MP_DEFINE::_EEPROM_SETTING_INFO info) = 0;
    virtual int DiskPartition(const TRANSFER_CHIP_MP_DEFINE::_DISK_PARTITION_REQUEST& request) = 0;
    virtual int Reserved19(std::uint32_t value);
    virtual int ChipReset() = 0;
    virtual int FWUpdate(const std::string& imagePath) = 0;
    virtual int ActiveAndWaitRunning() = 0;
    virtual int GetChipTypeName(std::string& name) = 0;
    virtual int Reserved24(std::string text);
    virtual int SetPID(const std::string& pid) = 0;
    virtual int SetVID(const std::string& vid) = 0;
    virtual int SetHDDString(const std::string& first, const std::string& second) = 0;
    virtual int SetManufactureString(const std::string& text) = 0;
    virtual int SetProductString(const std::string& text) = 0;
    virtual int SetSN(std::string sn) = 0;
    virtual int SetStdbyTimer(std::uint32_t value) = 0;
    virtual int SecurityEncryptionDiskControl(int enable) = 0;
    virtual int GetVCDCapacity(std::uint64_t& bytes) = 0;
    virtual int IsModeName(const std::string& mode) = 0;
    virtual int IsRunningCodeMode1() = 0;
    virtual int SerialFlashErase() = 0;
};

class CTransChipJMirconSDK : public CTransChipInterfaceBase {
public:
    explicit CTransChipJMirconSDK(BYTE diskNumber);
    // Frees the library when one is loaded and closes a valid device handle.
    ~CTransChipJMirconSDK() override;
    CTransChipJMirconSDK(const CTransChipJMirconSDK&) = delete;
    CTransChipJMirconSDK& operator=(const CTransChipJMirconSDK&) = delete;

    int ActiveFirmware() override;
    int Open() override;
    int Close() override;
    // Loads the library by absolute path only; every one of its 61 names
    // must resolve, else it is freed again and 0 returned.
    int LoadSDK(const std::string& libraryPath) override;
    int GetFWVersion(std::string& version) override;
    int IsInternalMode(const std::string& mode) override;
    int EraseSerialFlashAndReset() override;
    int UpdateEEPROM(TRANSFER_CHIP_MP_DEFINE::_EEPROM_SETTING_INFO info) override;
    int DiskPartition(const TRANSFER_CHIP_MP_DEFINE::_DISK_PARTITION_REQUEST& request) override;
    int ChipReset() override;
    int FWUpdate(const std::string& imagePath) override;
    int ActiveAndWaitRunning() override;
    int GetChipTypeName(std::string& name) override;
    // The text setters refuse a text of 260 characters or more before it
    // reaches the library's 260-byte buffers.
    int SetPID(const std::string& pid) override;
    int SetVID(const std::string& vid) override;
    int SetHDDString(const std::string& first, const std::string& second) override;
    int SetManufactureString(const std::string& text) override;
    int SetProductString(const std::string& text) override;
    int SetSN(std::string sn) override;
    int SetStdbyTimer(std::uint32_t value) override;
    int SecurityEncryptionDiskControl(int enable) override;
    int GetVCDCapacity(std::uint64_t& bytes) override;
    int IsModeName(const std::string& mode) override;
    int IsRunningCodeMode1() override;
    int SerialFlashErase() override;

    bridgechip::DeviceHandle Handle() const { return m_hDevice; }
    const std::string& DevicePath() const { return m_devicePath; }
    bool LibraryLoaded() const { return m_hModule != nullptr; }

private:
    int SetOneText(int slot, const std::string& text);
    void FreeSDK();

    // The library's functions, in the order of its 61 names; set with
    // m_hModule and cleared when it is freed.
    static constexpr std::size_t kLibraryFunctions = 61;

    HMODULE m_hModule = nullptr;
    std::array<void*, kLibraryFunctions> m_functions{};
    bridgechip::DeviceHandle m_hDevice = bridgechip::kNoHandle;
    std::string m_devicePath;
    BYTE m_diskNumber;
};
