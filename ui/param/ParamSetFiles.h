// The parameter sets on disk as the Parameter page saves and loads them: the
// tool's sets in \UI_3\Parameter (NAME.conf, or NAME.dat which may hold a
// packed block), where a new set made by "Save Config As" goes, how its text
// is taken from the set it copies, and the records the page must take from
// the set that has just become active.
//
// A set's text is never written into a packed file: a new set copied from a
// .dat set is a text file, packed into its .dat beside after the page was
// applied to the text. Files are replaced in one step (a sibling renamed
// over them), so a reader sees the old file or the new one.
//
// Used on the UI thread.
#pragma once

#include <string>
#include <vector>

#include "common/SettingRecords.h"

class COtherParamFrameDlg;

namespace uiparam {

// <tool>\UI_3\Parameter\ (with the trailing separator).
std::string ParamSetFolder();

// The text after the last "." of path; the whole text when it has none.
std::string CfgPathExt(const std::string& path);

// Whether path's extension is ext ("dat", "conf") in any letter case: the
// file lookup ignores case, so B.DAT and B.dat are one file and one kind.
bool HasSetExt(const std::string& path, const std::string& ext);

// One file of the sets folder: the name "List No." shows (the file name
// without its extension) and the file name itself.
struct ParamSetEntry {
    std::string name;
    std::string fileName;
};
// The sets of the sets folder (its NAME.conf and NAME.dat files, any letter
// case), by name (letters folded to capitals, then bytes); a NAME.dat beside
// a NAME.conf is not listed again. The other files there
// (the lock files the serial numbers' advance leaves beside a set) are no
// sets: a name offered for one would make a file that does not exist active.
std::vector<ParamSetEntry> ListParamSets();
// Sets in the order and with the hiding of ListParamSets.
std::vector<ParamSetEntry> SortedSets(std::vector<ParamSetEntry> sets);

// The file a name of "List No." stands for: NAME.conf when it exists, else
// NAME.dat.
std::string ParamSetPathOfName(const std::string& name);

// Where "Save Config As" puts the new set when the operator chose chosen
// while oldPath was active.
struct SaveAsPlan {
    std::string oldExt;      // CfgPathExt of the old set, in lower case
    std::string textPath;    // the new set's text file, made active
    std::string packedPath;  // the .dat the text is packed into; empty when not packed
    std::string listName;    // the name "List No." shows for the new set
};
// ".conf" is appended to a chosen file name without "."; a new set copied
// from a .dat set keeps its text in NAME.conf and is packed into NAME.dat
// beside it (a chosen NAME.dat names both).
SaveAsPlan PlanSaveAs(const std::string& oldPath, const std::string& chosen);

// A file the plan would write that exists already although the operator did
// not choose it (NAME.conf for a typed NAME, the text or packed file beside
// a chosen one): another set, which the save must not overwrite. Empty when
// the plan writes no such file.
std::string UnchosenFileOfPlan(const SaveAsPlan& plan, const std::string& chosen);

// Writes the text of the old set into the plan's text file:
//   - a .conf set: its bytes (a set that cannot be read copies nothing and
//     leaves the new file as it is, which is not an error);
//   - a .dat set: its temporary text copy when the start-up unpacking made
//     one, else the .dat itself unpacked (a plain-text .dat is taken as it
//     is); false with why when neither gives a text, nothing written then;
//   - any other extension: nothing.
bool CopySetText(const SaveAsPlan& plan, const std::string& oldPath, std::string& why);

// Packs the plan's text file into its .dat; true when the plan packs nothing.
bool PackSavedSet(const SaveAsPlan& plan);

// The file to make active when the set at path is chosen: path itself, or,
// for a packed block, the text set NAME.conf beside it, made from it now.
// False with why when a packed set has no text set to become: NAME.conf is
// there already (it is not overwritten) or the text cannot be had.
bool TextFileOfSet(const std::string& path, std::string& active, std::string& why);

// At start-up, before anything writes a setting: when UI.conf names a packed
// set, its text set (TextFileOfSet) becomes the active one. False with why
// when it has none; the packed set is then still named and must not be used.
bool ActivateTextOfStartupSet(std::string& why);

// The records that the page and its sub-dialogs hold for the active set and
// write back on the next apply ([RDT], [OTHER_CID], [PROTOCOL]), read again
// from the set that is active now. The RDT dialogs keep the record's
// address, which stays.
void ReloadSetRecords(_STR_RDT_PARAM& rdtParam, COtherParamFrameDlg* otherFrame);

}  // namespace uiparam
