/*
 * Turns a flash ID and a capacity tag into the paths of the configuration files for that part.
 * Each resolver joins the module path, a folder and a file name into a candidate, and FinishPath
 * swaps that for the path of its text copy or for an empty string. The command-queue resolver
 * leans on another one: it reads the part's plane count from the file that the flash ini resolver
 * finds. No state is kept here between calls.
 */
#include "flashconf/FlashSelect.h"

#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"

namespace {

const char kConf[] = "\\public\\Conf\\";
const char kConfSsd[] = "\\public\\Conf\\ssd\\";
const char kWordLineMap[] = "\\public\\Conf\\WordLineMap\\";
const char kExtendFlash[] = "\\ssd\\conf\\extend flash\\flash.ini";
const char kExtendFlashSsd[] = "\\ssd\\conf\\extend flash\\ssd\\flash.ini";

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool Is96GbPart(const std::string& id) { return id == "2CD40C32AA00" || id == "89D40C32AA00"; }

// True when the part's files lie in the ssd sub-folder of \public\Conf\.
bool UsesSsdFolder(const _STR_FLASH_SELECT& select) {
    // The search is a case-sensitive substring match, so the text may stand anywhere in the tag;
    // an empty tag selects the main folder.
    if (Is96GbPart(select.strFlashId)) return Contains(select.strCapacityTag, "96GB");
    if (select.strFlashId == "2CA36032C600") return Contains(select.strCapacityTag, "_58");
    return false;
}

std::string ConfFolder(const _STR_FLASH_SELECT& select) {
    return PublicW32::GetModulePath() + (UsesSsdFolder(select) ? kConfSsd : kConf);
}

// The text copy of the packed file of the candidate's name, when it is there.
std::string FinishPath(const std::string& candidate) {
    std::string copy;
    // The candidate's own extension is dropped first, so Flash.ini and a .txt map name both become
    // a .dat lookup. The copy string starts empty, so a lookup that leaves it alone counts as not
    // found.
    GetDatTempTxtPath(PublicW32::RemoveExtension(candidate) + ".dat", copy);
    return !copy.empty() && PublicW32::IsFileExist(copy) ? copy : std::string();
}

// Plane count of the command-queue template file in use.
BYTE CqPlaneNum(const _STR_FLASH_SELECT& select) {
    const std::string iniPath = GetFlashIniPathBySelect(select);
    // The section is named after the flash ID; a missing file or key gives 0.
    const std::int64_t partPlanes =
        iniPath.empty() ? 0 : PublicW32::IIniFile(iniPath).GetInt64(select.strFlashId, "PLANE_NUM", 0);
    const std::string cfgPath =
        PublicW32::IIniFile(PublicW32::GetModulePath() + "\\UI_3\\UI.conf").GetPath("CFG", "CFG_PATH", "");
    const BYTE choice = cfgPath.empty() ? 0 : PublicW32::IIniFile(cfgPath).GetByte("TEST_PROCEDURE", "PLANE_NUM", 0);
    // A choice of 4 stands for the part's own count, not for four planes: with PLANE_NUM 2 in the
    // part's section it gives 2. Outside an RDT run a choice of 2 holds even for a four-plane
    // part.
    if (choice == 4 || CSettingConf::GetInstance()->IsRdtTestAndLlf()) return static_cast<BYTE>(partPlanes);
    return choice;
}

}  // namespace

void _STR_FLASH_SELECT::SetCapacityTag(const std::string& flashSelect) {
    const std::vector<std::string> pieces = SplitString(flashSelect, ",");
    // "a,b,_58" gives "_58"; with fewer than three fields the tag is emptied, so an earlier one
    // does not survive.
    strCapacityTag = pieces.size() > 2 ? pieces[2] : std::string();
}

_STR_FLASH_SELECT GetFlashSelect(const std::string& flashId, const std::string& flashSelect) {
    _STR_FLASH_SELECT select;
    select.strFlashId = flashId;
    select.SetCapacityTag(flashSelect.empty() ? CSettingConf::GetInstance()->GetFlashSelect() : flashSelect);
    return select;
}

// All four outputs are plain strings, so the compiler cannot catch two swapped arguments.
void GetFlashCfgPaths(const _STR_FLASH_SELECT& select, std::string& flashCqPath, std::string& wordLineMapPath,
                      std::string& flashTypePath, std::string& flashIniPath) {
    flashTypePath = GetFlashTypePathBySelect(select);
    flashIniPath = GetFlashIniPathBySelect(select);
    flashCqPath = GetFlashCqPathBySelect(select);
    wordLineMapPath = GetWordLineMapPathBySelect(select);
}

std::string GetFlashIniPathBySelect(const _STR_FLASH_SELECT& select) {
    return FinishPath(ConfFolder(select) + "Flash.ini");
}

std::string GetFlashTypePathBySelect(const _STR_FLASH_SELECT& select) {
    return FinishPath(ConfFolder(select) + "FlashType.ini");
}

std::string GetFlashCqPathBySelect(const _STR_FLASH_SELECT& select) {
    const char* name = nullptr;
    switch (CqPlaneNum(select)) {
    case 4: name = "FlashCQ_MultiPlane.ini"; break;
    case 2: name = "FlashCQ_TwoPlane.ini"; break;
    case 1: name = "FlashCQ_SignalPlane.ini"; break;
    default: return std::string();  // no template file for that plane count
    }
    return FinishPath(ConfFolder(select) + name);
}

std::string GetWordLineMapPathBySelect(const _STR_FLASH_SELECT& select) {
    const std::string& id = select.strFlashId;
    std::string suffix = ".txt";
    // The maps share one folder whatever the tag, so the file name carries the choice:
    // 2CD40C32AA00 becomes 2CD40C32AA00_M16 with a 96GB tag and 2CD40C32AA00_N18 otherwise.
    if (Is96GbPart(id))
        suffix = Contains(select.strCapacityTag, "96GB") ? "_M16.txt" : "_N18.txt";
    else if (id == "2CB47832AA04")
        suffix = Contains(select.strCapacityTag, "_28") ? "_28.txt" : "_48.txt";
    return FinishPath(PublicW32::GetModulePath() + kWordLineMap + id + suffix);
}

std::string GetExtendFlashIniPath(const _STR_FLASH_SELECT& select) {
    bool ssd = UsesSsdFolder(select);
    // For this part the tag names the main folder and every other tag the ssd one.
    if (select.strFlashId == "2CB47832AA04") ssd = !Contains(select.strCapacityTag, "_48");
    return FinishPath(PublicW32::GetModulePath() + (ssd ? kExtendFlashSsd : kExtendFlash));
}
