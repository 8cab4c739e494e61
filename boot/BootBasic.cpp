/*
 * Turns a boot configuration file into boot tables, one table map for each channel, CE and LUN in
 * use. The constructor settles which file is read; Init, which must come before BuildBoot, stores
 * the shared records and reads the settings into one record per channel. BuildBoot walks those
 * records and lets a fresh table manager make each map, passing a manager's error on to the shared
 * error holder. The managers stay in this object afterwards, so that BytesBehind can still ask
 * them.
 */
#include "boot/BootBasic.h"

#include <cstdio>
#include <cstring>

#include "boot/BootCheck.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/PublicFun.h"

using boot::LogRefusal;

namespace {

constexpr char kSection[] = "BOOT_CFG";

std::string ChFlagKey(int ch) { return "CS_BT_CH" + std::to_string(ch) + "_FLAG"; }
std::string CeFlagKey(int ch, int ce) { return "CS_BT_CH" + std::to_string(ch) + "_CE" + std::to_string(ce) + "_FLAG"; }

// Leading decimal digits of text, 0 when there are none.
long LeadingNumber(const std::string& text) {
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        // Stopping here keeps v below 167772160, so even a long run of digits can't overflow a
        // 32-bit long.
        if (v > 0xFFFFFF) break;
    }
    return v;
}

}  // namespace

CBootBasic::CBootBasic(const std::string& cfgPath) {
    const std::size_t dot = cfgPath.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : cfgPath.substr(dot + 1);
    std::string txt;
    // A .dat file is read through the text file whose path GetDatTempTxtPath gives. Any other path
    // is used as it is when the file exists; otherwise a .dat of the same name is tried, so a
    // missing boot.ini leads to boot.dat. If no text path comes back, the given path stays.
    if (ext == "dat") {
        GetDatTempTxtPath(cfgPath, txt);
        m_cfgPath = txt.empty() ? cfgPath : txt;
    } else if (PublicW32::IsFileExist(cfgPath)) {
        m_cfgPath = cfgPath;
    } else {
        const std::string datPath = (dot == std::string::npos ? cfgPath : cfgPath.substr(0, dot)) + ".dat";
        GetDatTempTxtPath(datPath, txt);
        m_cfgPath = txt.empty() ? cfgPath : txt;
    }
}

CBootBasic::~CBootBasic() = default;

int CBootBasic::Init(CBaseFlashConf* pFlash, const _STR_DEVICE_INFO* pSlcDevInfo,
                     const ZelTableManager::CODE_MAP& codeMap, CAddrManagerBasic* pAddrManage, CErrorCode* pErrManage,
                     const std::string& dir, int managerParam) {
    // pFlash is not among the pointers checked: with a null one, BuildBoot counts one LUN per
    // chip.
    boot::Check(pSlcDevInfo != nullptr && pAddrManage != nullptr && pErrManage != nullptr, "CBootBasic::Init",
                "device information, address manager and error holder set");
    m_pSlcDevInfo = pSlcDevInfo;
    if (&codeMap != &m_codeMap) m_codeMap = codeMap;
    m_pAddrManage = pAddrManage;
    m_pBasicFlashInfo = pFlash;
    m_pErrManage = pErrManage;
    m_managerParam = managerParam;
    ReadFlashOpCfg();
    // This must run before ReadBootPointCfg, which copies m_bootCfgInfo into the record of every
    // enabled CE. The device information must be set by then too, since the boot points are fitted
    // to it at the end of that call.
    ReadBootCfg();
    ReadBootPointCfg(dir);
    return 1;
}

void CBootBasic::ReadBootCfg() {
    const PublicW32::IIniFile ini(m_cfgPath);
    // Clearing first and giving each key the default 0 means nothing from an earlier Init survives
    // a key that is absent now.
    m_bootCfgInfo = {};
    m_bootCfgInfo.byBootPointNo = static_cast<BYTE>(ini.GetInt64(kSection, "CS_BT_BOOT_POINT_NO", 0));
    m_bootCfgInfo.dwBootBlkNum = static_cast<DWORD>(ini.GetInt64(kSection, "CS_BT_BOOT_BLK_NUM", 0));
    m_bootCfgInfo.byBootTabNum = static_cast<BYTE>(ini.GetInt64(kSection, "CS_BT_BOOT_TAB_NUM", 0));
    m_bootCfgInfo.byTabEcc = static_cast<BYTE>(ini.GetInt64(kSection, "CS_BT_TAB_ECC", 0));
    m_bootCfgInfo.byCodeNum = static_cast<BYTE>(ini.GetInt64(kSection, "CS_BT_CODE_NUM", 0));
    m_bootCfgInfo.byCodeEcc = static_cast<BYTE>(ini.GetInt64(kSection, "CS_BT_CODE_ECC", 0));
    m_bootCfgInfo.dwCoreType = static_cast<DWORD>(ini.GetInt64(kSection, "CS_BT_CORE_TYPE", 0));
    m_bootCfgInfo.wTabDmaLen = static_cast<WORD>(ini.GetInt64(kSection, "CS_BT_TAB_DMA_LEN", 0));
    m_bootCfgInfo.dwCodeDmaLen = static_cast<DWORD>(ini.GetInt64(kSection, "CS_BT_CODE_DMA_LEN", 0));
    m_bootCfgInfo.dwEccRamAddr = static_cast<DWORD>(ini.GetHexU32(kSection, "CS_BT_ECC_RAM_ADDR", 0));
}

