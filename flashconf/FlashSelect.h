// Which configuration files describe a drive's NAND part. The part is known
// by its flash ID; the operator's flash entry ([GENERAL] FLASH_SELECT of the
// parameter file, "a,b,<capacity tag>,...") adds a capacity tag, which for a
// few flash IDs chooses between the main configuration folder and its ssd
// sub-folder, or between two word-line map files:
//
//   flash ID                      tag looked for   files it switches
//   2CD40C32AA00, 89D40C32AA00    "96GB"           flash, type, CQ, extended, word-line map
//   2CA36032C600                  "_58"            flash, type, CQ, extended
//   2CB47832AA04                  "_48" / "_28"    extended (reversed sense) / word-line map
//
// The resolvers find the temporary text copies of the packed (.dat) files
// only; an .ini lying beside a .dat is not used. A file that is not there
// gives the empty path, which CBaseFlashConf takes as "use your defaults".
#pragma once

#include <string>

// A flash ID paired with the capacity tag of a flash select value.
struct _STR_FLASH_SELECT {
    std::string strFlashId;
    std::string strCapacityTag;  // third comma-separated field; empty when there is none

    void SetCapacityTag(const std::string& flashSelect);
};

// An empty flashSelect stands for the configured FLASH_SELECT.
_STR_FLASH_SELECT GetFlashSelect(const std::string& flashId, const std::string& flashSelect);

// The four paths a CBaseFlashConf is built from; each names an existing file
// or is empty.
void GetFlashCfgPaths(const _STR_FLASH_SELECT& select, std::string& flashCqPath, std::string& wordLineMapPath,
                      std::string& flashTypePath, std::string& flashIniPath);

std::string GetFlashIniPathBySelect(const _STR_FLASH_SELECT& select);
std::string GetFlashTypePathBySelect(const _STR_FLASH_SELECT& select);
// FlashCQ_MultiPlane, _TwoPlane or _SignalPlane by the plane count in use
// (the operator's choice, or the part's own when that is 4 or an RDT test
// with low-level format runs); no file for any other count.
std::string GetFlashCqPathBySelect(const _STR_FLASH_SELECT& select);
std::string GetWordLineMapPathBySelect(const _STR_FLASH_SELECT& select);
std::string GetExtendFlashIniPath(const _STR_FLASH_SELECT& select);
