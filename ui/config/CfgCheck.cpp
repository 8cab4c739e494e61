/*
 * Keeps INI lists that pair a file's path with its MD5 digest, and tells whether the configuration
 * copies still match theirs. The configuration side works on the parallel vectors CheckedCopies
 * fills, so one index names a copy and the file behind it. SetCfgFileMd5 builds the list anew,
 * CheckCfgFileMd5 matches copies to entries, and RefreshCfgCheckEntries rewrites just the entries
 * of files the program wrote. CCfgCheckKeeper finds those files by comparing digests taken before
 * and after a write. Entries must be numbered from 0 without gaps, because their count is derived
 * from the number of keys.
 */
#include "ui/config/CfgCheck.h"

#include <strings.h>

#include <algorithm>
#include <set>
#include <vector>

#include "common/CompressBlock.h"
#include "common/FileOp/FileOp.h"
#include "common/FileOp/PathScope.h"
#include "common/INI/IniFile.h"
#include "common/Md5.h"
#include "common/PublicFun.h"
#include "platform/file.h"
#include "platform/logsink.h"
#include "ui/config/PackedCfgFile.h"
#include "ui/config/TempCfgCopies.h"

namespace {

const char kCfgCheck[] = "CFG_CHECK";
const char kCodeCheck[] = "CODE_CHECK";
// The largest value a DWORD holds, so the length casts here and in ReadCfgFileBytes lose nothing;
// a file of exactly 4 GiB is one byte over and is refused.
constexpr ULONGLONG kMaxCheckedFile = 0xFFFFFFFFULL;  // read whole, with a 32-bit length

// The digest of a whole file; empty when it cannot be read.
std::string FileDigest(const std::string& path) {
    std::string bytes;
    // The empty result is the failure mark; code that writes or matches an entry tests for it
    // before using the digest.
    if (!ReadCfgFileBytes(path, bytes, kMaxCheckedFile)) return std::string();
    std::string digest;
    GetMd5String(bytes.size(), digest, bytes.data());
    return digest;
}

// The copies of the configuration file list, without the first copy of each
// integrity list, and beside each copy the file it stands for; false without
// a temporary folder.
bool CheckedCopies(std::vector<std::string>& copies, std::string& cfgListCopy,
                   std::vector<std::string>* files = nullptr) {
    // copies must come in empty: the erasing below uses a position in copies as a position in
    // list, and earlier contents would shift one against the other.
    std::string tempRoot;
    GetTempRootDir(tempRoot);
    if (tempRoot.empty()) return false;
    std::vector<std::string> list;
    CollectCfgFileList(list);
    for (const auto& entry : list) copies.push_back(TextCopyPathIn(tempRoot, entry));
    cfgListCopy = TextCopyPathIn(tempRoot, CfgCheckListPath());
    const std::string codeListCopy = TextCopyPathIn(tempRoot, CodeCheckListPath());
    // A list cannot vouch for itself, since writing its own digest into it would change the text.
    // A list file that the configuration file list does not name is simply passed over.
    for (const std::string& own : {cfgListCopy, codeListCopy}) {
        const std::string folded = FoldedCfgPath(own);
        auto it = std::find_if(copies.begin(), copies.end(),
                               [&](const std::string& c) { return FoldedCfgPath(c) == folded; });
        if (it == copies.end()) continue;
        // list goes first because the position is computed from it, which the erase from copies
        // invalidates. With the match at copies[2], list[2] and then copies[2] are removed, and
        // the two stay aligned.
        list.erase(list.begin() + (it - copies.begin()));
        copies.erase(it);
    }
    if (files) *files = std::move(list);
    return true;
}

// Writes one entry and reads it back.
bool WriteEntry(const PublicW32::IIniFile& ini, const char* section, std::size_t i, const std::string& file,
                const std::string& digest) {
    const std::string fileKey = "FILE" + std::to_string(i);
    const std::string md5Key = "MD5" + std::to_string(i);
    // Each value is read back before the next one is written, so a path or digest the INI text
    // cannot hold unchanged stops here. A failure at the digest leaves the FILE key in place
    // without a good MD5 key.
    return ini.WriteString(section, fileKey, file) && ini.GetString(section, fileKey, "") == file &&
           ini.WriteString(section, md5Key, digest) && ini.GetString(section, md5Key, "") == digest;
}

// Deletes the old list copy and opens a new one at the same place.
void StartList(const std::string& listCopy) {
    // Entries of a longer old list would otherwise survive: with 5 old and 3 new ones, FILE3 and
    // FILE4 would stay and CheckCfgFileMd5 would count 5 entries against 3 copies.
    if (PublicW32::IsFileExist(listCopy)) plat::DeleteFile(listCopy);
}

// The text the next start checks for a listed file: its copy, as exit packs
// it back; where no packed file stands beside, the .ini the program reads and
// writes in place, which exit takes into the copy; for a file new in this
// run, the text it unpacks to.
std::string NextStartDigest(const std::string& file, const std::string& copy) {
    // Both neighbours are derived from the name without its extension, so the result does not
    // depend on whether the caller names the .dat or the .ini.
    const std::string dat = PublicW32::RemoveExtension(file) + ".dat";
    const std::string ini = PublicW32::RemoveExtension(file) + ".ini";
    const bool hasDat = PublicW32::IsFileExist(dat);
    if (hasDat && PublicW32::IsFileExist(copy)) return FileDigest(copy);
    // Reached when the packed file or its copy is missing. The .ini is tried before the packed
    // file is unpacked below, so it wins where both exist without a copy.
    if (PublicW32::IsFileExist(ini)) return FileDigest(ini);
    if (!hasDat) return FileDigest(file);
    std::string bytes, text;
    if (!ReadCfgFileBytes(dat, bytes, kMaxCheckedFile)) return std::string();
    const auto len = static_cast<DWORD>(bytes.size());
    // A .dat without a valid block header is taken as plain text and hashed as it stands; one with
    // a header that does not unpack gives the empty digest.
    if (PublicW32::CheckBlockHeader(bytes.data(), len) == 0) {
        text = std::move(bytes);
    } else if (!PublicW32::UncompressBlockToText(bytes.data(), len, text)) {
        return std::string();
    }
    std::string digest;
    GetMd5String(text.size(), digest, text.data());
    return digest;
}

// The file's path below the tool folder, for messages.
std::string ToolRelative(const std::string& file) {
    const std::string rel = PublicW32::GetRelativePath(file);
    return rel.empty() ? file : rel;
}

}  // namespace

