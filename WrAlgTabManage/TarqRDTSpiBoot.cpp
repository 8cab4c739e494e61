/*
 * Extends the plain SPI boot with the data the RDT firmware looks up by flash ID. BuildBoot checks
 * the ID list, lets the base class build its tables, then appends the map, the images and the OBB
 * pages, and last copies the drive's own image into the fly code. The position of an ID in
 * FlashIDMap.ini is the index j that ties its map entry, image slot and OBB page together. The
 * tables hold pointers into m_buffers, so this object has to outlive them, and SetCodeMap must be
 * called before BuildBoot.
 */
#include "WrAlgTabManage/TarqRDTSpiBoot.h"

#include <algorithm>
#include <cstring>

#include "boot/BootCheck.h"
#include "codemanage/CodeManage.h"
#include "common/Checksum.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/LeBytes.h"
#include "common/PublicFun.h"
#include "drivemodel/FlowFlashConf.h"
#include "flashconf/BaseFlashConf.h"
#include "scan/RdtScanUdpManage.h"

using boot::LogRefusal;

namespace {

constexpr std::size_t kImage = scan::RdtUdp::SIZE;
constexpr std::size_t kMaxSections = 255;

// The file, or the text copy of its packed form when there is one; empty
// when neither exists.
std::string SpiConfFile(const char* leaf) {
    const std::string base = PublicW32::GetModulePath() + "\\ssd\\conf\\extend flash\\spi\\" + leaf;
    std::string txt;
    if (GetDatTempTxtPath(base + ".dat", txt)) return txt;
    return PublicW32::IsFileExist(base + ".ini") ? base + ".ini" : std::string();
}

// True for an empty string as well, which is why ReadFlashIds tests for an empty name separately.
bool IsHexText(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return HexDigitValue(c) >= 0; });
}

// For SPI pieces both row fields carry the byte address in the SPI flash. The data is referenced,
// not copied, so it must stay alive until the piece is written.
_STR_TAB_ADDR_INFO SpiPiece(DWORD address, DWORD len, WORD count, WORD number, BYTE* data) {
    _STR_TAB_ADDR_INFO r;
    r.dwLen = len;
    r.wPieceCnt = count;
    r.wPieceNo = number;
    r.dwTabKind = 0;
    r.dwRow = r.dwRowAgain = address;
    r.pData = data;
    return r;
}

// The image of one flash configuration; false when it could not be built.
bool BuildImage(CBaseFlashConf* conf, BYTE (&image)[kImage]) {
    scan::CRDTScanUdpManage udp;
    udp.SetFlashConf(conf);
    const BYTE zeros[scan::RdtUdp::LUN_TABLE_SIZE] = {};
    return udp.BuildRdtScanUdp(image, nullptr, zeros, nullptr) != 0;
}

}  // namespace

namespace spiboot {

std::array<BYTE, Obb::SIZE> ReadObbRecord(const std::string& iniPath, const std::string& section) {
    std::array<BYTE, Obb::SIZE> rec{};
    const PublicW32::IIniFile ini(iniPath);
    const auto u8 = [&](std::size_t at, const char* key) {
        // The cast keeps the low byte: 300 (0x12C) is stored as 0x2C, with no error.
        rec[at] = static_cast<BYTE>(ini.GetInt64(section, key, 0));
    };
    const auto u16 = [&](std::size_t at, const std::string& key) {
        LeStore16(rec.data(), at, static_cast<WORD>(ini.GetInt64(section, key, 0)));
    };
    u8(Obb::CHECK_ERASE_MODE, "CHECK_ERASE_MODE");
    u8(Obb::CHECK_VALUE, "CHECK_VALUE");
    u8(Obb::CHECK_VALUE_TRUE_OR_FAIL, "CHECK_VALUE_TRUE_OR_FAIL");
    u8(Obb::CHECK_BUFF, "CHECK_BUFF");
    u8(Obb::CHECK_MODE, "CHECK_MODE");
    u8(Obb::CHECK_POINT_NUM, "CHECK_POINT_NUM");
    u16(Obb::START_CHECK_BLOCK_ADDR, "START_CHECK_BLOCK_ADDR");
    // All four, whatever CHECK_POINT_NUM says.
    for (std::size_t n = 1; n <= 4; ++n) {
        // Point 1 fills bytes 8 to 11 and point 4 bytes 20 to 23, which ends exactly at the
        // 24-byte record size.
        u16(Obb::PointPage(n), "CHECK_POINT_" + std::to_string(n) + "_PAGE_ADDR");
        u16(Obb::PointOffset(n), "CHECK_POINT_" + std::to_string(n) + "_PAGE_OFF_ADDR");
    }
    return rec;
}

}  // namespace spiboot

