// The RDT download of a drive that boots from SPI flash: the port's disk
// record made to name a flash the SPI download knows, the drive brought into
// the table-writing code, and the RDT SPI boot built, written and read back
// by the SPI boot flow. No scan, no device model, no tables of its own.
//
// The flashes the SPI download knows are the section names of
// "\ssd\conf\extend flash\spi\FlashIDMap.ini" (a packed .dat's text copy
// wins). A name counts only when it is 1 to 16 hexadecimal characters: it
// becomes the start of the 17-byte flash-ID field that picks the drive's
// configuration files, so anything else could spill past the field or
// reach outside the configuration folders. At most 500 names are read.
#pragma once

#include <string>

#include "platform/wintypes.h"

class CMultiProduction;
struct _STR_DISK_PARAM;

namespace spirdt {
// The longest section name a 17-byte flash-ID field can take with its terminator.
constexpr std::size_t kMaxIdChars = 16;
// Whether a section name can stand as (the start of) a flash ID.
bool IsValidMapName(const std::string& name);
}  // namespace spirdt

// True when a valid section name equals the first characters of flashId.
bool IsFlashIdInSpiMap(const std::string& flashId);
// The first section's characters over the start of the 17-byte field (no
// terminator written; the rest of the field stays). False, with the field
// untouched, when the map is missing, has no section, or its first section
// is not a valid name.
bool GetSpiFlashIdMap(char* flashIdField);
// The record becomes a one-channel, one-CE drive: every per-CE flash ID
// 0xFF bytes but channel 0 / CE 0's, the first flash ID.
void SetSingleCeModel(_STR_DISK_PARAM* disk);
// "\UI_3\log\" + the run name.
std::string GetLogRootDir(const std::string& runName);

class CSpiRdtDownloadRun {
public:
    explicit CSpiRdtDownloadRun(CMultiProduction* mp) : m_mp(mp) {}
    CSpiRdtDownloadRun(const CSpiRdtDownloadRun&) = delete;
    CSpiRdtDownloadRun& operator=(const CSpiRdtDownloadRun&) = delete;

    // True exactly when no error was recorded.
    e_Bool Run();

private:
    CMultiProduction* m_mp;
};
