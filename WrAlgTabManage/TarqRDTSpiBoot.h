// The SPI boot writer of the RDT download: the SPI boot of the RDT fly code,
// and beside it, at fixed SPI addresses, a map of the flash IDs the RDT
// firmware knows, one RDT-scan parameter image per flash ID with its
// checksum, and one OBB parameter page per flash ID; the drive's own
// RDT-scan parameter image goes into the fly code.
//
//   SPI address                 length  content
//   0xE0000                     1024    flash-ID map (entries of ID bytes and a u16 ADDR)
//   0x100000 + 0x8000 j         16384   image j, first piece
//   0x100000 + 0x8000 j + 0x4000 11264  image j, rest, its dword XOR, zeros
//   0x107C00 + 0x8000 j         512     OBB page j (24-byte record, its XOR)
//
// The flash IDs are the sections of "\ssd\conf\extend flash\spi\FlashIDMap.ini",
// the OBB records those of OBBParam.ini beside it (a packed .dat's text copy
// wins). Lives above the scan layer for the image builder.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "boot/TarqSpiBoot.h"

class CCodeManage;

namespace spiboot {

// The OBB parameter record, 24 bytes little-endian.
namespace Obb {
constexpr std::size_t SIZE = 24;
constexpr std::size_t CHECK_ERASE_MODE = 0;
constexpr std::size_t CHECK_VALUE = 1;
constexpr std::size_t CHECK_VALUE_TRUE_OR_FAIL = 2;
constexpr std::size_t CHECK_BUFF = 3;
constexpr std::size_t CHECK_MODE = 4;
constexpr std::size_t CHECK_POINT_NUM = 5;
constexpr std::size_t START_CHECK_BLOCK_ADDR = 6;  // u16
// Check point n (1 to 4): page address and page offset, u16 each.
constexpr std::size_t PointPage(std::size_t n) { return 8 + 4 * (n - 1); }
constexpr std::size_t PointOffset(std::size_t n) { return 10 + 4 * (n - 1); }
constexpr std::size_t PAGE = 512;  // the page the record and its XOR are written in
}  // namespace Obb

constexpr DWORD FLASH_ID_MAP_ADDR = 0xE0000;
constexpr DWORD FLASH_ID_MAP_LEN = 1024;
constexpr DWORD UDP_BASE = 0x100000;
constexpr DWORD UDP_STRIDE = 0x8000;
constexpr DWORD UDP_FIRST_PIECE = 16384;
constexpr DWORD UDP_SECOND_PIECE = 11264;
constexpr DWORD UDP_BUFFER = 28672;
constexpr DWORD OBB_BASE = 0x107C00;

// The record of one OBBParam.ini section (absent keys 0; each value cut to
// its field's width).
std::array<BYTE, Obb::SIZE> ReadObbRecord(const std::string& iniPath, const std::string& section);

}  // namespace spiboot

class CTarqRDTSpiBoot : public CTarqSpiBoot {
public:
    CTarqRDTSpiBoot(const std::string& cfgPath, CCodeManage* pCodeManage);
    ~CTarqRDTSpiBoot() override;

    // The SPI boot, the flash-ID map, the images and OBB pages appended, and
    // the drive's own image put into the fly code's UDP segment (code type
    // 15). 0 when a file is missing, the flash-ID map does not fit (checked
    // before anything is built), a flash ID's configuration or image cannot
    // be had, the UDP segment is missing or shorter than an image, or the
    // pieces do not fit the SPI layout ("Boot", 29).
    int BuildBoot(std::vector<TAB_MAP>& out) override;
    // Stores the flash configuration and the code map, then reads BOOT_CFG.
    virtual void SetCodeMap(CBaseFlashConf* pFlash, const ZelTableManager::CODE_MAP& codeMap);

    bool AddFlashIdMapTable(std::vector<TAB_MAP>& out);
    bool AddUdpAndObbTables(std::vector<TAB_MAP>& out);

    static std::string FlashIdMapPath();
    static std::string ObbParamPath();

private:
    // The sections of FlashIDMap.ini; false (logged) when the file is
    // missing or its names do not make a map that fits the 1024 bytes.
    bool ReadFlashIds(std::vector<std::string>& ids);
    BYTE* NewBuffer(std::size_t len, BYTE fill);
    bool PutDriveUdpIntoCode();

    CCodeManage* m_pCodeManage;
    TAB_MAP m_flashIdMapTab;
    TAB_MAP m_udpTab;
    TAB_MAP m_obbTab;
    // The buffers the three sets' requests point into.
    std::vector<std::vector<BYTE>> m_buffers;
};
