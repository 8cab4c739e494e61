/*
 * Builds the description of one NAND part from INI files and answers questions about it. The
 * constructor opens the settings, fills the parameter record, then the command-queue templates,
 * the type fields and last the word-line map, which takes its input from the record and the type
 * fields. A packed .dat goes through MapDatToTempTxtEx, and the text copy is then read like a
 * plain INI file. The type fields are a cache for one flash ID, shared by the kind and field
 * queries, while the static queries keep nothing between calls.
 */
#include "flashconf/BaseFlashConf.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/PublicFun.h"
#include "platform/profile.h"

namespace {

const char kUiConf[] = "\\UI_3\\UI.conf";
const char kDefaultFlashIni[] = "\\..\\public\\Conf\\flash.ini";
const char kDefaultFlashDat[] = "\\..\\public\\Conf\\flash.dat";
const char kToolFlashDat[] = "\\public\\Conf\\flash.dat";
const char kDefaultFlashType[] = "\\..\\public\\Conf\\FlashType.ini";
const char kFallbackFlashType[] = "\\Config\\FlashType.ini";
const char kDefaultFlashCq[] = "\\..\\public\\Conf\\FlashCQ.ini";

// Operator's choice of [TEST_PROCEDURE] PLANE_NUM that keeps the part's own count.
constexpr BYTE kAllPlanes = 4;

// The packed sibling of a text file: FlashType.ini gives FlashType.dat in the same folder.
std::string DatOf(const std::string& path) { return PublicW32::RemoveExtension(path) + ".dat"; }

// Copies text into a field of size bytes, cut so that a zero always ends it.
void CopyText(char* field, std::size_t size, const std::string& text) {
    // size must be at least 1, since size - 1 would wrap round for 0. A text of 200 characters in
    // a field of 128 bytes keeps 127 of them, with the zero at index 127.
    const std::size_t len = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), len);
    field[len] = '\0';
}

}  // namespace

CBaseFlashConf::CBaseFlashConf(const std::string& flashId, std::string flashTypePath, std::string flashIniPath,
                               std::string flashCqPath, std::string wordLineMapPath)
    : m_tFlashCq{}, m_tFlashParam{}, m_strFlashIniPath(std::move(flashIniPath)), m_strFlashId(flashId) {
    const plat::ProfileReadScope oneVersion;
    // Must come before LoadFlashParam, which takes the operator's plane choice from m_pSettingIni
    // and keeps the part's own count while that pointer is null.
    LoadSettingIni();

    std::string typePath = std::move(flashTypePath);
    if (typePath.empty()) {
        typePath = PublicW32::GetModulePath() + kDefaultFlashType;
        MapDatToTempTxtEx(DatOf(typePath), typePath);
    }
    // Applies only when the mapping above left no path; a path given by the caller is used as it
    // came.
    if (typePath.empty()) typePath = PublicW32::GetModulePath() + kFallbackFlashType;
    if (PublicW32::IsFileExist(typePath)) m_pFlashTypeIni = std::make_unique<PublicW32::IIniFile>(typePath);

    LoadFlashParam(m_strFlashId);

    if (PublicW32::IsFileExist(flashCqPath)) {
        m_strFlashCqPath = flashCqPath;
    } else {
        m_strFlashCqPath = PublicW32::GetModulePath() + kDefaultFlashCq;
        MapDatToTempTxtEx(DatOf(m_strFlashCqPath), m_strFlashCqPath);
    }
    LoadFlashCQ(m_strFlashId, m_tFlashCq);

    // The record holds at most 17 characters of the ID, and the type file is searched with that
    // cut text, while the parameter and command-queue loads get the ID as the caller gave it.
    const std::string recordId = RecordFlashId();
    // Has to run before the map is built: entries 1 and 4 of m_astrFlashType are arguments below,
    // and they would still be empty.
    LoadFlashType(recordId);
    m_WordLineMap.BuildWordLineMap(m_tFlashParam.byOrderType, m_strFlashId, m_tFlashParam.wWlOfBlock,
                                   m_astrFlashType[1], m_astrFlashType[4], wordLineMapPath);
}