CCfgCheckKeeper::Digests CCfgCheckKeeper::ListedDigests() {
    Digests digests;
    std::vector<std::string> copies, files;
    std::string listCopy;
    if (!CheckedCopies(copies, listCopy, &files)) return digests;
    // The folded path is the key, so a file listed twice takes one place in the map. The value
    // keeps the path as spelled, which Commit hands on to RefreshCfgCheckEntries.
    for (std::size_t i = 0; i < copies.size(); ++i)
        digests[FoldedCfgPath(copies[i])] = {copies[i], NextStartDigest(files[i], copies[i])};
    return digests;
}

std::string CfgCheckListPath() { return PublicW32::GetModulePath() + "\\public\\Conf\\CfgCheck.dat"; }
std::string CodeCheckListPath() { return PublicW32::GetModulePath() + "\\public\\Conf\\CodeCheck.dat"; }

std::string StripPathPrefix(const std::string& path, const std::string& prefix) {
    if (path.empty()) return std::string();
    if (prefix.empty()) return path;
    return PublicW32::PathBelow(path, prefix);
}

bool SetCfgFileMd5() {
    std::vector<std::string> copies;
    std::string listCopy;
    if (!CheckedCopies(copies, listCopy)) return false;
    std::string bin;
    GetTempBinDir(bin);
    StartList(listCopy);
    const PublicW32::IIniFile ini(listCopy);
    // The index in copies becomes the entry number, which gives the unbroken numbering from 0 that
    // the check relies on. The digest is that of the copy as it is now, not of its next-start
    // text.
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const std::string digest = FileDigest(copies[i]);
        const std::string file = StripPathPrefix(copies[i], bin);
        if (digest.empty() || file.empty() || !WriteEntry(ini, kCfgCheck, i, file, digest)) {
            plat::WriteLogLine("configuration list not written: no usable copy " + copies[i]);
            return false;
        }
    }
    return true;
}

