#include "ui/config/TempCfgCopies.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include "common/FileOp/FileOp.h"
#include "common/FileOp/PathScope.h"
#include "common/INI/IniFile.h"
#include "common/PublicFun.h"
#include "platform/appdata.h"
#include "platform/file.h"
#include "platform/logsink.h"
#include "platform/path.h"
#include "ui/config/CfgCheck.h"
#include "ui/config/PackedCfgFile.h"

namespace {

// The copies a start made, one per line, relative to the bin folder. It lies
// beside the bin folder and is never packed back itself.
const char kManifestName[] = "copies.lst";

bool IsSep(char c) { return c == '\\' || c == '/'; }

// The value with its extension (after the last '.' of the file name)
// replaced by ".dat", or ".dat" appended when it has none.
std::string WithDat(const std::string& path) {
    const std::size_t name = path.find_last_of("\\/");
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (name != std::string::npos && dot < name)) return path + ".dat";
    return path.substr(0, dot) + ".dat";
}

// A folder listing in name order, so that the list is the same on every run.
void AddListing(std::vector<std::string>& list, std::vector<std::string> found) {
    std::sort(found.begin(), found.end(),
              [](const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) < 0; });
    for (auto& f : found)
        if (PublicW32::IsFileExist(f)) list.push_back(std::move(f));
}

void AddIfFile(std::vector<std::string>& list, const std::string& path) {
    if (!path.empty() && PublicW32::IsFileExist(path)) list.push_back(path);
}

// A file that starts like a packed block; with a bad checksum it is a
// damaged one, not a text.
bool HasPackedMagic(const std::string& path) {
    char magic[4] = {};
    DWORD done = 0;
    return PublicW32::ReadFileAtEx(path.c_str(), magic, sizeof magic, done, 0) && done == sizeof magic &&
           std::memcmp(magic, "QVOB", sizeof magic) == 0;
}

// The paths in their order, each path (as the file system compares them) once:
// an entry listed twice has one copy.
std::vector<std::string> OncePerPath(std::vector<std::string> paths) {
    std::vector<std::string> once;
    std::set<std::string> seen;
    for (auto& p : paths)
        if (seen.insert(FoldedCfgPath(p)).second) once.push_back(std::move(p));
    return once;
}

std::string ManifestPath(const std::string& root) { return root + "/" + kManifestName; }

// The copy paths of the manifest, made absolute again.
bool ReadManifest(const std::string& root, std::vector<std::string>& copies) {
    std::string text;
    if (!PublicW32::IsFileExist(ManifestPath(root)) || !PublicW32::LoadFileToString(ManifestPath(root), text))
        return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string rel = text.substr(pos, end - pos);
        if (!rel.empty() && IsSep(rel[0])) copies.push_back(root + "\\bin" + rel);
        pos = end + 1;
    }
    return true;
}

bool WriteManifest(const std::string& root, const std::vector<std::string>& copies) {
    const std::string bin = root + "\\bin";
    std::string text;
    for (const auto& c : copies) text += c.substr(bin.size()) + "\n";
    return plat::ReplaceFileContent(ManifestPath(root), text);
}

// The copies that may be packed back: those of the manifest and those of the
// two integrity lists, in that order, each once.
std::vector<std::string> PackableCopies(const std::string& root) {
    std::vector<std::string> copies;
    ReadManifest(root, copies);
    for (const std::string& list : {CfgCheckListPath(), CodeCheckListPath()}) {
        std::string copy;
        if (GetDatTempTxtPath(list, copy)) copies.push_back(copy);
    }
    return OncePerPath(std::move(copies));
}

// Removes the folder and what it holds. The files go several at a time: on a
// journalling file system each removal may wait for the journal, and the
// waits overlap. A link is removed as a link, never followed.
bool RemoveCopiesFolder(const std::string& root) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(plat::ToHostPath(root), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec) || it->is_symlink(ec)) files.push_back(it->path());
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) ::unlink(files[i].c_str());
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < std::min<std::size_t>(files.size(), 8); ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& t : threads) t.join();
    // What is left (the folders, anything the walk missed) goes as before.
    return PublicW32::DeleteDirectory(root);
}

