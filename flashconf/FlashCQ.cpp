/*
 * Fills a part's command-queue record from its section of the template file and keeps finished
 * records for later requests. LoadFlashCQ first looks for a record kept under the file path and
 * flash ID, and copies it if the file version is still the same. Otherwise it reads the keys one
 * by one, sending lists of bytes through ParseByteList, and keeps a copy once the last key is in
 * place. The kept records are shared by all configuration objects of the process.
 */
#include "flashconf/FlashCQ.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "common/INI/IniFile.h"
#include "flashconf/BaseFlashConf.h"
#include "platform/boundedcache.h"
#include "platform/profile.h"

// Empty text has no pieces and leaves dest alone. An empty piece counts as 0: "1,,3" stores 1, 0,
// 3.
void ParseByteList(const std::string& text, BYTE* dest, int n) {
    std::size_t pos = 0;
    for (int i = 0; pos < text.size(); ++i) {
        const std::size_t comma = text.find(',', pos);
        // The comma stays in the piece, where it ends the number for strtol, and pos moves past
        // it. A comma at the very end therefore starts no further piece.
        const std::size_t end = comma == std::string::npos ? text.size() : comma + 1;
        const std::string piece = text.substr(pos, end - pos);
        if (i < n) {
            // The search is for a small x: "0x1F" gives 31, while "0X1F" is read in base 10 and
            // gives 0.
            const int base = piece.find("0x") != std::string::npos ? 16 : 10;
            dest[i] = static_cast<BYTE>(std::strtol(piece.c_str(), nullptr, base));
        }
        pos = end;
    }
}

namespace {

// Indexed by the level that ProgEntry takes, so the order must stay LSB, CSB, MSB.
const char* const kLevelText[FlashCq::PROG_LEVEL_NUM] = {"LSB", "CSB", "MSB"};

// The scan environment is built again for every page a port reads, each time
// from some 150 keys of the template: a part's table is kept with the version
// of the file it came from and read again only once the file has changed.
struct KeptCq {
    // Compared by pointer. Holding it keeps the version object alive, so a later version cannot
    // turn up at the same address and pass for this one.
    std::shared_ptr<const void> version;
    std::shared_ptr<const _STR_FLASH_CQ> cq;
};
plat::BoundedCache<KeptCq> g_keptCq(64);

}  // namespace