bool SetCodeFileMd5() {
    std::vector<std::string> files;
    if (!PublicW32::GetAllFilePathsEx(PublicW32::GetModulePath() + "\\ssd\\Code", files, "*")) return false;
    // Sorting makes the entry numbers independent of the order in which the folder search returns
    // the files.
    std::sort(files.begin(), files.end(),
              [](const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) < 0; });
    std::string listCopy;
    GetDatTempTxtPath(CodeCheckListPath(), listCopy);
    if (listCopy.empty()) return false;
    StartList(listCopy);
    const PublicW32::IIniFile ini(listCopy);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string digest = FileDigest(files[i]);
        const std::string file = PublicW32::GetRelativePath(files[i]);
        // A relative path equal to the full one means nothing was cut off, and such a path is
        // refused because entries are relative to the tool folder.
        if (digest.empty() || file.empty() || file == files[i] || !WriteEntry(ini, kCodeCheck, i, file, digest)) {
            plat::WriteLogLine("code list not written: cannot list " + files[i]);
            return false;
        }
    }
    return true;
}

bool CheckCfgFileMd5(std::vector<std::string>* failed) {
    std::vector<std::string> copies, files;
    std::string listCopy;
    if (!CheckedCopies(copies, listCopy, &files)) return false;
    const PublicW32::IIniFile ini(listCopy);
    std::vector<std::string> keys, values;
    ini.GetSection(kCfgCheck, keys, values);
    // Two keys make one entry: 6 keys give 3 entries. The count must equal the number of copies
    // even when each copy finds a match, or surplus entries would go unnoticed.
    const std::size_t entries = keys.size() / 2;
    bool ok = entries == copies.size();

    struct Entry {
        std::string file;
        std::string digest;
        bool used = false;
    };
    std::vector<Entry> list(entries);
    for (std::size_t j = 0; j < entries; ++j) {
        // Entries are read by number, not in section order. A missing number yields an empty file
        // name, which the search below skips.
        list[j].file = FoldedCfgPath(ini.GetString(kCfgCheck, "FILE" + std::to_string(j), ""));
        list[j].digest = ini.GetString(kCfgCheck, "MD5" + std::to_string(j), "");
    }
    std::string bin;
    GetTempBinDir(bin);
    // Every copy is looked at, so that each file that fails can be named.
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const std::string digest = FileDigest(copies[i]);
        const std::string file = FoldedCfgPath(StripPathPrefix(copies[i], bin));
        // A used entry is out of the search, so a file listed twice needs two entries. Paths are
        // compared folded, digests exactly.
        auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) {
            return !e.used && !e.file.empty() && e.file == file && e.digest == digest;
        });
        // The empty digest has to be ruled out here: an unreadable copy would otherwise match an
        // entry whose MD5 key is missing.
        if (!digest.empty() && !file.empty() && it != list.end()) {
            it->used = true;
            continue;
        }
        ok = false;
        if (failed) failed->push_back(ToolRelative(files[i]));
    }
    // These branches only choose the names to report. ok is already false in both, as the counts
    // differ.
    if (failed && entries == 0 && !copies.empty()) {
        // No list at all: one name says it all.
        failed->assign(1, ToolRelative(CfgCheckListPath()));
    } else if (failed && entries > copies.size()) {
        // Entries left over: files the list names are gone.
        for (std::size_t j = 0; j < entries; ++j)
            if (!list[j].used) failed->push_back("FILE" + std::to_string(j) + "=" + ini.GetString(kCfgCheck, "FILE" + std::to_string(j), ""));
    }
    return ok;
}