CTarqRDTSpiBoot::CTarqRDTSpiBoot(const std::string& cfgPath, CCodeManage* pCodeManage)
    : CTarqSpiBoot(cfgPath), m_pCodeManage(pCodeManage) {}

CTarqRDTSpiBoot::~CTarqRDTSpiBoot() = default;

std::string CTarqRDTSpiBoot::FlashIdMapPath() { return SpiConfFile("FlashIDMap"); }
std::string CTarqRDTSpiBoot::ObbParamPath() { return SpiConfFile("OBBParam"); }

void CTarqRDTSpiBoot::SetCodeMap(CBaseFlashConf* pFlash, const ZelTableManager::CODE_MAP& codeMap) {
    m_pBasicFlashInfo = pFlash;
    m_codeMap = codeMap;
    ReadBootCfg();
}

// Growing m_buffers moves the inner vectors but not their storage, so pointers returned earlier
// stay valid. An inner vector must not be resized afterwards. Buffers are kept until the writer is
// destroyed.
BYTE* CTarqRDTSpiBoot::NewBuffer(std::size_t len, BYTE fill) {
    m_buffers.emplace_back(len, fill);
    return m_buffers.back().data();
}

bool CTarqRDTSpiBoot::ReadFlashIds(std::vector<std::string>& ids) {
    const char* where = "CTarqRDTSpiBoot::ReadFlashIds";
    ids.clear();
    const std::string path = FlashIdMapPath();
    if (path.empty()) {
        LogRefusal(where, "no FlashIDMap.ini");
        return false;
    }
    PublicW32::IIniFile(path).GetSectionNames(ids);
    // An empty list is accepted: the map is then all 0xFF and the image and OBB tables have no
    // pieces. The return also guards ids[0] below.
    if (ids.empty()) return true;
    const std::size_t nameLen = ids[0].size();
    // Two hexadecimal digits make one byte, and the u16 ADDR adds two: a 12-digit ID takes 8
    // bytes, so 128 such IDs fill the 1024-byte map.
    const std::size_t entry = nameLen / 2 + 2;
    // The section limit matters for short names: 256 IDs of 4 digits would fill the map exactly,
    // yet are refused.
    if (ids.size() > kMaxSections || ids.size() * entry > spiboot::FLASH_ID_MAP_LEN) {
        LogRefusal(where, std::to_string(ids.size()) + " flash IDs of " + std::to_string(entry) +
                              " bytes each do not fit the 1024-byte map");
        return false;
    }
    for (const std::string& id : ids) {
        // The entry size comes from the first name alone, so a name of another length would shift
        // or overrun its entry.
        if (id.size() != nameLen || id.size() % 2 != 0 || id.empty() || !IsHexText(id)) {
            LogRefusal(where, "flash ID \"" + id + "\" is not an even number of hexadecimal digits as long as the "
                                  "first name (" + std::to_string(nameLen) + ")");
            return false;
        }
    }
    return true;
}

int CTarqRDTSpiBoot::BuildBoot(std::vector<TAB_MAP>& out) {
    // A map that cannot be written is refused before anything is built.
    std::vector<std::string> ids;
    if (!ReadFlashIds(ids)) return 0;
    // From here on a failure can leave tables in out, so the caller must not use them when 0 is
    // returned.
    if (CTarqSpiBoot::BuildBoot(out) == 0) return 0;
    if (!AddFlashIdMapTable(out) || !AddUdpAndObbTables(out)) return 0;
    // Checked once all tables are appended, so that the added pieces are measured together with
    // the boot itself.
    if (!SpiLayoutFits(out)) return 0;
    return PutDriveUdpIntoCode() ? 1 : 0;
}

bool CTarqRDTSpiBoot::AddFlashIdMapTable(std::vector<TAB_MAP>& out) {
    std::vector<std::string> ids;
    if (!ReadFlashIds(ids)) return false;
    const PublicW32::IIniFile ini(FlashIdMapPath());
    BYTE* map = NewBuffer(spiboot::FLASH_ID_MAP_LEN, 0xFF);
    const std::size_t entry = ids.empty() ? 0 : ids[0].size() / 2 + 2;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        HexStrToBytes(ids[i], map + i * entry, entry - 2);
        const auto addr = static_cast<WORD>(ini.GetHex(ids[i], "ADDR", 0));
        // ADDR sits in the last two bytes of its entry: with 8-byte entries, i = 1 has its ID at 8
        // to 13 and ADDR at 14. An absent ADDR is stored as 0.
        LeStore16(map, (i + 1) * entry - 2, addr);
    }
    m_flashIdMapTab.clear();
    (void)m_flashIdMapTab.Insert(SpiPiece(spiboot::FLASH_ID_MAP_ADDR, spiboot::FLASH_ID_MAP_LEN, 1, 0, map));
    out.push_back(m_flashIdMapTab);
    return true;
}