CBaseFlashConf::~CBaseFlashConf() = default;

void CBaseFlashConf::LoadSettingIni() {
    PublicW32::IIniFile uiConf(PublicW32::GetModulePath() + kUiConf);
    const std::string cfgPath = uiConf.GetPath("CFG", "CFG_PATH", "");
    // UI.conf names the active parameter file, and that second file is what the member stands for.
    // GetPlaneNum calls this again, so a newly chosen file takes effect without a new object.
    m_pSettingIni = std::make_unique<PublicW32::IIniFile>(cfgPath);
}

std::string CBaseFlashConf::GetFlashIniPath() const {
    // Asked for on every page command: the lookup, which scans folders for
    // each name that is not spelt as it lies, is made once while the file it
    // found stays.
    if (!m_strFoundFlashIni.empty() && PublicW32::IsFileExist(m_strFoundFlashIni)) return m_strFoundFlashIni;
    // An empty result is not kept as an answer: the test above fails for it, so the next call
    // searches again and finds a file that has appeared since.
    m_strFoundFlashIni = FindFlashIniPath();
    return m_strFoundFlashIni;
}

std::string CBaseFlashConf::FindFlashIniPath() {
    const std::string root = PublicW32::GetModulePath();
    std::string path = root + kDefaultFlashIni;
    if (PublicW32::IsFileExist(path)) return path;
    std::string copy;
    if (MapDatToTempTxtEx(root + kDefaultFlashDat, copy)) return copy;
    if (MapDatToTempTxtEx(root + kToolFlashDat, copy)) return copy;
    return std::string();
}

void CBaseFlashConf::LoadFlashParam(const std::string& flashId) {
    const std::string iniPath = m_strFlashIniPath.empty() ? GetFlashIniPath() : m_strFlashIniPath;
    const PublicW32::IIniFile ini(iniPath);
    _STR_FLASH_PARAM& p = m_tFlashParam;
    p = _STR_FLASH_PARAM{};
    // An ID of 17 characters or more fills the field with no zero after it, so readers must bound
    // their search by FLASH_PARAM_ID_LEN, as RecordFlashId does.
    std::memcpy(p.szFlashId, flashId.data(), std::min(flashId.size(), FLASH_PARAM_ID_LEN));

    const std::string& s = flashId;
    // Reads 64 bits wide, with 0 for an absent key; the casts below keep the low bits, so 300
    // stored in a BYTE field becomes 44.
    auto number = [&](const char* key) { return ini.GetInt64(s, key, 0); };
    CopyText(p.szFlashName, sizeof p.szFlashName, ini.GetString(s, "FLASH_NAME", ""));
    p.dwIsSupportSlcMode = ini.GetBool(s, "IS_SUPPORT_SLC_MODE", false) ? 1 : 0;
    p.byTlcOpAddrType = ini.GetByte(s, "TLC_OP_ADDR_TYPE", 0);
    CopyText(p.szFlashTag, sizeof p.szFlashTag, ini.GetString(s, "FLASH_TAG", ""));
    p.wBlockOfLun = static_cast<WORD>(number("BLOCK_OF_LUN"));
    p.wExtendBlockOfLun = static_cast<WORD>(number("EXTEND_BLOCK_OF_LUN"));
    p.wTotalBlock = static_cast<WORD>(p.wBlockOfLun + p.wExtendBlockOfLun);
    p.wGapsBetweenLun = static_cast<WORD>(number("GAPS_BETWEEN_LUN"));
    p.byLunOfChip = static_cast<BYTE>(number("LUN_OF_CHIP"));
    p.byPageOfWl = static_cast<BYTE>(number("PAGE_OF_WL"));
    p.wWlOfBlock = static_cast<WORD>(number("WL_OF_BLOCK"));
    p.wPageOfBlock = static_cast<WORD>(number("PAGE_OF_BLOCK"));
    p.wSlcPageOfBlock = static_cast<WORD>(number("SLC_PAGE_OF_BLOCK"));
    p.wRealPageOfBlock = static_cast<WORD>(number("REAL_PAGE_OF_BLOCK"));
    p.bySectorOfPage = static_cast<BYTE>(number("SECTOR_OF_PAGE"));
    p.byPlaneNum = static_cast<BYTE>(number("PLANE_NUM"));
    if (m_pSettingIni) {
        // Without the key the choice reads 0, and the plane count becomes 0.
        const BYTE choice = m_pSettingIni->GetByte("TEST_PROCEDURE", "PLANE_NUM", 0);
        if (choice != kAllPlanes) p.byPlaneNum = choice;
    }
    p.dwMaxBytePerPage = static_cast<WORD>(number("MAX_BYTE_PERPAGE"));
    p.byHighScanFlag = static_cast<BYTE>(number("HIGH_SCAN_FLAG"));
    p.byGroupType = static_cast<BYTE>(number("GROUP_TYPE"));
    p.byOrderType = static_cast<BYTE>(number("ORDER_TYPE"));
    p.byPgmSuspend = static_cast<BYTE>(number("PGM_SUSPEND"));
    p.byEraseSuspend = static_cast<BYTE>(number("ERASE_SUSPEND"));
    p.byPgmMode = static_cast<BYTE>(number("PGM_MODE"));
    p.byFlashNameCnt = static_cast<BYTE>(number("FLASH_NAME_CNT"));
    p.byCellType = static_cast<BYTE>(number("CELL_TYPE"));
    p.bySection = static_cast<BYTE>(number("SECTION"));
}