bool RefreshCfgCheckEntries(const std::vector<std::string>& written) {
    std::vector<std::string> copies, files;
    std::string listCopy;
    if (!CheckedCopies(copies, listCopy, &files)) return false;
    // A station without a list has nothing to keep true.
    if (!PublicW32::IsFileExist(listCopy)) return true;
    std::string tempRoot, bin;
    GetTempRootDir(tempRoot);
    GetTempBinDir(bin);
    std::set<std::string> wanted;
    for (const std::string& w : written) {
        // Written files are brought to one form, the folded copy path, so that a file and its copy
        // count as the same one.
        const bool isCopy = !PublicW32::PathBelow(w, bin).empty();
        wanted.insert(FoldedCfgPath(isCopy ? w : TextCopyPathIn(tempRoot, w)));
    }

    const PublicW32::IIniFile ini(listCopy);
    std::vector<std::string> keys, values;
    ini.GetSection(kCfgCheck, keys, values);
    std::size_t entries = keys.size() / 2;
    std::vector<std::string> entryFiles(entries);
    for (std::size_t j = 0; j < entries; ++j)
        entryFiles[j] = FoldedCfgPath(ini.GetString(kCfgCheck, "FILE" + std::to_string(j), ""));

    std::set<std::string> done;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const std::string folded = FoldedCfgPath(copies[i]);
        // done lets the first listing of a file do the work for all its listings; later ones are
        // skipped.
        if (wanted.count(folded) == 0 || !done.insert(folded).second) continue;
        const std::string digest = NextStartDigest(files[i], copies[i]);
        const std::string file = StripPathPrefix(copies[i], bin);
        if (digest.empty() || file.empty()) {
            plat::WriteLogLine("configuration list: no entry for " + files[i] + ": it cannot be read");
            return false;
        }
        // A file listed twice has an entry for each listing; a file new to
        // the list gets its entries after the others.
        const auto listings = static_cast<std::size_t>(std::count_if(
            copies.begin(), copies.end(), [&](const std::string& c) { return FoldedCfgPath(c) == folded; }));
        std::size_t kept = 0;
        const std::string foldedFile = FoldedCfgPath(file);
        // The search goes on after a hit so that every entry of the file gets the new digest.
        for (std::size_t j = 0; j < entries; ++j) {
            if (entryFiles[j] != foldedFile) continue;
            const std::string md5Key = "MD5" + std::to_string(j);
            if (!ini.WriteString(kCfgCheck, md5Key, digest) || ini.GetString(kCfgCheck, md5Key, "") != digest) {
                plat::WriteLogLine("configuration list: cannot write the entry of " + files[i]);
                return false;
            }
            ++kept;
        }
        // Adds what is missing: with 5 entries, one of them for a file listed twice, kept is 1 and
        // listings 2, so FILE5 and MD5 5 are written as one pair and entries becomes 6. entryFiles
        // must grow in step, as the loop above indexes it up to entries.
        for (; kept < listings; ++kept, ++entries) {
            entryFiles.push_back(foldedFile);
            if (!WriteEntry(ini, kCfgCheck, entries, file, digest)) {
                plat::WriteLogLine("configuration list: cannot write the entry of " + files[i]);
                return false;
            }
        }
    }
    return true;
}

bool RefreshCfgCheckEntry(const std::string& written) { return RefreshCfgCheckEntries({written}); }

CCfgCheckKeeper::CCfgCheckKeeper() : m_before(ListedDigests()) {}

CCfgCheckKeeper::~CCfgCheckKeeper() {
    // The result is lost here, so a writer that has to know of a failure calls Commit itself.
    if (!m_committed) Commit();
}

bool CCfgCheckKeeper::Commit() {
    // Set before the work, so the destructor does not repeat a Commit that failed.
    m_committed = true;
    Digests now = ListedDigests();
    std::vector<std::string> changed;
    for (const auto& [folded, copyAndDigest] : now) {
        const auto it = m_before.find(folded);
        // A file missing from the first snapshot counts as changed. One that is no longer listed
        // does not appear in now and is left alone.
        if (it == m_before.end() || it->second.second != copyAndDigest.second) changed.push_back(copyAndDigest.first);
    }
    m_before = std::move(now);
    return changed.empty() || RefreshCfgCheckEntries(changed);
}
