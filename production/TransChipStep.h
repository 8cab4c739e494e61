// Two small steps of the normal flow around the bridge chip and the RDT
// version: handing a portable drive's USB bridge to the bridge-chip plug-in,
// and telling whether the drive's RDT records come from an "HT_RDT" run.
#pragma once

#include <string>

#include "platform/wintypes.h"
#include "scan/RdtRecordTable.h"

struct _STR_DISK_PARAM;

namespace transchip {
constexpr char PLUGIN_PATH[] = "\\vezi\\Dll\\Bravik.dll";
constexpr char BRIDGE_LIB_PATH[] = "\\vezi\\Dll\\JMFWUpdateDll.dll";
constexpr char EXPORT_NAME[] = "MpTransChipFunc";
// The plug-in's export: disk number, port, the bridge library's host path
// (the plug-in owns its copy); non-zero when the bridge was programmed.
using PFN_MpTransChipFunc = int (*)(int, BYTE, std::string);
// Summary-page offset of the RDT version text.
constexpr std::size_t VERSION_TEXT_AT = 293;
}  // namespace transchip

// Loads the plug-in (once per process for each path, kept loaded; a failed
// load is tried again next time) and calls its export. False when the file
// or the export is missing, else the export's verdict.
bool RunTransChipMp(int diskNumber, BYTE port);

// The RDT version text of one record: only an RDT1 record with a summary
// page carries one, at summary byte 293, zero-ended within the page. Empty
// for every other record.
std::string RdtVersionText(const scan::RdtRecordEntry& e);

// False when the record of a present channel 0-3 / CE 0-3 carries "HT_RDT"
// anywhere in its version text (case matters); true otherwise.
bool IsHtRdtVer(const _STR_DISK_PARAM* disk, const scan::RdtRecordTable& advanceRdt);