// The name a copies folder takes while it waits for its removal after the
// program has ended: "<folder>.gone.<process id>".
std::string GoneFolderPrefix(const std::string& hostRoot) { return hostRoot + ".gone."; }

// Removes what earlier exits left to be removed after them and did not get
// removed (the removing process was stopped, the machine went down).
void SweepGoneFolders(const std::string& root) {
    namespace fs = std::filesystem;
    const fs::path host = plat::ToHostPath(root);
    const std::string prefix = GoneFolderPrefix(host.filename().string());
    std::error_code ec;
    for (fs::directory_iterator it(host.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0 || it->is_symlink(ec)) continue;
        std::error_code gone;  // one still being removed may vanish under the walk
        fs::remove_all(it->path(), gone);
    }
}

// Removes the folder once this process has ended: the folder goes out of the
// way at once under its waiting name (a start that follows finds none), and a
// process of its own removes it. On a journalling file system the removal of
// a few dozen files takes tens to hundreds of milliseconds that the program's
// end, whose outcome is known by then, need not wait for. Where the folder
// cannot be renamed or the remover not started, it is removed here.
bool RemoveCopiesFolderAfterExit(const std::string& root) {
    std::string gone = GoneFolderPrefix(plat::ToHostPath(root)) + std::to_string(::getpid());
    if (::rename(plat::ToHostPath(root).c_str(), gone.c_str()) != 0) return RemoveCopiesFolder(root);
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attr);
    // Nothing of the program's: no terminal, no pipe a caller waits on, no
    // descriptor (the single-instance lock among them), no blocked signal.
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    char rm[] = "rm", flags[] = "-rf", end[] = "--";
    char* argv[] = {rm, flags, end, gone.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/bin/rm", &files, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (rc == 0) return true;
    plat::WriteLogLine("configuration copies: cannot start the removal of " + gone + " (" + std::strerror(rc) +
                       "); removed here");
    std::error_code ec;
    std::filesystem::remove_all(gone, ec);
    return !ec;
}

// Packs back what may be packed back, logs what may not, removes the folder
// (after the program has ended when removeLater).
bool PackBack(const std::string& root, bool removeLater = false) {
    std::vector<std::string> files;
    if (!PublicW32::GetAllFilePathsEx(root, files, "*")) {
        plat::WriteLogLine("configuration copies not packed back: cannot list " + root);
        return false;
    }
    std::vector<std::string> copies;
    std::set<std::string> packable;
    for (auto& c : PackableCopies(root))
        if (packable.insert(FoldedCfgPath(c)).second && PublicW32::IsFileExist(c)) copies.push_back(c);
    const std::string manifest = FoldedCfgPath(ManifestPath(root));
    for (const auto& f : files) {
        const std::string folded = FoldedCfgPath(f);
        if (folded != manifest && packable.count(folded) == 0)
            plat::WriteLogLine("not packed back (no configuration file of this station): " + f);
    }
    WriteTempCopiesToIni(copies);
    if (!PackCfgFileList(copies)) {
        plat::WriteLogLine("configuration copies not all packed back; " + root + " is kept for the next start");
        return false;
    }
    return removeLater ? RemoveCopiesFolderAfterExit(root) : RemoveCopiesFolder(root);
}

}  // namespace

std::string GetTempCfgRoot() {
    std::string root;
    GetTempRootDir(root);
    return root;
}