void CBootBasic::ReadFlashOpCfg() {
    const PublicW32::IIniFile ini(m_cfgPath);
    m_flashOpInfo.iRandomize = ini.GetBool(kSection, "CS_BT_RANDMISE", false) ? 1 : 0;
    m_flashOpInfo.iReadRetry = ini.GetBool(kSection, "CS_BT_READ_RETRY", false) ? 1 : 0;
    m_flashOpInfo.iBadColMode = static_cast<int>(ini.GetInt64(kSection, "CS_BT_BADCOL_MODE", 0));
    m_flashOpInfo.iReserved = 0;
}

void CBootBasic::ReadBootPointCfg(const std::string& dir) {
    m_bootChCfgList.clear();
    const PublicW32::IIniFile ini(m_cfgPath);
    for (int ch = 0; ch < 4; ++ch) {
        if (!ini.GetBool(kSection, ChFlagKey(ch), false)) continue;
        auto rec = std::make_unique<_STR_BOOT_CH_CFG>();
        rec->byCh = static_cast<BYTE>(ch);
        // 0xFF marks a LUN as not in use, and BuildBoot skips it. Only LUN 0 of an enabled CE is
        // opened below, so the other LUNs keep the mark.
        std::memset(rec->abyLunUse, 0xFF, sizeof rec->abyLunUse);
        for (int ce = 0; ce < 4; ++ce) {
            if (!ini.GetBool(kSection, CeFlagKey(ch, ce), false)) continue;
            rec->abyLunUse[ce][0] = 0;
            // One bit per CE: CE 0 and CE 2 enabled give the mask 5.
            rec->byCeMask |= static_cast<BYTE>(1u << ce);
            rec->atBootCfg[ce][0] = m_bootCfgInfo;
            ReadEmbedErrCfg(*rec, static_cast<BYTE>(ch), static_cast<BYTE>(ce), dir);
        }
        // A channel whose flag is set but which has no CE enabled is still added, with mask 0;
        // FitBootPointCfg then picks a CE for it.
        m_bootChCfgList.push_back(std::move(rec));
    }
    FitBootPointCfg();
}

void CBootBasic::FitBootPointCfg() {
    // Without device information there is nothing to compare with, and the configured boot points
    // stand as read.
    if (m_pSlcDevInfo == nullptr) return;
    const _STR_DEVICE_MODEL& model = m_pSlcDevInfo->model;
    for (std::size_t i = 0; i < m_bootChCfgList.size();) {
        _STR_BOOT_CH_CFG& rec = *m_bootChCfgList[i];
        const BYTE ch = rec.byCh;
        const std::size_t ceCount = ch < 8 ? std::min<std::size_t>(GetCeNum(ch, m_pSlcDevInfo), 4) : 0;
        int firstUsable = -1;
        for (std::size_t ce = 0; ce < ceCount; ++ce) {
            const bool usable = ch < 8 && model.abyChannelOff[ch] == 0 && ce < 16 && model.atCe[ch].abyCeOff[ce] == 0;
            if (!usable) {
                // The mask bit and the LUN mark change together, because BuildBoot tests both
                // before it makes a table.
                rec.byCeMask &= static_cast<BYTE>(~(1u << ce));
                rec.abyLunUse[ce][0] = 0xFF;
            } else if (firstUsable < 0) {
                firstUsable = static_cast<int>(ce);
            }
        }
        if (firstUsable < 0) {
            LogRefusal("FitBootPointCfg", "channel " + std::to_string(ch) + " has no present CE; dropped");
            m_bootChCfgList.erase(m_bootChCfgList.begin() + static_cast<std::ptrdiff_t>(i));
            // rec refers to a destroyed record from here on, so the loop must go round at once.
            // Starting again at 0 only repeats work: a record already fitted comes through
            // unchanged, and the list is one shorter each time, so the loop ends.
            i = 0;
            continue;
        }
        // A channel left without any CE boots from its first usable one: if CE 0 is switched off
        // and CE 1 is not, the mask becomes 2 and LUN 0 of CE 1 gets the common boot settings.
        if (rec.byCeMask == 0) {
            rec.byCeMask = static_cast<BYTE>(1u << firstUsable);
            rec.abyLunUse[firstUsable][0] = 0;
            rec.atBootCfg[firstUsable][0] = m_bootCfgInfo;
        }
        ++i;
    }
}

