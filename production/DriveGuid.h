// The drive's GUIDs: one 32-byte GUID per present LUN, made by the outside
// GUID library, stored as a 508-byte identity record in every LUN's
// characterisation block, and a 3072-byte GUID log written at the end of
// every run. LUN order everywhere: channel 0-7, CE 0-15, LUN 0-15 of the
// whole grid, taking the LUNs whose channel, CE and LUN are switched on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "outside/VaqGUID/VaqGuid.h"
#include "platform/wintypes.h"

struct _STR_DEVICE_INFO;
class CBaseFlashConf;
class CSSDErrorCode;

namespace guidrec {
constexpr std::size_t GUID_LEN = 32;
constexpr std::size_t GUID_SLOTS = 32;
constexpr std::size_t BLOCK_LEN = GUID_LEN * GUID_SLOTS;  // GUID block and key-word table
constexpr std::size_t CODE_LEN = 4;                       // vendor and controller codes
constexpr std::size_t FLASH_NAME_LEN = 18;
constexpr std::size_t FLASH_FIELD5_LEN = 8;

// LUN identity record (characterisation block + its hash).
constexpr std::size_t ID_LEN = 508;
constexpr std::size_t ID_GUID_HEAD = 0;  // bytes 15-18 of the GUID
constexpr std::size_t ID_GUID = 4;
constexpr std::size_t ID_FLASH_NAME = 36;
constexpr std::size_t ID_FLASH_FIELD5 = 54;
constexpr std::size_t ID_MARKS = 62;  // FFFF FF FFFF FF
constexpr std::size_t ID_VERSION = 487;
constexpr std::size_t ID_MINOR = 495;
constexpr std::size_t ID_BUILD = 499;
constexpr std::size_t ID_COUNT = 503;
constexpr std::size_t ID_HASH = 504;
// The old identity data a key-word slot keeps: bytes 4 to 35 of the block.
constexpr std::size_t KEY_WORD_FIRST = 4;

// GUID log record.
constexpr std::size_t LOG_LEN = 3072;
constexpr std::size_t LOG_GUID_HEAD = 0;
constexpr std::size_t LOG_GUID_BLOCK = 4;
constexpr std::size_t LOG_KEY_WORDS = 1028;
constexpr std::size_t LOG_FLASH_NAME = 2052;
constexpr std::size_t LOG_FLASH_FIELD5 = 2070;
constexpr std::size_t LOG_CAPACITY = 2078;
constexpr std::size_t LOG_MARKS = 2082;
constexpr std::size_t LOG_PASS = 3046;
constexpr std::size_t LOG_RESULT = 3047;
constexpr std::size_t LOG_VERSION = 3051;
constexpr std::size_t LOG_MINOR = 3059;
constexpr std::size_t LOG_BUILD = 3063;
constexpr std::size_t LOG_COUNT = 3067;
constexpr std::size_t LOG_HASH = 3068;
constexpr std::size_t LOG_HASHED_LEN = 504;  // the hash covers bytes 0-503 only

constexpr std::size_t MARKS_LEN = 6;
constexpr DWORD HASH_SEED = 5381;
}  // namespace guidrec

// The controller codes the GUIDs carry, by MCU type (3, 4 and 5); bytes 2
// and 3 stay 0. No GUIDs are made for any other MCU type.
struct _STR_MCU_GUID_CODE {
    int nMcuType;
    std::array<BYTE, guidrec::CODE_LEN> code;
};
constexpr std::array<_STR_MCU_GUID_CODE, 3> kMcuGuidCodes = {{
    {3, {0x51, 0x00, 0x00, 0x00}},
    {4, {0x52, 0x00, 0x00, 0x00}},
    {5, {0x53, 0x00, 0x00, 0x00}},
}};
// False for an MCU type without a code.
bool GetGuidControllerCode(int mcuType, BYTE* code);

// The GUID state of one run, owned by the normal flow. Constructed zeroed;
// its destructor runs FreeGuidDll, so every way out of the flow releases it.
struct _STR_DRIVE_GUID {
    _STR_DRIVE_GUID();
    ~_STR_DRIVE_GUID();
    _STR_DRIVE_GUID(const _STR_DRIVE_GUID&) = delete;
    _STR_DRIVE_GUID& operator=(const _STR_DRIVE_GUID&) = delete;

    BYTE byProductionCount = 0;  // found on the drive before this run
    std::int32_t nEnabled = 0;   // 1 once LoadGuidDll succeeded
    std::unique_ptr<CBaseFlashConf> pFlashConf;
    _STR_DEVICE_INFO* pDevInfo = nullptr;  // borrowed
    CSSDErrorCode* pErr = nullptr;         // borrowed, kept for the caller
    std::unique_ptr<BYTE[]> pGuidBlock;    // BLOCK_LEN, zeroed when made
    std::unique_ptr<BYTE[]> pKeyWordTable; // BLOCK_LEN, zeroed when made
    std::array<BYTE, guidrec::LOG_LEN> logRecord{};
    HMODULE hGuidLib = nullptr;
    PFN_CreateVaqGuid pfnCreateGuid = nullptr;
    // Why the last operation of this record failed, for the flow's log line.
    std::string strFailReason;
};

// The tool version text (main version "." sub version) and the three numbers
// the records carry.
std::string GetToolVersionText();
// Every digit before the first 'A' (all when there is none), read as one
// number; 0 without a digit, the largest value when they do not fit.
ULONGLONG GuidVersionDigits(const std::string& version);
// The leading digits of the (at most) 3 characters after the last '.'.
DWORD GuidMinorNumber(const std::string& version);
// The leading digits after the last '_'.
DWORD GuidBuildNumber(const std::string& version);

// Host form of the library's station path under the tool root.
std::string GuidLibraryPath();

bool LoadGuidDll(const std::string& flashId, _STR_DEVICE_INFO* pDevInfo, _STR_DRIVE_GUID* pGuid,
                 CSSDErrorCode* pErr);
void FreeGuidDll(_STR_DRIVE_GUID* pGuid);
bool BuildGuidBlock(_STR_DRIVE_GUID* pGuid);
bool MakeLunGuids(_STR_DRIVE_GUID* pGuid, const BYTE* vendorCode, const BYTE* controllerCode, BYTE* guidBlock);
void BuildKeyWordTable(_STR_DRIVE_GUID* pGuid);
bool CreateDriveGuid(_STR_DRIVE_GUID* pGuid, _STR_DEVICE_INFO* pA, _STR_DEVICE_INFO* pB);
bool StoreLunIdentityRecords(const BYTE* guidBlock, _STR_DRIVE_GUID* pGuid, _STR_DEVICE_INFO* pA,
                             _STR_DEVICE_INFO* pB);
void BuildLunIdentityRecord(CBaseFlashConf* pFlashConf, const BYTE* guid, BYTE productionCount, BYTE* out);
bool FillGuidLogRecord(_STR_DRIVE_GUID* pGuid, DWORD resultCode);
// The GUID log: <logFolder>\key_word_info_tab.bin and, for a non-empty
// serial, <tool root>\UI_3\log\GuidLog\<serial made safe>\<local time>.bin.
// Failed writes change nothing of the run.
void SaveGuidLog(_STR_DRIVE_GUID* pGuid, const std::string& logFolder, DWORD resultCode, const std::string& serial);
