// The files a produced drive's UDP images leave beside the simulated drive's
// snapshots: OriginalUDP.ram (the G3 image), G0OriginalUDP.ram (the G0 image)
// and partition.conf (the user and extern areas), all in the folder that
// [PATH] FLASH_UDP_PATH names. Only the MP types 5 and 6 write them.
#pragma once

#include <string>

#include "OfficialAlg/udp/UdpImage.h"

class CSettingConf;

// What deciding and writing the files takes from the settings.
struct UDP_FILE_SETTINGS {
    int mpType = 0;           // GetMpType
    std::string folder;       // [PATH] FLASH_UDP_PATH, a station path
    bool rdtTest = false;     // [TEST_PROCEDURE] IS_RDT_TEST: no G3 files
    int algType = 0;          // [APP_CFG] ALG_TYPE: 0 and 1 write the capacities
};

UDP_FILE_SETTINGS ReadUdpFileSettings(const CSettingConf& settings);

constexpr char UDP_G3_FILE[] = "OriginalUDP.ram";
constexpr char UDP_G0_FILE[] = "G0OriginalUDP.ram";
constexpr char UDP_PARTITION_FILE[] = "partition.conf";

// OriginalUDP.ram and partition.conf. True without writing for another MP
// type or with IS_RDT_TEST set; false when the folder does not exist, and
// false once the CUR_AREA section is written when ALG_TYPE is not 0 or 1.
bool SaveUdpG3Files(const UNIVERSAL_DISK_PARAM_T& udp, const UDP_FILE_SETTINGS& set);
// G0OriginalUDP.ram, under the same MP-type and folder rules.
bool SaveUdpG0File(const T_G0_UDP& g0, const UDP_FILE_SETTINGS& set);