void CBootBasic::ReadEmbedErrCfg(_STR_BOOT_CH_CFG& rec, BYTE ch, BYTE ce, const std::string& dir) const {
    if (ce >= BOOT_CFG_MAX_CE) return;
    BYTE* table = rec.abyEmbedErr[ce];
    // Slots that no section fills keep 0xFF in all their bytes.
    std::memset(table, 0xFF, boot::EMBED_TAB_LEN);
    const std::string base = dir.empty() ? PublicW32::GetModulePath() : dir;
    const PublicW32::IIniFile ini(base + "\\conf\\BootCfg\\embedErr.ini");
    const std::string keyText = "CH" + std::to_string(ch) + "_CE" + std::to_string(ce);
    std::vector<std::string> sections;
    ini.GetSectionNames(sections);
    for (const std::string& sec : sections) {
        // Only the start of the name has to match, so several sections can serve one CE, each
        // filling the slot of its own boot point and copy. When two name the same slot, the later
        // one overwrites the bytes it lists.
        if (sec.compare(0, keyText.size(), keyText) != 0) continue;
        const std::int64_t bootNo = ini.GetInt64(sec, "EMBED_BOOT_NO", 0);
        const std::int64_t copyNo = ini.GetInt64(sec, "EMBED_BOOT_CODE_NO", 0);
        const std::string list = ini.GetString(sec, "EMBED_BOOT_CODE_DMA_NO_ARRA", "NULL");
        if (list.empty()) continue;
        // Both numbers come from the file and index the table below, so they are checked before
        // the slot address is formed.
        if (bootNo < 0 || bootNo >= static_cast<std::int64_t>(boot::EMBED_BOOT_NUMS) || copyNo < 0 ||
            copyNo >= static_cast<std::int64_t>(boot::EMBED_CODE_COPIES)) {
            LogRefusal("ReadEmbedErrCfg", "section " + sec + ": boot point " + std::to_string(bootNo) +
                                              " copy " + std::to_string(copyNo) + " has no slot; skipped");
            continue;
        }
        // Slots lie by boot point first, then by copy: boot point 1, copy 0 begins
        // EMBED_CODE_COPIES times EMBED_DMA_NUMS bytes into the table.
        BYTE* slot = table + (static_cast<std::size_t>(bootNo) * boot::EMBED_CODE_COPIES + copyNo) *
                                 boot::EMBED_DMA_NUMS;
        std::size_t pos = 0;
        // The list is split at semicolons, and one ending in a semicolon adds no further item.
        // "3;7;" stores 3 and 7 and leaves the rest of the slot alone, while the empty item in
        // "3;;7" is stored as 0.
        for (std::size_t n = 0; n < boot::EMBED_DMA_NUMS; ++n) {
            slot[n] = static_cast<BYTE>(LeadingNumber(list.substr(pos)));
            const std::size_t semi = list.find(';', pos);
            if (semi == std::string::npos) break;
            pos = semi + 1;
            if (pos >= list.size()) break;
        }
    }
}

