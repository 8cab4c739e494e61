/*
 * Manages parameter sets kept in one folder, each a plain ".conf" text, a packed ".dat" or both.
 * Saving under a new name runs in steps: PlanSaveAs fixes the paths, CopySetText puts the old
 * set's text at the new text path, and PackSavedSet packs that text when the plan names a packed
 * file. At start-up the same copy step turns a packed set into a text set, whose path then
 * replaces the configured one. Where both forms of a name exist, the plain one wins in the list
 * and in the path lookup.
 */
#include "ui/param/ParamSetFiles.h"

#include <algorithm>

#include "common/FileOp/FileOp.h"
#include "common/PublicFun.h"
#include "common/SettingConf.h"
#include "platform/appdata.h"
#include "platform/logsink.h"
#include "platform/path.h"
#include "ui/config/PackedCfgFile.h"
#include "ui/param/OtherParamDlg.h"

namespace uiparam {

namespace {

// Folds only A to Z, so the result does not depend on the locale.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Two spellings of one file: the lookup finds existing components without
// regard to letter case.
bool SameFile(const std::string& a, const std::string& b) { return plat::ToHostPath(a) == plat::ToHostPath(b); }

// Only the file name counts; a dot in a folder name does not pass for an extension.
bool HasDotInFileName(const std::string& path) {
    return PublicW32::GetFileNameFromPath(path).find('.') != std::string::npos;
}

// Folder created first; the file replaced in one step.
bool WriteSetFile(const std::string& path, const std::string& text) {
    return PublicW32::CreateMultiDir(PublicW32::GetParentPath(path)) && plat::ReplaceFileContent(path, text);
}

}  // namespace

std::string ParamSetFolder() { return PublicW32::GetModulePath() + "\\UI_3\\Parameter\\"; }

// Without a dot the whole path comes back, not an empty text.
std::string CfgPathExt(const std::string& path) {
    std::size_t const dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

bool HasSetExt(const std::string& path, const std::string& ext) { return Lower(CfgPathExt(path)) == Lower(ext); }

std::vector<ParamSetEntry> ListParamSets() {
    std::vector<std::string> files;
    PublicW32::GetFileNames(ParamSetFolder(), files);
    std::vector<ParamSetEntry> sets;
    sets.reserve(files.size());
    for (std::string& file : files) {
        if (!HasSetExt(file, "conf") && !HasSetExt(file, "dat")) continue;
        std::string name = PublicW32::RemoveExtension(file);
        // The name has to be derived first, since the file name is moved away here.
        sets.push_back({std::move(name), std::move(file)});
    }
    return SortedSets(std::move(sets));
}

std::vector<ParamSetEntry> SortedSets(std::vector<ParamSetEntry> sets) {
    // By name, whatever the folder's order (a set written anew moves in it):
    // letters without regard to case as "sort -f" folds them, then bytes.
    auto const folded = [](std::string text) {
        // Folding to upper case matters for characters between the two letter ranges: "_" sorts
        // after "B" but before "b", so "ab" comes ahead of "a_b".
        for (char& c : text)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return text;
    };
    std::sort(sets.begin(), sets.end(), [&](const ParamSetEntry& a, const ParamSetEntry& b) {
        std::string const fa = folded(a.name), fb = folded(b.name);
        if (fa != fb) return fa < fb;
        // A plain set before the packed one of its name, which it hides.
        bool const ca = HasSetExt(a.fileName, "conf"), cb = HasSetExt(b.fileName, "conf");
        if (ca != cb) return ca;
        // Separates names that differ only in case, so the order does not depend on how the folder
        // was read.
        return a.fileName < b.fileName;
    });
    // A packed set shows once, unless a plain set of that name is listed.
    std::vector<ParamSetEntry> shown;
    // Comparing with the last shown set is enough, because sorting has put equal names side by
    // side with the plain one first. "a.conf", "A.dat", "b.dat" leaves "a.conf" and "b.dat".
    for (ParamSetEntry& set : sets) {
        bool const hidden =
            HasSetExt(set.fileName, "dat") && !shown.empty() && folded(shown.back().name) == folded(set.name);
        if (!hidden) shown.push_back(std::move(set));
    }
    return shown;
}

// The ".dat" path is the fallback and is not checked, so the answer may name a file that does not
// exist.
std::string ParamSetPathOfName(const std::string& name) {
    std::string const conf = ParamSetFolder() + name + ".conf";
    return PublicW32::IsFileExist(conf) ? conf : ParamSetFolder() + name + ".dat";
}

// From a packed set, choosing either "new" or "new.dat" plans the text "new.conf", the packed file
// "new.dat" and the list name "new". From any other set the packed path stays empty, which tells
// PackSavedSet there is nothing to pack.
SaveAsPlan PlanSaveAs(const std::string& oldPath, const std::string& chosen) {
    SaveAsPlan plan;
    plan.oldExt = Lower(CfgPathExt(oldPath));
    // Any dot counts as an extension: "set1.2" is kept as typed and gets no ".conf".
    std::string const path = HasDotInFileName(chosen) ? chosen : chosen + ".conf";
    if (plan.oldExt == "dat") {
        // The text the page is applied to must not be the packed file.
        std::string const stem = PublicW32::RemoveExtension(path);
        bool const chosenDat = HasSetExt(path, "dat");
        plan.textPath = chosenDat ? stem + ".conf" : path;
        plan.packedPath = chosenDat ? path : stem + ".dat";
    } else {
        plan.textPath = path;
    }
    plan.listName = PublicW32::RemoveExtension(
        PublicW32::GetFileNameFromPath(plan.packedPath.empty() ? plan.textPath : plan.packedPath));
    return plan;
}

// Finds an existing file that the plan would write although the chosen path is another one, such
// as "new.conf" when "new.dat" was picked. The text file is looked at first; an empty answer means
// there is none.
std::string UnchosenFileOfPlan(const SaveAsPlan& plan, const std::string& chosen) {
    for (const std::string* file : {&plan.textPath, &plan.packedPath}) {
        if (file->empty() || SameFile(*file, chosen)) continue;
        if (PublicW32::IsFileExist(*file)) return *file;
    }
    return {};
}

// Only a packed source can fail here, with the reason in why. For a plain one a failed write is
// just logged, and for any other extension nothing is copied.
bool CopySetText(const SaveAsPlan& plan, const std::string& oldPath, std::string& why) {
    if (plan.oldExt == "conf") {
        std::string text;
        // A set that cannot be read leaves the new file as it is: the page
        // applied to it makes the set.
        if (ReadCfgFileBytes(oldPath, text, MAX_PACKED_CFG_FILE) && !WriteSetFile(plan.textPath, text))
            plat::WriteLogLine("parameter set: cannot write " + plan.textPath);
        return true;
    }
    if (plan.oldExt != "dat") return true;

    std::string copy;
    if (GetDatTempTxtPath(oldPath, copy)) {
        std::string text;
        // Once a copy's path is known, an unreadable copy ends the call; unpacking is tried only
        // when there is no such path.
        if (!ReadCfgFileBytes(copy, text, MAX_PACKED_CFG_FILE)) {
            why = "cannot read the text of " + oldPath;
            return false;
        }
        if (!WriteSetFile(plan.textPath, text)) {
            why = "cannot write " + plan.textPath;
            return false;
        }
        return true;
    }
    // No copy from the start-up: the packed set itself is unpacked.
    if (!UnpackCfgFile(oldPath, plan.textPath)) {
        why = "cannot unpack " + oldPath + " into " + plan.textPath;
        return false;
    }
    return true;
}

// Reads the text file, so it belongs after that file has its final content. A plan without a
// packed path counts as success.
bool PackSavedSet(const SaveAsPlan& plan) {
    return plan.packedPath.empty() || PackCfgFile(plan.textPath, plan.packedPath);
}

// A plain set is its own text. For a packed one the ".conf" beside it is created, but an existing
// one is refused instead of overwritten. active is set only on success.
bool TextFileOfSet(const std::string& path, std::string& active, std::string& why) {
    if (!IsPackedCfgFile(path)) {
        active = path;
        return true;
    }
    // The packed path stays empty because CopySetText uses just the old extension and the text
    // path.
    SaveAsPlan plan;
    plan.oldExt = "dat";
    plan.textPath = PublicW32::RemoveExtension(path) + ".conf";
    if (PublicW32::IsFileExist(plan.textPath)) {
        why = path + " is packed; its text set " + plan.textPath + " is the one to choose";
        return false;
    }
    if (!CopySetText(plan, path, why)) return false;
    active = plan.textPath;
    return true;
}

// On failure the configured path stays as it was; it is also left alone when the set is already
// plain text.
bool ActivateTextOfStartupSet(std::string& why) {
    CSettingConf* const conf = CSettingConf::GetInstance();
    std::string const named = conf->GetCfgFilePath();
    std::string active;
    if (!TextFileOfSet(named, active, why)) return false;
    if (active != named) {
        plat::WriteLogLine("parameter set: " + named + " is packed; its text set " + active + " is made active");
        conf->SetCfgPath(active);
    }
    return true;
}

// Refills the caller's record in place, so dialogs holding its address see the new values. Without
// a frame only that record is reloaded.
void ReloadSetRecords(_STR_RDT_PARAM& rdtParam, COtherParamFrameDlg* otherFrame) {
    CSettingConf::GetInstance()->GetRdtParam(&rdtParam);
    if (!otherFrame) return;
    otherFrame->CidPage().ReloadParam();
    otherFrame->ProtocolPage().ReloadParam();
}

}  // namespace uiparam