void CollectCfgFileList(std::vector<std::string>& list) {
    const std::string exe = PublicW32::GetModulePath();
    const PublicW32::IIniFile pathCfg(exe + "\\ssd\\Conf\\PathCfg.ini");
    auto named = [&](const char* section, const char* key) {
        const std::string value = pathCfg.GetPath(section, key, "");
        if (!value.empty()) AddIfFile(list, WithDat(value));
    };

    named("FALSH_CFG", "EXTEND_FLASH_CFG");
    AddIfFile(list, exe + "\\ssd\\conf\\extend flash\\ssd\\flash.dat");
    named("FALSH_CFG", "FLASH_ID_MAP_CFG");
    named("FALSH_CFG", "OBB_PARAM_CFG");
    named("BOOT", "BOOT_CFG");
    named("SCAN_BADCOL", "SETPATH");

    std::vector<std::string> found;
    PublicW32::GetAllFilePaths(exe + "\\public\\Conf\\", found, "dat");
    AddListing(list, std::move(found));
    found.clear();
    PublicW32::GetAllFilePaths(exe + "\\public\\Conf\\ssd\\", found, "dat");
    AddListing(list, std::move(found));
    found.clear();
    PublicW32::GetAllFilePathsEx(exe + "\\ssd\\conf\\Setting", found, "ini");
    if (found.empty()) PublicW32::GetAllFilePathsEx(exe + "\\ssd\\conf\\Setting", found, "dat");
    AddListing(list, std::move(found));

    named("MCU", "MCU_CFG");
    // An empty folder value would name the whole tool folder.
    if (const std::string maps = pathCfg.GetPath("WORDLINE_MAP", "MAP_PATH", ""); !maps.empty()) {
        found.clear();
        PublicW32::GetAllFilePathsEx(maps, found, "dat");
        AddListing(list, std::move(found));
    }
    found.clear();
    PublicW32::GetAllFilePathsEx(exe + "\\public\\Coder", found, "dat");
    AddListing(list, std::move(found));

    const std::string scripts = exe + "\\public\\Script\\scanScriptPath.ini";
    if (!PublicW32::IsFileExist(scripts)) return;
    const PublicW32::IIniFile scriptIni(scripts);
    for (const char* key : {"LOAD_DEVINFO_SCAN", "SAVE_DEVINFO_SCAN", "FAST_CONCURRENT", "ERASE_S_HIGH_SCAN", "ERASE"}) {
        const std::string value = scriptIni.GetString("SCAN_SCRIPT_FILE", key, "");
        // The first three characters ("..\") step out of the program's own
        // folder; nothing after them names no script.
        if (value.size() <= 3) continue;
        const std::string path = WithDat(exe + "\\" + value.substr(3));
        // Packed back at exit, so it must not lead out of the script folder.
        if (!PublicW32::IsStrictlyInside(path, "\\public\\Script")) {
            plat::WriteLogLine(std::string("scan script of ") + key + " left out: it lies outside \\public\\Script");
            continue;
        }
        list.push_back(path);
    }
    const std::string faeSet = exe + "\\UI_3\\Conf\\FAE\\FASet.ini";
    list.push_back(PublicW32::IsFileExist(faeSet) ? faeSet : PublicW32::RemoveExtension(faeSet) + ".dat");
}

bool UnpackCfgFileList(const std::vector<std::string>& list, std::vector<std::string>& made) {
    for (const auto& entry : list) {
        std::string copy;
        GetDatTempTxtPath(entry, copy);
        if (copy.empty()) {
            plat::WriteLogLine("no temporary copy path for " + entry);
            return false;
        }
        if (!PublicW32::IsFileExist(entry)) continue;
        if (!PublicW32::CreateMultiDir(PublicW32::GetParentPath(copy))) {
            plat::WriteLogLine("cannot create the folder of " + copy);
            return false;
        }
        if (IsPackedCfgFile(entry)) {
            if (!UnpackCfgFile(entry, copy, false)) continue;
        } else if (HasPackedMagic(entry)) {
            plat::WriteLogLine("not unpacked: " + entry + " is a damaged packed file; it is left as it is");
            continue;
        } else if (!PublicW32::CopyFileToPath(entry, copy) || !PublicW32::IsFileExist(copy)) {
            plat::WriteLogLine("cannot copy " + entry + " to " + copy);
            continue;
        }
        made.push_back(copy);
    }
    return true;
}

