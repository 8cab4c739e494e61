// Preparation steps of the fly-code replacement: the flash selection some
// flash IDs take from the replacement's parameter file or from the drive,
// the two device-information records with every block good, and the table
// environment with its writer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/wintypes.h"

class CBaseFlashConf;
class CFDLFactory;
class CMultiProduction;
class CSSDErrorCode;
class CWrAlgTabManage;
struct T_LDPC_CODER;
struct _STR_DEVICE_INFO;
struct _STR_DISK_PARAM;
struct _STR_EXTEND_FLASH_INFO;
struct _STR_FLASH_PARAM;
namespace scan {
class ITableEnvir;
}

// The flash selection replacing the configured one for the drive's first
// flash ID (compared without regard to case); empty for other flashes.
// detect gives the drive's layer text for the B0KB flashes; layer28 is set
// only for "B0KB_28".
std::string ReplaceFlashOverride(const std::string& firstFlashId, const std::function<bool(std::string&)>& detect,
                                 bool& layer28);

// SLC record (mode 0, SLC pages as the flash's ED3/OBP flag) with its group
// information, normal record (mode 1); every block of both set good. A
// failed record records index 3.
bool InitReplaceDeviceInfo(CBaseFlashConf* flash, _STR_DEVICE_INFO* slc, _STR_DEVICE_INFO* normal,
                           const _STR_EXTEND_FLASH_INFO* ext, _STR_DISK_PARAM* disk, CSSDErrorCode* err);

// The run's copy of the flash parameter block becomes the production
// object's (flashParam must live until the run ends); the table environment
// of the MP kind is made, initialised (its own error, then index 46, on
// failure), the LDPC coder read and the writer bound to it.
bool InitTableWriteEnvir(CMultiProduction* mp, _STR_DEVICE_INFO* slc, CBaseFlashConf* flash,
                         std::unique_ptr<scan::ITableEnvir>& envir, CWrAlgTabManage* writer, CFDLFactory* fdl,
                         _STR_DEVICE_INFO* normal, const _STR_EXTEND_FLASH_INFO* ext, CSSDErrorCode* err,
                         T_LDPC_CODER* ldpc, const std::string& logName, _STR_FLASH_PARAM* flashParam);

// The NAND layer type of a B0KB drive: the scan code started, the drive
// asked (vendor requests 0x58, then 0x81 after a scan environment) and the
// answer byte of its first populated channel/CE (channels and CEs 0-3) read:
// 1 "B0KB_28", 2 "B0KB_48", anything else false with layer emptied. No
// populated channel/CE in reach leaves layer as it was and gives true.
bool DetectB0KBLayerType(_STR_DISK_PARAM* disk, const std::string& flashSelect, std::string& layer);

class CLogManage;
struct _STR_FLOW_STATUS;
// The replacement's steps inside the flow's frame: full, the fly-code
// replacement (flash selection override, new MP and firmware versions, the
// IDENTIFY rewrite); else the code replacement. The caller sends the result.
void RunReplaceFlyCode(CMultiProduction* mp, _STR_FLOW_STATUS* st, CSSDErrorCode* err, CLogManage* log,
                       const std::string& logName, bool full);