void CBaseFlashConf::LoadFlashCQ(const std::string& flashId, _STR_FLASH_CQ& cq) {
    using namespace FlashCq;
    BYTE* b = cq.abyCq;
    // Shows through only where a list is short or absent; a missing single-byte key is stored as
    // 0, the default passed below.
    std::memset(b, 0xFF, FLASH_CQ_SIZE);
    // Some 150 keys of one file: one version of it, checked once.
    const plat::ProfileReadScope oneVersion;

    // Inside the scope the version is the one every key below is read from.
    const std::shared_ptr<const void> version = plat::ProfileVersion(m_strFlashCqPath);
    // The line break keeps path and flash ID apart, so two different pairs cannot join into the
    // same key.
    const std::string keptKey = m_strFlashCqPath + '\n' + flashId;
    // Without a version a change could not be noticed, so the file is read afresh and nothing is
    // kept.
    if (version) {
        if (const std::optional<KeptCq> kept = g_keptCq.Find(keptKey); kept && kept->version == version) {
            std::memcpy(b, kept->cq->abyCq, FLASH_CQ_SIZE);
            return;
        }
    }

    const PublicW32::IIniFile ini(m_strFlashCqPath);
    const std::string& s = flashId;
    // Single values keep their low 8 bits: 256 is stored as 0.
    auto dec = [&](std::size_t at, const char* key) { b[at] = static_cast<BYTE>(ini.GetInt64(s, key, 0)); };
    auto hex = [&](std::size_t at, const std::string& key) { b[at] = static_cast<BYTE>(ini.GetHex(s, key, 0)); };
    auto list = [&](std::size_t at, int count, const std::string& key) {
        ParseByteList(ini.GetString(s, key, ""), b + at, count);
    };

    dec(PROG_IS_WL_ADD, "PROG_CQ_IS_WL_ADD");
    hex(PROG_NO_FINAL_PLANE, "PROG_CQ_NO_FINAL_PLANE");
    hex(PROG_FINAL_PLANE, "PROG_CQ_FINAL_PLANE");
    list(PROG_FIRST, 4, "PROG_CQ_FIRST");
    dec(PROG_EXTRA_CMDADDR_MODE, "PROG_CQ_EXTRA_CMDADDR_MODE");
    dec(PROG_EXTRA_IS_WL_ADD, "PROG_CQ_EXTRA_IS_WL_ADD");
    // Only planes 0 and 1 have extra program commands in the files.
    char key[96];
    for (int plane = 0; plane < 2; ++plane) {
        std::snprintf(key, sizeof key, "PROG_CQ_EXTRA_PLANE%d_%sPROG_CMD", plane, "1ST");
        hex(PROG_EXTRA_1ST_CMD + plane, key);
        std::snprintf(key, sizeof key, "PROG_CQ_EXTRA_PLANE%d_%sPROG_CMD", plane, "2ND");
        hex(PROG_EXTRA_2ND_CMD + plane, key);
    }
    hex(PROG_CACHE_CMD, "PROG_CACHE_CMD");

    // Passes count from 1, as in the key names; ProgEntry takes the 1 off again.
    for (std::size_t pass = 1; pass <= PROG_PASS_NUM; ++pass)
        for (std::size_t plane = 0; plane < PROG_PLANE_NUM; ++plane)
            for (std::size_t level = 0; level < PROG_LEVEL_NUM; ++level) {
                // Pass 2, plane 1, CSB starts at 56 + 192 + 4 * 16 = 312. The last entry starts at
                // 616 and ends at 631, just before ERASE_FIRST.
                const std::size_t at = ProgEntry(pass, plane, level);
                const int p = static_cast<int>(pass);
                const int pl = static_cast<int>(plane);
                std::snprintf(key, sizeof key, "PROG_CQ_PROG%d_PLANE%d_%s_PAGE_PRE_ADDR", p, pl, kLevelText[level]);
                list(at + PROG_ENTRY_PRE_ADDR, 4, key);
                std::snprintf(key, sizeof key, "PROG_CQ_PROG%d_PLANE%d_%s_PAGE_AFT_DATA", p, pl, kLevelText[level]);
                list(at + PROG_ENTRY_AFT_DATA, 4, key);
                std::snprintf(key, sizeof key, "PROG_CQ_PROG%d_PLANE%d_%s_PAGE_CMDADDR_ARRAY", p, pl,
                              kLevelText[level]);
                list(at + PROG_ENTRY_CMDADDR_ARRAY, 8, key);
            }

    hex(ERASE_FINAL_PLANE, "ERASE_CQ_FINAL_PLANE");
    hex(ERASE_FIRST, "ERASE_CQ_FIRST");
    hex(ERASE_NO_FINAL_PLANE, "ERASE_CQ_NO_FINAL_PLANE");
    hex(READ_FINAL_PLANE, "READ_CQ_FINAL_PLANE");
    hex(READ_FIRST, "READ_CQ_FIRST");
    hex(READ_NO_FINAL_PLANE, "READ_CQ_NO_FINAL_PLANE");
    hex(READ_LSB_PAGE_PRE, "READ_CQ_LSB_PAGE_PRE");
    hex(READ_CSB_PAGE_PRE, "READ_CQ_CSB_PAGE_PRE");
    hex(READ_MSB_PAGE_PRE, "READ_CQ_MSB_PAGE_PRE");
    hex(READ_IS_WL_ADDR, "READ_CQ_IS_WL_ADDR");
    hex(READ_STATUS_ENHANCE, "READ_STATUS_CQ_ENHANCE");
    hex(READ_STATUS, "READ_STATUS_CQ");
    hex(TWO_PLANE_DATAOUT_RANDOM, "TWO_PLANE_DATAOUT_CQ_RANDOM");
    hex(TWO_PLANE_DATAOUT_READ, "TWO_PLANE_DATAOUT_CQ_READ");
    // The lookup uses this exact spelling of the key.
    hex(TWO_PLANE_DATAOUT_READ_CONFIRM, "TWO_PLANE_DATAOUT_CQ_READ_COMFIRM");
    hex(SET_FEATURE_ADDR, "SET_FEATURE_ADDR");
    hex(SET_FEATURE_CHANGE_FLASH_MODE, "SET_FEATURE_CQ_CHANGE_FLASH_MODE");
    hex(SET_FEATURE, "SET_FEATURE_CQ");
    hex(SET_FEATURE_RETRY_ADDR, "SET_FEATURE_RETRY_ADDR");
    hex(SET_FEATURE_RETRY_MODE_NUM, "SET_FEATURE_RETRY_MODE_NUM");
    dec(MODE_SWITCH_SLC_MODE_FLAG, "MODE_SWITCH_SLC_MODE_FLAG");
    hex(MODE_SWITCH_TO_SLC_MODE_CMD, "MODE_SWITCH_TO_SLC_MODE_CMD");
    dec(MODE_SWITCH_SLC_DISABLE_FLG, "MODE_SWITCH_SLC_DISABLE_FLG");
    hex(MODE_SWITCH_SLC_DISABLE_CMD, "MODE_SWITCH_SLC_DISABLE_CMD");
    list(SET_FEATURE_PX_DATA, 4, "SET_FEATURE_PX_DATA");

    if (version) {
        auto table = std::make_shared<_STR_FLASH_CQ>();
        // A separate copy, because the caller owns cq and may change it later.
        std::memcpy(table->abyCq, b, FLASH_CQ_SIZE);
        g_keptCq.Put(keptKey, KeptCq{version, std::move(table)});
    }
}