bool PackCfgFileList(const std::vector<std::string>& copies) {
    bool ok = true;
    for (const auto& copy : copies) {
        std::string dat;
        if (!GetDatPathOfTempTxt(copy, dat) || dat.empty()) {
            plat::WriteLogLine("no packed file for the copy " + copy);
            ok = false;
            continue;
        }
        // Most copies go back as they came out; writing them again would cost
        // a synced replace of every .dat at each exit.
        if (PackedCfgFileHolds(copy, dat)) continue;
        if (IsPackedCfgFile(copy)) {
            std::string bytes;
            if (!ReadCfgFileBytes(copy, bytes, MAX_PACKED_CFG_FILE) ||
                !PublicW32::CreateMultiDir(PublicW32::GetParentPath(dat)) || !plat::ReplaceFileContent(dat, bytes)) {
                plat::WriteLogLine("cannot copy " + copy + " to " + dat);
                ok = false;
            }
            continue;
        }
        ok = PackCfgFile(copy, dat) && ok;
    }
    return ok;
}

void ApplyIniToTempCopies(const std::vector<std::string>& copies) {
    for (const auto& copy : copies) {
        std::string dat;
        if (!GetDatPathOfTempTxt(copy, dat)) continue;
        const std::string ini = PublicW32::RemoveExtension(dat) + ".ini";
        if (PublicW32::IsFileExist(ini)) PublicW32::CopyFileToPath(ini, copy);
    }
}

void WriteTempCopiesToIni(const std::vector<std::string>& copies) {
    for (const auto& copy : copies) {
        std::string dat;
        if (!GetDatPathOfTempTxt(copy, dat)) continue;
        const std::string ini = PublicW32::RemoveExtension(dat) + ".ini";
        if (!PublicW32::IsFileExist(ini)) continue;
        if (PublicW32::IsFileExist(dat))
            PublicW32::CopyFileToPath(copy, ini);
        else
            PublicW32::CopyFileToPath(ini, copy);
    }
}

bool UnpackCfgFilesToTemp() {
    std::string root = GetTempCfgRoot();
    if (root.empty()) return false;

    // A run that ended without packing back left its copies: they may hold
    // the only record of settings changed in it.
    std::vector<std::string> left;
    if (ReadManifest(root, left)) {
        plat::WriteLogLine("configuration copies of an earlier run were not packed back; packing them back now");
        if (!PackBack(root)) return false;
    }
    PublicW32::DeleteDirectory(root);
    SweepGoneFolders(root);
    // Made again, private, by the same rule.
    root = GetTempCfgRoot();
    if (root.empty() || !PublicW32::CreateMultiDir(root + "\\bin")) return false;

    std::vector<std::string> list;
    CollectCfgFileList(list);
    std::vector<std::string> made;
    if (!UnpackCfgFileList(list, made)) return false;

    std::vector<std::string> files;
    if (!PublicW32::GetAllFilePathsEx(root, files, "*")) return false;
    ApplyIniToTempCopies(made);
    // Recorded only once on the disk: a power cut could otherwise leave an
    // empty copy that the next start packs back over the real file. One pass
    // over them all waits for the disk about once, not once a copy.
    std::vector<bool> synced;
    if (!plat::SyncFiles(made, &synced)) {
        std::vector<std::string> durable;
        for (std::size_t i = 0; i < made.size(); ++i) {
            if (synced[i]) {
                durable.push_back(made[i]);
            } else {
                plat::WriteLogLine("cannot sync " + made[i] + "; the copy is removed");
                plat::DeleteFile(made[i]);
            }
        }
        made = std::move(durable);
    }

    if (!WriteManifest(root, OncePerPath(std::move(made)))) {
        plat::WriteLogLine("cannot record the configuration copies in " + root);
        return false;
    }
    return true;
}

bool PackTempCfgFiles() {
    const std::string root = GetTempCfgRoot();
    if (root.empty()) return false;
    return PackBack(root);
}

bool PackTempCfgFilesAtExit() {
    const std::string root = GetTempCfgRoot();
    if (root.empty()) return false;
    return PackBack(root, true);
}