// Stops at the first table that fails and returns 0; maps made before that stay in out, so a
// caller should use them only when the result is 1.
int CBootBasic::BuildBoot(std::vector<TAB_MAP>& out) {
    std::size_t made = 0;
    const std::size_t lunOfChip =
        m_pBasicFlashInfo != nullptr ? std::min<std::size_t>(m_pBasicFlashInfo->m_tFlashParam.byLunOfChip, 4) : 1;
    for (const auto& recPtr : m_bootChCfgList) {
        _STR_BOOT_CH_CFG& rec = *recPtr;
        for (BYTE ce = 0; ce < BOOT_CFG_MAX_CE; ++ce) {
            if ((rec.byCeMask & (1u << ce)) == 0) continue;
            for (BYTE lun = 0; lun < lunOfChip; ++lun) {
                if (rec.abyLunUse[ce][lun] == 0xFF) continue;
                std::unique_ptr<CBootTableManagerBasic> mgr = CreateTabManager();
                if (mgr == nullptr) return 0;
                CBootTableManagerBasic::Wiring w;
                w.pAddrManage = m_pAddrManage;
                w.ch = rec.byCh;
                w.ce = ce;
                w.lun = lun;
                w.pBasicFlashInfo = m_pBasicFlashInfo;
                w.codeMap = m_codeMap;
                w.pFlashOpInfo = &m_flashOpInfo;
                // This address points into the channel record, which the list holds through a
                // unique_ptr, so the record stays where it is even if the list's own storage
                // moves.
                w.pBootCfgInfo = &rec.atBootCfg[ce][lun];
                w.pEmbedErrTab = rec.abyEmbedErr[ce];
                w.pSlcDevInfo = m_pSlcDevInfo;
                w.pErrManage = m_pErrManage;
                w.managerParam = m_managerParam;
                mgr->Wire(w);
                PrepareManager(*mgr);
                // The manager is stored before it builds, so it stays reachable through
                // BytesBehind even if the build fails. mgr is empty after the move, hence the new
                // reference.
                m_tabManagers.push_back(std::move(mgr));
                CBootTableManagerBasic& m = *m_tabManagers.back();
                TAB_MAP map;
                if (m.MakeBootTable(map) == 0) {
                    // A manager that fails without a code or a part name leaves the error holder
                    // as it was, rather than writing an empty error into it.
                    if (m.GetFirstErrorCode() != 0 || !m.GetPartNameOfFirstErr().empty()) {
                        m_pErrManage->SetErrorCode(m.GetPartNameOfFirstErr(), static_cast<short>(m.GetFirstErrorCode()));
                    }
                    return 0;
                }
                out.push_back(std::move(map));
                ++made;
                // Only the first list of boot points that isn't empty is kept, for
                // OutputAllOrigBPInfo; the points of later managers are not added.
                if (m_origBootPoints.empty()) m_origBootPoints = m.BootPoints();
            }
        }
    }
    if (made == 0) {
        // A drive reported produced without a boot would never start.
        LogRefusal("CBootBasic::BuildBoot", "no usable boot channel: no boot table made");
        m_pErrManage->SetErrorCode("Boot", BOOT_ERR_NO_TABLE);
        return 0;
    }
    return 1;
}

// Asks the managers in the order they were made and takes the first answer; an empty result means
// that none of them knows the pointer.
std::optional<std::size_t> CBootBasic::BytesBehind(const BYTE* p) const {
    for (const auto& m : m_tabManagers)
        if (const auto n = m->BytesBehind(p)) return n;
    return std::nullopt;
}

WORD CBootBasic::GetFirstErrorCode() const {
    // Before Init has set an error holder this reads as 0, the same as no error.
    return m_pErrManage != nullptr ? static_cast<WORD>(m_pErrManage->GetFirstErrorCode()) : 0;
}
std::string CBootBasic::GetPartNameOfFirstErr() const {
    return m_pErrManage != nullptr ? m_pErrManage->GetFirstErrorKey() : std::string();
}
WORD CBootBasic::GetLastErrorCode() const {
    return m_pErrManage != nullptr ? static_cast<WORD>(m_pErrManage->GetLastErrorCode()) : 0;
}

void CBootBasic::OutputAllOrigBPInfo(const std::string& dir) const {
    const std::string folder = (dir.empty() ? PublicW32::GetModulePath() + "\\log" : dir) + "\\BootTest\\";
    if (!PublicW32::CreateMultiDir(folder)) {
        LogRefusal("OutputAllOrigBPInfo", "cannot create " + folder);
        return;
    }
    // With no boot points the folder has been made, but no file is written.
    if (m_origBootPoints.empty()) return;
    // Written in one pass in the INI layout: one section per point; the
    // column's value text carries its own line break.
    std::string text;
    for (std::size_t i = 0; i < m_origBootPoints.size(); ++i) {
        char rec[96];
        // Point 2 at page 0x40 and column 0x1200 becomes section BOOT_0002 with PADDR=0x40 and
        // CADDR=0x001200. Even the largest index and values need fewer than 96 characters, so no
        // record is cut short.
        std::snprintf(rec, sizeof rec, "[BOOT_%04zu]\r\nPADDR=0x%x\r\nCADDR=0x%06x\r\n\r\n", i,
                      m_origBootPoints[i].dwPage, m_origBootPoints[i].dwColumn);
        text += rec;
    }
    const std::string path = folder + "AllOrigBPInfo.txt";
    if (!PublicW32::SaveBuffToFile(path.c_str(), text.data(), text.size(), true)) {
        LogRefusal("OutputAllOrigBPInfo", "cannot write " + path);
    }
}
