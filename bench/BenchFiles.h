// The files a benchmark reads, in a folder of its own below the system's
// temporary folder.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace bench {

// A fresh folder; the program ends when none can be made, as nothing can be
// measured without it.
inline std::string MakeBenchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "station-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::perror("no folder for the benchmark's files");
        std::exit(1);
    }
    return tmpl;
}

// Writes a whole file, its folders created.
inline void WriteHostFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A flash parameter file of parts sections named 2CC4<part, 4 hex digits>2A200
// (FLASH_NAME PART_<part>) with the keys of a shipped part: 300 parts make
// about 150 KB, the size of a shipped one.
inline std::string ShippedSizeFlashIni(int parts) {
    std::string flash;
    char id[24];
    for (int part = 0; part < parts; ++part) {
        std::snprintf(id, sizeof id, "2CC4%04X2A200", part);
        flash += std::string("[") + id + "]\r\nFLASH_NAME=PART_" + std::to_string(part) +
                 "\r\nFLASH_TAG=TAG\r\nIS_SUPPORT_SLC_MODE=True\r\nTLC_OP_ADDR_TYPE=1\r\nBLOCK_OF_LUN=940\r\n"
                 "EXTEND_BLOCK_OF_LUN=4\r\nGAPS_BETWEEN_LUN=80\r\nLUN_OF_CHIP=2\r\nPAGE_OF_WL=3\r\n"
                 "WL_OF_BLOCK=792\r\nPAGE_OF_BLOCK=2304\r\nSLC_PAGE_OF_BLOCK=792\r\nREAL_PAGE_OF_BLOCK=8192\r\n"
                 "SECTOR_OF_PAGE=32\r\nPLANE_NUM=2\r\nMAX_BYTE_PERPAGE=18592\r\nHIGH_SCAN_FLAG=0\r\n"
                 "GROUP_TYPE=29\r\nORDER_TYPE=2\r\nPGM_SUSPEND=1\r\nERASE_SUSPEND=1\r\nPGM_MODE=0\r\n"
                 "FLASH_NAME_CNT=1\r\nCELL_TYPE=3\r\nSECTION=0\r\n\r\n";
    }
    return flash;
}

// A parse is kept only once the file's times are old enough to tell a later
// write apart; an unchanged file gets there within seconds.
inline void WaitUntilFileTimesSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }

}  // namespace bench