bool CTarqRDTSpiBoot::AddUdpAndObbTables(std::vector<TAB_MAP>& out) {
    const char* where = "CTarqRDTSpiBoot::AddUdpAndObbTables";
    std::vector<std::string> ids;
    if (!ReadFlashIds(ids)) return false;
    const std::string obbPath = ObbParamPath();
    if (obbPath.empty()) {
        LogRefusal(where, "no OBBParam.ini");
        return false;
    }
    m_udpTab.clear();
    for (std::size_t j = 0; j < ids.size(); ++j) {
        std::unique_ptr<CBaseFlashConf> conf = MakeFlowFlashConf(ids[j]);
        if (!conf->IsFlashInList(ids[j]) || conf->m_tFlashParam.wRealPageOfBlock == 0) {
            LogRefusal(where, "flash ID " + ids[j] + " has no configuration");
            return false;
        }
        BYTE* buf = NewBuffer(spiboot::UDP_BUFFER, 0);
        BYTE image[kImage];
        // Bytes the builder might not set would go out as 0xFF, the erased state of flash.
        std::memset(image, 0xFF, sizeof image);
        if (!BuildImage(conf.get(), image)) {
            LogRefusal(where, "no RDT-scan image for flash ID " + ids[j]);
            return false;
        }
        std::memcpy(buf, image, kImage);
        // The XOR covers the image only and follows it directly. The two pieces send 16384 + 11264
        // = 27648 bytes of the buffer, so image and XOR together must not exceed that.
        LeStore32(buf, kImage, PublicW32::CalcXorDword(image, kImage));
        // For j = 1 the pieces start at 0x108000 and 0x10C000; the second ends at 0x10EC00, below
        // that slot's OBB page at 0x10FC00.
        const DWORD at = spiboot::UDP_BASE + spiboot::UDP_STRIDE * static_cast<DWORD>(j);
        (void)m_udpTab.Insert(SpiPiece(at, spiboot::UDP_FIRST_PIECE, 2, 0, buf));
        (void)m_udpTab.Insert(SpiPiece(at + 0x4000, spiboot::UDP_SECOND_PIECE, 2, 1, buf + spiboot::UDP_FIRST_PIECE));
    }
    out.push_back(m_udpTab);

    m_obbTab.clear();
    for (std::size_t j = 0; j < ids.size(); ++j) {
        const std::array<BYTE, spiboot::Obb::SIZE> rec = spiboot::ReadObbRecord(obbPath, ids[j]);
        // The page ends at offset 0x7E00 of its 0x8000 slot, so it does not touch the next image.
        // The bytes after the record and its XOR stay 0.
        BYTE* page = NewBuffer(spiboot::Obb::PAGE, 0);
        std::memcpy(page, rec.data(), rec.size());
        LeStore32(page, rec.size(), PublicW32::CalcXorDword(rec.data(), rec.size()));
        const DWORD at = spiboot::OBB_BASE + spiboot::UDP_STRIDE * static_cast<DWORD>(j);
        (void)m_obbTab.Insert(SpiPiece(at, spiboot::Obb::PAGE, 1, 0, page));
    }
    out.push_back(m_obbTab);
    return true;
}

bool CTarqRDTSpiBoot::PutDriveUdpIntoCode() {
    const char* where = "CTarqRDTSpiBoot::PutDriveUdpIntoCode";
    if (m_pCodeManage == nullptr) {
        LogRefusal(where, "no code manager");
        return false;
    }
    BYTE image[kImage] = {};
    if (m_pBasicFlashInfo == nullptr || !BuildImage(m_pBasicFlashInfo, image)) {
        LogRefusal(where, "the drive's RDT-scan image could not be built");
        return false;
    }
    CODE_DATA_INFO seg;
    if (!m_pCodeManage->GetCodeDataInfo(E_RDT_FLY_UDP, seg)) return false;
    // Guards the copy below, which would otherwise run past the segment. A longer segment is
    // accepted and keeps its remaining bytes.
    if (seg.dwLen < kImage) {
        LogRefusal(where, "the fly code's UDP segment has " + std::to_string(seg.dwLen) + " bytes, the image " +
                              std::to_string(kImage));
        return false;
    }
    // Writes through the pointer the code manager returned, so the change lands in the segment's
    // data and not in the local seg.
    std::memcpy(seg.pData, image, kImage);
    return true;
}