BYTE CBaseFlashConf::GetPlaneNum(int partValue) {
    LoadSettingIni();
    const std::string iniPath = GetFlashIniPath();
    m_tFlashParam.byPlaneNum =
        iniPath.empty() ? 0 : static_cast<BYTE>(PublicW32::IIniFile(iniPath).GetInt64(m_strFlashId, "PLANE_NUM", 0));
    if (m_pSettingIni) {
        const BYTE choice = m_pSettingIni->GetByte("TEST_PROCEDURE", "PLANE_NUM", 0);
        // A nonzero partValue asks for the part's own number, so the operator's choice is passed
        // over. The record is changed either way, and later readers of m_tFlashParam see this
        // value.
        if (choice != kAllPlanes && !partValue) m_tFlashParam.byPlaneNum = choice;
    }
    return m_tFlashParam.byPlaneNum;
}

std::string CBaseFlashConf::RecordFlashId() const {
    const char* id = m_tFlashParam.szFlashId;
    return std::string(id, strnlen(id, FLASH_PARAM_ID_LEN));
}

void CBaseFlashConf::LoadFlashType(const std::string& flashId) {
    // The fields in m_astrFlashType belong to the ID in m_strTypeFlashId; asking again for the
    // same ID costs no file access.
    if (flashId == m_strTypeFlashId) return;
    // Without a flash type file every part has empty type fields.
    const std::string value = m_pFlashTypeIni ? m_pFlashTypeIni->GetString(flashId, "FLASH_TYPE", "") : std::string();
    ParseFlashType(value);
    m_strTypeFlashId = flashId;
}

