// The bridge-chip firmware-update library as its callers see it: the
// signatures of the functions the wrapper calls, and the names of all 61 it
// resolves. The device handle is the descriptor the caller opened on the
// drive's node (O_RDWR); the library never opens or closes it.
#pragma once

#include <cstdint>

namespace jmfw {

using Handle = int;
constexpr int kTextBuffer = 260;

using PFN_Text = int (*)(Handle, char* text);            // version, chip type, set texts, image paths
using PFN_TwoTexts = int (*)(Handle, char* first, char* second);
using PFN_Mode = int (*)(Handle, std::uint32_t* mode);
using PFN_Value = int (*)(Handle, std::uint32_t value);
using PFN_Handle = int (*)(Handle);
using PFN_UpdateEEPROM = int (*)(Handle, char* t1, char* t2, char* t4, char* t3, char* t5, char* t6, char* t7,
                                 std::uint32_t timer, int f1, int f2, int f4, int f3a, int f5, int f67a, int f3b,
                                 int f67b, int fTimer);
using PFN_ReadSecurityStatus = int (*)(Handle, int which, unsigned char* status);
using PFN_EncryptionControl = int (*)(Handle, unsigned char* record, int length);
using PFN_GetVCDCapacity = int (*)(Handle, unsigned char* buffer, int length, std::uint32_t* returned);
using PFN_DiskPartition = int (*)(Handle, int mode, std::uint64_t first, std::uint64_t second, std::uint64_t vcd,
                                  int reserved, int count);
using PFN_SetModifyPartition = int (*)(Handle, int mode, std::uint64_t first, std::uint64_t second);

// Every name the library exports, in the order a loader resolves them.
#define JMFW_ALL_FUNCTIONS(X)                                                                                    \
    X(JM_GetSDKVersion) X(JM_GetDeviceList) X(JM_GetHubPortIndex) X(JM_GetPIDfromOS) X(JM_GetVIDfromOS)          \
    X(JM_GetSNfromOS) X(JM_GetManuStrFromOS) X(JM_GetProdStrFromOS) X(JM_Inquiry) X(JM_GetFWVersion)             \
    X(JM_GetRunningCodeMode) X(JM_GetChipTypeName) X(JM_GetGPIO5) X(JM_CheckLoadBinFileMatch)                   \
    X(JM_CheckChipFWVersion) X(JM_FWUpdateProgrammingNoNVRAM_Vendor) X(JM_FWUpdateProgramming_Vendor)            \
    X(JM_UpdateEEPROM_Vendor) X(JM_SetVID) X(JM_SetPID) X(JM_SetManufactureString) X(JM_SetSN)                  \
    X(JM_SetProductString) X(JM_SetHDDString) X(JM_SetStdbyTimer) X(JM_GetEEPROMSettingfromOS)                  \
    X(JM_GetHubPortInfo) X(JM_GetPIDfromNVRAM) X(JM_GetVIDfromNVRAM) X(JM_GetSNfromNVRAM)                       \
    X(JM_GetManuStrFromNVRAM) X(JM_GetProdStrFromNVRAM) X(JM_GetStandbyTimerFromNVRAM)                          \
    X(JM_GetStandbyTimerFromModePage) X(JM_DiskPartition) X(JM_DiskFormat) X(JM_SetModifyPartition)             \
    X(JM_GetDiskCapacity) X(JM_GetDiskCapacity_OS) X(JM_GetDiskUsableCapacity_OS) X(JM_GetVCDCapacity)          \
    X(JM_GetRemainDiskspace) X(JM_GetDiskPartitionSpace) X(JM_ModifyPartition) X(JM_EraseDisk)                  \
    X(JM_SetPassWord) X(JM_UnlockPassword) X(JM_ChangePassword) X(JM_ReadSecurityStatus) X(JM_GetPassword)      \
    X(JM_EraseSecurityInfo) X(JM_SecurityEncryptionDiskControl) X(JM_RescanDisk) X(JM_SafeModeOff)              \
    X(JM_EraseHDDISO) X(JM_UpadteHDDISO) X(JM_ActiveFirmware) X(JM_ChipReset) X(JM_GetEncryptionLBAAddr)         \
    X(JM_GetLBAAddr) X(JM_SerialFlashEraseHANDLE)

constexpr int kFunctionCount = 61;

}  // namespace jmfw
