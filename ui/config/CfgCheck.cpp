#include "ui/config/CfgCheck.h"

#include <strings.h>

#include <algorithm>
#include <vector>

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
constexpr ULONGLONG kMaxCheckedFile = 0xFFFFFFFFULL;  // read whole, with a 32-bit length

// The digest of a whole file; empty when it cannot be read.
std::string FileDigest(const std::string& path) {
    std::string bytes;
    if (!ReadCfgFileBytes(path, bytes, kMaxCheckedFile)) return std::string();
    std::string digest;
    GetMd5String(bytes.size(), digest, bytes.data());
    return digest;
}

// The copies of the configuration file list, without the first copy of each
// integrity list; false without a temporary folder.
bool CheckedCopies(std::vector<std::string>& copies, std::string& cfgListCopy) {
    std::string tempRoot;
    GetTempRootDir(tempRoot);
    if (tempRoot.empty()) return false;
    std::vector<std::string> list;
    CollectCfgFileList(list);
    for (const auto& entry : list) copies.push_back(TextCopyPathIn(tempRoot, entry));
    cfgListCopy = TextCopyPathIn(tempRoot, CfgCheckListPath());
    const std::string codeListCopy = TextCopyPathIn(tempRoot, CodeCheckListPath());
    for (const std::string& own : {cfgListCopy, codeListCopy}) {
        const std::string folded = FoldedCfgPath(own);
        auto it = std::find_if(copies.begin(), copies.end(),
                               [&](const std::string& c) { return FoldedCfgPath(c) == folded; });
        if (it != copies.end()) copies.erase(it);
    }
    return true;
}

// Writes one entry and reads it back.
bool WriteEntry(const PublicW32::IIniFile& ini, const char* section, std::size_t i, const std::string& file,
                const std::string& digest) {
    const std::string fileKey = "FILE" + std::to_string(i);
    const std::string md5Key = "MD5" + std::to_string(i);
    return ini.WriteString(section, fileKey, file) && ini.GetString(section, fileKey, "") == file &&
           ini.WriteString(section, md5Key, digest) && ini.GetString(section, md5Key, "") == digest;
}

// Deletes the old list copy and opens a new one at the same place.
void StartList(const std::string& listCopy) {
    if (PublicW32::IsFileExist(listCopy)) plat::DeleteFile(listCopy);
}

}  // namespace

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
        if (digest.empty() || file.empty() || file == files[i] || !WriteEntry(ini, kCodeCheck, i, file, digest)) {
            plat::WriteLogLine("code list not written: cannot list " + files[i]);
            return false;
        }
    }
    return true;
}

bool CheckCfgFileMd5() {
    std::vector<std::string> copies;
    std::string listCopy;
    if (!CheckedCopies(copies, listCopy)) return false;
    const PublicW32::IIniFile ini(listCopy);
    std::vector<std::string> keys, values;
    ini.GetSection(kCfgCheck, keys, values);
    const std::size_t entries = keys.size() / 2;
    if (entries != copies.size()) return false;

    struct Entry {
        std::string file;
        std::string digest;
        bool used = false;
    };
    std::vector<Entry> list(entries);
    for (std::size_t j = 0; j < entries; ++j) {
        list[j].file = FoldedCfgPath(ini.GetString(kCfgCheck, "FILE" + std::to_string(j), ""));
        list[j].digest = ini.GetString(kCfgCheck, "MD5" + std::to_string(j), "");
    }
    std::string bin;
    GetTempBinDir(bin);
    for (const auto& copy : copies) {
        const std::string digest = FileDigest(copy);
        const std::string file = FoldedCfgPath(StripPathPrefix(copy, bin));
        if (digest.empty() || file.empty()) return false;
        auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) {
            return !e.used && !e.file.empty() && e.file == file && e.digest == digest;
        });
        if (it == list.end()) return false;
        it->used = true;
    }
    return true;
}