// Splits FLASH_TYPE into its six fields. "A_ED3_15NM_B&C_D" gives A, ED3, 15NM, B, C, D;
// "A_ED3_B_D" has no piece with NM, so entries 2 and 4 stay empty, B goes to entry 3 and D to
// entry 5.
void CBaseFlashConf::ParseFlashType(const std::string& value) {
    for (std::string& field : m_astrFlashType) field.clear();
    if (value.empty()) return;
    const std::vector<std::string> pieces = SplitString(value, "_");
    const std::size_t count = pieces.size();
    m_astrFlashType[0] = pieces[0];
    if (count > 1) m_astrFlashType[1] = pieces[1];
    std::size_t i = 2;  // index of the piece after the node, counted from 0
    if (count > 2 && pieces[2].find("NM") != std::string::npos) {
        m_astrFlashType[2] = pieces[2];
        i = 3;
    }
    if (i < count) {
        if (pieces[i].find('&') == std::string::npos) {
            m_astrFlashType[3] = pieces[i];
        } else {
            const std::vector<std::string> parts = SplitString(pieces[i], "&");
            // With more than one '&' the parse stops here: "B&C&D" gives three parts, entries 3 to
            // 5 stay empty and entries 0 to 2 keep what was set.
            if (parts.size() != 2) return;
            m_astrFlashType[3] = parts[0];
            m_astrFlashType[4] = parts[1];
        }
    }
    if (i + 1 < count) m_astrFlashType[5] = pieces[i + 1];
}

e_Bool CBaseFlashConf::IsED3() { return GetFlashKind() == "ED3"; }

e_Bool CBaseFlashConf::IsOBP() { return GetFlashKind() == "OBP"; }

e_Bool CBaseFlashConf::IsED3OrOBP() {
    const std::string kind = GetFlashKind();
    return kind == "ED3" || kind == "OBP";
}

e_Bool CBaseFlashConf::IsNotED3OrOBP() { return !IsED3OrOBP(); }

std::string CBaseFlashConf::GetFlashKind() {
    // GetFlashTypeField4ById may have left the fields of another part in the cache, so they are
    // loaded for the record's ID before one is read.
    LoadFlashType(RecordFlashId());
    return m_astrFlashType[1];
}

std::string CBaseFlashConf::GetFlashTypeField5() {
    LoadFlashType(RecordFlashId());
    return m_astrFlashType[4];
}

std::vector<std::string> CBaseFlashConf::GetFlashSectionNames(std::string path) {
    std::vector<std::string> names;
    if (path.empty()) {
        path = FindFlashIniPath();
    } else if (path.find(".dat") != std::string::npos) {
        std::string copy;
        path = MapDatToTempTxtEx(path, copy) ? copy : std::string();
    } else if (!PublicW32::IsFileExist(path)) {
        std::string copy;
        path = MapDatToTempTxtEx(DatOf(path), copy) ? copy : std::string();
    }
    if (path.empty()) return names;
    PublicW32::IIniFile(path).GetSectionNames(names);
    // IsFlashInList lower-cases its ID in the same way; both sides must stay alike for the exact
    // comparison there.
    for (std::string& name : names) LowerAscii(name);
    return names;
}

e_Bool CBaseFlashConf::IsFlashInList(const std::string& flashId) const {
    std::string wanted = flashId;
    LowerAscii(wanted);
    // The default file through the object's kept lookup.
    const std::vector<std::string> names =
        GetFlashSectionNames(m_strFlashIniPath.empty() ? GetFlashIniPath() : m_strFlashIniPath);
    return std::find(names.begin(), names.end(), wanted) != names.end();
}

e_Bool CBaseFlashConf::FindFlashSection(std::string& section, const std::string& name) {
    const std::string iniPath = FindFlashIniPath();
    if (iniPath.empty()) return false;
    const PublicW32::IIniFile ini(iniPath);
    std::vector<std::string> sections;
    ini.GetSectionNames(sections);
    for (const std::string& candidate : sections) {
        std::vector<std::string> keys, values;
        ini.GetSection(candidate, keys, values);
        for (std::size_t k = 0; k < keys.size() && k < values.size(); ++k) {
            // Searching within the key lets FLASH_NAME and FLASH_NAME_1 match alike, while the
            // value must equal the name to the letter.
            if (values[k] == name && keys[k].find("FLASH_NAME") != std::string::npos) {
                section = candidate;
                return true;
            }
        }
    }
    return false;
}

namespace {

// FLASH_NAME_CNT entries of a flash ID: the first key is named first, the
// others by prefix and index.
template <class T, class Read>
void ReadCountedList(const std::string& flashId, const char* first, const char* prefix, std::vector<T>& out,
                     Read read) {
    const std::string iniPath = CBaseFlashConf::FindFlashIniPath();
    const PublicW32::IIniFile ini(iniPath);
    // A count of 3 reads FLASH_NAME, FLASH_NAME_1 and FLASH_NAME_2; an absent count reads 0 and
    // adds nothing to out.
    const BYTE count = ini.GetByte(flashId, "FLASH_NAME_CNT", 0);
    for (int i = 0; i < count; ++i) {
        out.push_back(read(ini, i == 0 ? std::string(first) : prefix + std::to_string(i)));
    }
}

}  // namespace

int CBaseFlashConf::GetFlashNameList(const std::string& flashId, std::vector<std::string>& out) {
    ReadCountedList(flashId, "FLASH_NAME", "FLASH_NAME_", out,
                    [&](const PublicW32::IIniFile& ini, const std::string& key) { return ini.GetString(flashId, key, ""); });
    return 1;
}

int CBaseFlashConf::GetCapacityList(const std::string& flashId, std::vector<WORD>& out) {
    // The keys after the first are spelt with a leading blank in the file
    // format; the INI layer ignores blanks around names, so both forms match.
    ReadCountedList(flashId, "CAPACITY", " CAPACITY_", out, [&](const PublicW32::IIniFile& ini, const std::string& key) {
        return static_cast<WORD>(ini.GetInt64(flashId, key, 0));
    });
    return 1;
}

std::string CBaseFlashConf::GetFlashTypeField4ById(std::string flashId) {
    // This moves the shared type cache to the given ID; the next question about the record's own
    // part reads the type again if the IDs differ.
    LoadFlashType(flashId);
    return m_astrFlashType[3];
}

std::string CBaseFlashConf::GetFlashTypeField4() { return GetFlashTypeField4ById(RecordFlashId()); }

e_Bool CBaseFlashConf::GetExtendFlashListPath(std::string& out) {
    out = PublicW32::GetModulePath() + "\\ssd\\Conf\\extend flash\\Flash.ini";
    std::string copy;
    if (MapDatToTempTxtEx(DatOf(out), copy)) out = copy;
    return PublicW32::IsFileExist(out);
}

e_Bool CBaseFlashConf::GetExtendFlashNameList(std::vector<std::string>& out) {
    std::string path;
    if (!GetExtendFlashListPath(path)) return false;
    out.clear();
    PublicW32::IIniFile(path).GetSectionNames(out);
    return true;
}

int CopyFlashParamBlock(const CBaseFlashConf* pConf, _STR_FLASH_PARAM* pDest) {
    if (!pConf || !pDest) return 0;
    *pDest = pConf->m_tFlashParam;
    return 1;
}

void SetBlkNumInfo(CBaseFlashConf* pConf, WORD n) {
    if (!pConf || n == 0) return;
    // The power of two is found in a wider number so that it can reach 65536;
    // the gap is kept to 16 bits, which gives 65536 - n above 32768.
    DWORD pow2 = 2;
    while (pow2 < n) pow2 <<= 1;
    _STR_FLASH_PARAM& p = pConf->m_tFlashParam;
    // Blocks and gap together reach the power of two: 1000 gives 1024 - 1000 = 24, 1024 gives 0, 1
    // gives 2 - 1 = 1 and 40000 gives 65536 - 40000 = 25536.
    p.wGapsBetweenLun = static_cast<WORD>(pow2 - n);
    p.wBlockOfLun = n;
    p.wTotalBlock = n;
    p.wExtendBlockOfLun = 0;
}
