// Lays out the configuration of a station that runs on simulated drives:
//   station_tree <station folder> [--ports N] [--drive NAME]
// The fixture tool tree (tests/data/tool) is copied in and the texts of
// tests/data/tool-dat are packed into their .dat files as a station ships
// them, with the production flash sections of the example drives laid over
// them. The parameter sets (MP_<drive>.conf) lie in the sets folder
// UI_3/Parameter, which the Parameter page lists and its "..." opens. The
// configuration is then set for the job: the drive's parameter file
// active, saved, with the normal flow's default scan (kind 2: erase, check
// pages, erase again; stage K2, SATA log and formatting as shipped); MP kind 0 on
// the main controller (MCU type 3); logs moved below <station>/moved (the
// stage's report there), with a sample number per port in the material-number
// library's file; the port count that holds N ports; the integrity lists
// written over all of it. The simulated drives
// come from sim/drives.set (N drives with their seeded defects, of the example drive NAME, default 8 of
// B17A-1x1x1x2) on the recorded USB trees copied into sim/. The operator
// texts of the error numbers (UI_3/ErrcodeDescribe*.csv) are built from the
// station's error table.
// All of it is laid out in a scratch folder inside the station first and
// merged into the station from there: over a station that ran, the lay-out
// is an upgrade that keeps the station's state (Merge below).
// The program and its libraries are copied in by the build's station target.
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/CompressBlock.h"
#include "common/ErrcodeDescribe.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/Md5.h"
#include "common/PublicFun.h"
#include "drivewatch/ExampleDrives.h"
#include "platform/appdata.h"
#include "platform/path.h"
#include "platform/tempdir.h"
#include "ui/config/CfgCheck.h"
#include "ui/config/PackedCfgFile.h"
#include "ui/config/TempCfgCopies.h"

namespace fs = std::filesystem;

namespace {

const fs::path kData = STATION_TEST_DATA;
// The capacity in GB (the capacity list's rule) each example part is sold
// at, as a product line fixes it: one entry of its parameter file's capacity
// list that every drive of the part the station runs (the seeds of ports 1
// to 32, with or without bridge chips) is built to with room on both sides.
// Drives of one part differ in their factory-bad blocks: above the least one
// of them holds, that drive's zone plan fails; far below it the spare blocks
// swell the table zone past the bitmap numbers of the index, on the parts
// of many LUNs. Measured on those seeds, in GB:
//   part           every drive passes   some drive fails
//   B17A-1x1x1x2    32 .. 56             57
//   N18A-2x2x2x4   470 .. 552            440, 553
//   B27A-4x2x2x2   360 .. 419            330, 420
//   N18A-4x2-gap   812 .. 830            808, 831
// The report gives the capacity anew from the tile's 2^30-byte GB, which some
// sizes do not survive (512 comes back as 511): each size here does.
const std::map<std::string, unsigned> kProductCapacityGb = {
    {"B17A-1x1x1x2", 48}, {"N18A-2x2x2x4", 500}, {"B27A-4x2x2x2", 384}, {"N18A-4x2-gap", 820}};

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WriteFile(const fs::path& p, const std::string& data) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
    return static_cast<bool>(out);
}

bool Pack(const fs::path& to, const std::string& text) {
    std::vector<BYTE> block(text.size() + text.size() / 10 + 64 + 12);
    DWORD len = static_cast<DWORD>(block.size() - 12);
    if (!PublicW32::CompressTextBlock(text, block.data(), len, false)) return false;
    return WriteFile(to, std::string(reinterpret_cast<const char*>(block.data()), len));
}

// Runs edit on the text through a scratch INI file and gives the result.
std::string EditText(const fs::path& scratch, const std::string& text,
                     const std::function<bool(const PublicW32::IIniFile&)>& edit, bool& ok) {
    WriteFile(scratch, text);
    {
        const PublicW32::IIniFile ini(scratch.string());
        ok = edit(ini) && ok;
    }
    std::string out = ReadFile(scratch);
    fs::remove(scratch);
    return out;
}

// Every key of the INI file at from written into ini.
bool Overlay(const PublicW32::IIniFile& ini, const fs::path& from) {
    const PublicW32::IIniFile src(from.string());
    std::vector<std::string> sections;
    src.GetSectionNames(sections);
    bool ok = true;
    for (const std::string& section : sections) {
        std::vector<std::string> keys, values;
        src.GetSection(section, keys, values);
        for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i)
            ok = ini.WriteString(section, keys[i], values[i]) && ok;
    }
    return ok;
}

struct Write {
    std::string file;
    std::string section;
    std::string key;
    std::string value;
};

int Fail(const std::string& why) {
    std::fprintf(stderr, "station_tree: %s\n", why.c_str());
    return 1;
}

// A temporary base of the lay-out's own for the configuration copies,
// private as the program's (platform/tempdir.h), gone with the object.
struct TempBase {
    std::string dir;
    bool ok = false;
    TempBase() {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/station_tree.XXXXXX";
        ok = ::mkdtemp(dir.data()) != nullptr;
        if (ok) plat::SetTempBase(dir);
    }
    ~TempBase() {
        if (!ok) return;
        plat::SetTempBase(std::string());
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    TempBase(const TempBase&) = delete;
    TempBase& operator=(const TempBase&) = delete;
};

}  // namespace

namespace {

// The shipped tree, laid out afresh in station (a new folder).
int LayOut(const fs::path& station, unsigned ports, const std::string& driveName,
           const exampledrive::ExampleDrive* drive) {
    std::error_code ec;
    fs::create_directories(station, ec);
    fs::copy(kData / "tool", station, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return Fail("cannot copy the tool tree: " + ec.message());
    // The fixture tree keeps its parameter sets among the rest of ssd/conf;
    // a station keeps them in its sets folder. It ships the sets of the
    // drives it produces, each set for the job below: a set for a drive it
    // has not (the fixture's unit-test set) would be offered and refused.
    {
        const fs::path sets = station / "UI_3" / "Parameter";
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(station / "ssd" / "conf", ec)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && name.rfind("MP_", 0) == 0 && entry.path().extension() == ".conf")
                found.push_back(entry.path());
        }
        fs::create_directories(sets, ec);
        for (const fs::path& set : found) {
            const exampledrive::ExampleDrive* d = exampledrive::FindExampleDrive(set.stem().string().substr(3));
            if (d == nullptr || !d->supported) {
                // This lay-out's own copy of the fixture, not a set of the station.
                fs::remove(set, ec);
                continue;
            }
            fs::rename(set, sets / set.filename(), ec);
            if (ec) return Fail("cannot move " + set.string() + " into the sets folder: " + ec.message());
        }
    }
    // The operator texts of every error number the station can set, from
    // the error table itself (the fixture tree's tables are the tests').
    if (!WriteFile(station / "UI_3" / "ErrcodeDescribe_en.csv", BuildErrcodeDescribeTable(true)) ||
        !WriteFile(station / "UI_3" / "ErrcodeDescribe.csv", BuildErrcodeDescribeTable(false)))
        return Fail("cannot write the error description tables");

    bool ok = true;
    const fs::path scratch = station / "station_tree.scratch.ini";
    const fs::path overlay = kData / "flash-sections" / "example-production";
    const fs::path plain = kData / "tool-dat";
    for (const auto& entry : fs::recursive_directory_iterator(plain)) {
        if (!entry.is_regular_file()) continue;
        const fs::path rel = fs::relative(entry.path(), plain);
        std::string text = ReadFile(entry.path());
        if (fs::exists(overlay / rel)) {
            text = EditText(scratch, text, [&](const PublicW32::IIniFile& ini) { return Overlay(ini, overlay / rel); }, ok);
        }
        if (rel == "ssd/conf/Setting/PrivateCfg.dat") {
            text = EditText(scratch, text,
                            [](const PublicW32::IIniFile& ini) {
                                return ini.WriteString("DEBUG", "MP_TYPE", "0") && ini.WriteString("MCU", "MCU_TYPE", "3");
                            },
                            ok);
        }
        if (rel == "UI_3/QCConfig/CommonConfig.dat") {
            // The operator program unpacks only the files of its configuration
            // list, which the QC configuration is not: a packed one would be
            // read as empty and the QC test would check nothing. The station
            // ships it as text. Its flash ID and CE count differ from part to
            // part and stay off; the capacity is the one the active parameter
            // set builds drives to, written when the QC test is chosen.
            text = EditText(scratch, text,
                            [](const PublicW32::IIniFile& ini) {
                                return ini.WriteString("BASIS_PARAM", "IS_FLASH_ID", "False") &&
                                       ini.WriteString("BASIS_PARAM", "IS_FLASH_CE", "False");
                            },
                            ok);
            ok = WriteFile(station / "UI_3" / "QCConfig" / "CommonConfig.ini", text) && ok;
            continue;
        }
        ok = Pack(station / rel, text) && ok;
    }
    for (const auto& entry : fs::recursive_directory_iterator(overlay)) {
        const fs::path rel = fs::relative(entry.path(), overlay);
        if (entry.is_regular_file() && !fs::exists(plain / rel)) ok = Pack(station / rel, ReadFile(entry.path())) && ok;
    }
    if (!ok) return Fail("cannot pack the configuration");

    const std::string portNum = ports <= 8 ? "0" : ports <= 16 ? "1" : "2";
    std::vector<Write> writes = {
        {"UI_3/UI.conf", "CFG", "CFG_PATH", drive->StationParamFile()},
        {"UI_3/UI.conf", "UI", "PORT_NUM", portNum},
        {"UI_3/UI.conf", "UI", "LOCATE_TYPE", "3"},
        {"UserCfg/Setting.ini", "OPTION", "MOVE_LOG_TO", "True"},
    };
    // Every supported example drive's parameter file is set for the job, so
    // that the program's --drive only has to make another one active.
    for (const exampledrive::ExampleDrive& d : exampledrive::ExampleDrives()) {
        if (!d.supported) continue;
        std::string paramRel = d.StationParamFile().substr(1);
        for (char& c : paramRel)
            if (c == '\\') c = '/';
        const std::vector<Write> job = {
            {paramRel, "GENERAL", "IS_PARAMETER_SAVE", "True"},
            // The complete normal flow with the scan the parameter defaults to
            // (stored 0, scan kind 2: every block erased, its check pages
            // read, every block erased again), as a fresh drive off the wafer
            // is scanned on a line; SATA log and formatting as shipped, the
            // reports in the stage's K2.csv.
            {paramRel, "TEST_PROCEDURE", "SCAN_TYPE", "0"},
            {paramRel, "TEST_PROCEDURE", "TEST_DESCRIBE", "K2"},
            // A station path: below the tool root wherever the tree is copied to.
            {paramRel, "DEBUG", "MOVE_LOG_PATH", "\\moved"},
        };
        writes.insert(writes.end(), job.begin(), job.end());
        for (const exampledrive::ExampleSetting& s : d.Settings()) writes.push_back({paramRel, s.section, s.key, s.value});
        // Every drive is built to the product's capacity and to no other
        // (CAP_TYPE 1; the list's automatic choice would build each drive to
        // the most it holds), so the Parameter page, the side panel, the
        // tiles and the report tell one capacity on every port.
        if (const auto product = kProductCapacityGb.find(d.name); product != kProductCapacityGb.end()) {
            writes.push_back({paramRel, "DISK_CAP", "CAP_TYPE", "1"});
            writes.push_back({paramRel, "DISK_CAP", "SELECT_DISK_SIZE", std::to_string(product->second)});
        }
    }
    // The material-number library gives each port its sample number (its log
    // destination text), in the serial form of the parameter files.
    for (unsigned p = 0; p < 24; ++p) {
        char sample[32];
        std::snprintf(sample, sizeof sample, "AA10000000%02u", p + 1);
        writes.push_back({"public/DLL/Release/Miradel/Miradel.ini", "PORT_" + std::to_string(p), "LOG_DEST", sample});
    }
    for (const Write& w : writes) {
        const PublicW32::IIniFile ini((station / w.file).string());
        if (!ini.WriteString(w.section, w.key, w.value)) return Fail("cannot write " + w.file);
    }

    // The scan scripts ship packed too, beside their texts.
    for (const auto& entry : fs::directory_iterator(station / "public" / "Script")) {
        if (entry.path().extension() != ".lua") continue;
        fs::path dat = entry.path();
        dat.replace_extension(".dat");
        if (!Pack(dat, ReadFile(entry.path()))) return Fail("cannot pack " + entry.path().string());
    }

    // The integrity lists of the configuration and code files as set here, as
    // a field engineer writes them for a station, so that Start is allowed.
    {
        plat::SetToolRoot(fs::absolute(station).string());
        TempBase temp;
        if (!temp.ok) return Fail("cannot make a temporary folder");
        const bool listed = UnpackCfgFilesToTemp() && SetCfgFileMd5() && SetCodeFileMd5() && PackTempCfgFiles();
        if (!listed) return Fail("cannot write the integrity lists");
    }

    // The recorded USB trees: sixteen and sixty-four disks behind hubs.
    const fs::path sim = station / "sim";
    fs::create_directories(sim, ec);
    for (const char* tree : {"bench-4hubs", "bench-16hubs"}) {
        fs::copy(kData / "sysfs" / tree, sim / tree, fs::copy_options::recursive | fs::copy_options::overwrite_existing |
                                                          fs::copy_options::copy_symlinks, ec);
        if (ec) return Fail(std::string("cannot copy the tree ") + tree + ": " + ec.message());
    }
    const std::string tree = ports <= 16 ? "bench-4hubs" : "bench-16hubs";
    if (!WriteFile(sim / "drives.set", exampledrive::ExampleDriveSetText(tree, driveName, ports, 0x5EED)))
        return Fail("cannot write the drive set");
    // The simulated drive of MP kind 6 is the same example drive.
    if (std::string why; !exampledrive::WriteVirtualDriveFiles(*drive, 0x5EED, why)) return Fail(why);
    return 0;
}

// ---- Laying the shipped tree over a station that already ran ----
//
// A station keeps its state across lay-outs as a package's configuration
// files are kept across upgrades: the new shipped tree is laid out apart
// (a scratch folder inside the station) and merged in file by file against
// the digests of what the last lay-out shipped (kManifest):
//   - not in the station, or left as shipped: the new file;
//   - changed by the station (its parameter sets with their serial counters,
//     the settings, the password): kept; where the new shipped file differs
//     from the last one too, it is laid beside as <name>.shipped-new and
//     named on the output;
//   - shipped last time, no longer shipped, left as shipped: removed;
//   - shipped last time and removed on the station since: not laid again.
// Packed files are compared as bytes. The integrity lists are not merged as
// files: each entry comes from the list of the tree its file's text comes
// from, the station's own list for a file the station keeps (its writes
// kept that entry true), the new list for a file newly laid; where the
// station's list is damaged, the new list for every file (named on the
// output). Nothing else in
// the station is touched: the records, the program's lock file, files the
// station made.

// The digests of the files the last lay-out shipped: "<digest> <path>" lines.
const char kManifest[] = ".shipped-digests";
const char kScratchPrefix[] = ".lay-out.";
const char kBesideSuffix[] = ".shipped-new";

// A file's digest, a link's target; empty for anything else or unreadable.
std::string EntryDigest(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec) return std::string();
    if (fs::is_symlink(st)) {
        const fs::path target = fs::read_symlink(p, ec);
        return ec ? std::string() : "link:" + target.string();
    }
    if (!fs::is_regular_file(st)) return std::string();
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::string();
    std::ostringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    std::string digest;
    GetMd5String(bytes.size(), digest, bytes.data());
    return digest;
}

// The path as station paths compare: '\' below the tool root, no case.
std::string FoldedRel(const std::string& rel) { return FoldedCfgPath("\\" + rel); }

// A path of the digests in the one spelling the lay-out writes: relative,
// '/' between the folders, no "." or ".." and no doubled separator. Empty
// for one that does not name a file in the station (absolute, up past its
// root, a folder), which nothing here acts on.
std::string StationRel(std::string spelt) {
    // The station's own separator names the same folders.
    std::replace(spelt.begin(), spelt.end(), '\\', '/');
    const fs::path p(spelt);
    if (spelt.empty() || p.has_root_path() || spelt.back() == '/') return std::string();
    const fs::path normal = p.lexically_normal();
    if (normal.empty() || normal == "." || *normal.begin() == "..") return std::string();
    return normal.generic_string();
}

// The digests of the file, by path in the lay-out's spelling (StationRel),
// whatever spelling a hand or a tool left: read as spelt, a file would be
// taken as no longer shipped and removed, and the lay-out after taken as
// removed by the station. A line naming no file in the station is ignored,
// and a path given two digests is taken as not shipped before (its file is
// then neither replaced nor removed), each named.
std::map<std::string, std::string> ReadManifest(const fs::path& file) {
    std::map<std::string, std::string> digests;
    std::set<std::string> twice;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || space + 1 >= line.size()) continue;
        const std::string spelt = line.substr(space + 1), digest = line.substr(0, space);
        const std::string rel = StationRel(spelt);
        if (rel.empty()) {
            std::printf("station_tree: %s: a line that names no file in the station is ignored: %s\n",
                        file.string().c_str(), spelt.c_str());
            continue;
        }
        if (twice.count(rel)) continue;
        if (const auto [it, added] = digests.emplace(rel, digest); !added && it->second != digest) {
            std::printf("station_tree: %s: %s has two digests; taken as not shipped before\n", file.string().c_str(),
                        rel.c_str());
            digests.erase(it);
            twice.insert(rel);
        }
    }
    return digests;
}

// True when a folder on the way from the station to rel is a link: the
// path may lead out of the station. A lay-out ships none.
bool ThroughLink(const fs::path& station, const std::string& rel) {
    fs::path at = station;
    const fs::path parent = fs::path(rel).parent_path();
    std::error_code ec;
    for (const fs::path& part : parent) {
        at /= part;
        if (fs::is_symlink(fs::symlink_status(at, ec))) return true;
    }
    return false;
}

// The text of a packed integrity list (or of a plain one); empty when it
// cannot be read.
std::string ListText(const fs::path& dat) {
    const std::string bytes = ReadFile(dat);
    if (bytes.empty()) return std::string();
    const auto len = static_cast<DWORD>(bytes.size());
    if (PublicW32::CheckBlockHeader(bytes.data(), len) == 0) return bytes;
    std::string text;
    return PublicW32::UncompressBlockToText(bytes.data(), len, text) ? text : std::string();
}

// The entries of one section of an integrity list: folded FILE -> MD5; a
// list that is not there has none. False for one that is there and no list
// (unreadable, empty, a packed block that does not unpack, the NUL bytes a
// power cut can leave, lines that are not settings).
bool ListEntries(const fs::path& scratchIni, const fs::path& dat, const char* section,
                 std::map<std::string, std::string>& entries) {
    entries.clear();
    std::error_code ec;
    if (fs::symlink_status(dat, ec).type() == fs::file_type::not_found) return true;
    const std::string text = ListText(dat);
    if (text.empty() || text.find('\0') != std::string::npos) return false;
    WriteFile(scratchIni, text);
    bool read;
    {
        const PublicW32::IIniFile ini(scratchIni.string());
        std::vector<std::string> keys, values;
        read = ini.GetSection(section, keys, values);
        for (std::size_t i = 0; read; ++i) {
            const std::string file = ini.GetString(section, "FILE" + std::to_string(i), "");
            if (file.empty()) break;
            entries[FoldedCfgPath(file)] = ini.GetString(section, "MD5" + std::to_string(i), "");
        }
    }
    fs::remove(scratchIni, ec);
    return read;
}

struct ListedFile {
    std::string file;    // the FILE of its entry
    std::string source;  // folded path below the tool root of the file its text comes from
};

// What each integrity list covers in the merged station, in the order the
// station's own writes list it: the configuration files as copies below the
// temporary bin folder, the code files below \ssd\Code by their own path.
bool ListedFiles(const fs::path& station, std::vector<ListedFile>& cfg, std::vector<ListedFile>& code) {
    std::string tempRoot, bin;
    GetTempRootDir(tempRoot);
    GetTempBinDir(bin);
    if (tempRoot.empty() || bin.empty()) return false;
    const std::string cfgList = FoldedCfgPath(CfgCheckListPath()), codeList = FoldedCfgPath(CodeCheckListPath());
    std::vector<std::string> list;
    CollectCfgFileList(list);
    for (const std::string& entry : list) {
        if (FoldedCfgPath(entry) == cfgList || FoldedCfgPath(entry) == codeList) continue;
        // Where a packed file has a plain NAME.ini beside, the text comes from
        // the .ini, as the start takes it.
        const std::string dat = PublicW32::RemoveExtension(entry) + ".dat";
        const std::string ini = PublicW32::RemoveExtension(entry) + ".ini";
        const std::string source = PublicW32::IsFileExist(dat) && PublicW32::IsFileExist(ini) ? ini : entry;
        cfg.push_back({StripPathPrefix(TextCopyPathIn(tempRoot, entry), bin), FoldedCfgPath(PublicW32::GetRelativePath(source))});
    }
    std::vector<fs::path> codeFiles;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(station / "ssd" / "Code", ec))
        if (e.is_regular_file()) codeFiles.push_back(e.path());
    std::sort(codeFiles.begin(), codeFiles.end(), [](const fs::path& a, const fs::path& b) {
        return ::strcasecmp(a.string().c_str(), b.string().c_str()) < 0;
    });
    for (const fs::path& f : codeFiles) {
        std::string rel = "\\" + f.lexically_relative(station).string();
        for (char& c : rel)
            if (c == '/') c = '\\';
        code.push_back({rel, FoldedCfgPath(rel)});
    }
    return true;
}

// Writes one section of a list copy anew: each file's entry from the
// station's list where the station keeps its own text, else from the new one.
// A file neither list vouches for gets no entry: the start names it. The
// copy is replaced whole in one step: the old list may hold more entries
// than the new one, and a power cut leaves either the old list or the new.
bool WriteMergedList(const fs::path& scratchIni, const std::string& listCopy, const char* section,
                     const std::vector<ListedFile>& files, const std::set<std::string>& stationsOwn,
                     const std::map<std::string, std::string>& own, const std::map<std::string, std::string>& shipped) {
    std::vector<std::array<std::string, 3>> writes;
    for (const ListedFile& f : files) {
        const auto& from = stationsOwn.count(f.source) ? own : shipped;
        const auto it = from.find(FoldedCfgPath(f.file));
        if (it == from.end() || it->second.empty()) continue;
        const std::string i = std::to_string(writes.size() / 2);
        writes.push_back({section, "FILE" + i, f.file});
        writes.push_back({section, "MD5" + i, it->second});
    }
    std::error_code ec;
    fs::remove(scratchIni, ec);
    if (!writes.empty() && !PublicW32::IIniFile(scratchIni.string()).WriteStrings(writes)) return false;
    const std::string text = ReadFile(scratchIni);
    fs::remove(scratchIni, ec);
    return PublicW32::CreateMultiDir(PublicW32::GetParentPath(listCopy)) && plat::ReplaceFileContent(listCopy, text);
}

// Moves the new file into place (a rename: the scratch folder lies in the station).
bool Install(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (fs::is_directory(fs::symlink_status(to, ec)) && !fs::is_symlink(fs::symlink_status(to, ec))) return false;
    fs::rename(from, to, ec);
    return !ec;
}

// Merges the tree LayOut laid out in scratch into station, which may be new
// or empty. The digests are written last, so that a lay-out that failed on
// the way is taken up again by the next one. Returns 0 or Fail's 1.
int Merge(const fs::path& station, const fs::path& scratch) {
    const auto lastShipped = ReadManifest(station / kManifest);
    const fs::path cfgListRel = fs::path("public") / "Conf" / "CfgCheck.dat";
    const fs::path codeListRel = fs::path("public") / "Conf" / "CodeCheck.dat";
    std::vector<fs::path> shipped;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(scratch, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink() || it->is_regular_file()) shipped.push_back(it->path().lexically_relative(scratch));
    }
    if (ec) return Fail("cannot list the new tree: " + ec.message());

    std::map<std::string, std::string> newDigests;  // path -> digest, for the manifest
    std::set<std::string> stationsOwn;               // folded paths whose station text stays
    std::set<std::string> shippedNow;
    std::vector<std::string> beside, removed;
    for (const fs::path& rel : shipped) {
        const std::string relText = rel.generic_string();
        shippedNow.insert(relText);
        const fs::path from = scratch / rel, to = station / rel;
        const std::string next = EntryDigest(from);
        if (next.empty()) return Fail("cannot read " + from.string());
        if (rel == cfgListRel || rel == codeListRel) continue;  // merged below, by entry
        newDigests[relText] = next;
        const bool there = fs::exists(fs::symlink_status(to, ec));
        const std::string now = there ? EntryDigest(to) : std::string();
        if (there && now == next) continue;
        const auto last = lastShipped.find(relText);
        // Shipped last time and removed since: the station's choice, which
        // a lay-out does not undo (a parameter set brought back would give
        // its serials again).
        if (!there && last != lastShipped.end()) {
            removed.push_back(relText);
            continue;
        }
        const bool leftAsShipped = last != lastShipped.end() && last->second == now;
        if (!there || leftAsShipped) {
            if (there) fs::remove(to, ec);
            if (!Install(from, to)) return Fail("cannot lay " + to.string() + " out");
            continue;
        }
        // The station's own: kept. A new shipped one that differs from the
        // last is laid beside it for the operator to compare.
        stationsOwn.insert(FoldedRel(relText));
        if (last == lastShipped.end() || last->second != next) {
            fs::path side = to;
            side += kBesideSuffix;
            fs::remove(side, ec);
            if (!Install(from, side)) return Fail("cannot lay " + side.string() + " out");
            beside.push_back(relText);
        }
    }
    // Shipped last time, no longer shipped, left as shipped: gone with the
    // version that shipped it. One the station changed stays its own.
    for (const auto& [relText, digest] : lastShipped) {
        if (shippedNow.count(relText)) continue;
        if (ThroughLink(station, relText)) {
            std::printf("station_tree: %s: a line that leads out of the station through a link is ignored: %s\n",
                        (station / kManifest).string().c_str(), relText.c_str());
            continue;
        }
        const fs::path p = station / relText;
        const bool there = fs::exists(fs::symlink_status(p, ec));
        if (there && EntryDigest(p) == digest) fs::remove(p, ec);
        else if (there) stationsOwn.insert(FoldedRel(relText));
    }
    // Files the station has that no lay-out shipped are its own too (the
    // integrity lists below take their entries from the station's list).
    {
        plat::SetToolRoot(fs::absolute(station).string());
        TempBase temp;
        if (!temp.ok) return Fail("cannot make a temporary folder");
        if (!UnpackCfgFilesToTemp()) return Fail("cannot unpack the configuration of " + station.string());
        std::vector<ListedFile> cfg, code;
        if (!ListedFiles(station, cfg, code)) return Fail("cannot list the files the integrity lists cover");
        std::set<std::string> shippedFolded;
        for (const std::string& s : shippedNow) shippedFolded.insert(FoldedRel(s));
        for (const auto* files : {&cfg, &code})
            for (const ListedFile& f : *files)
                if (!shippedFolded.count(f.source)) stationsOwn.insert(f.source);
        const fs::path ini = scratch / "station_tree.list.ini";
        std::map<std::string, std::string> ownCfg, ownCode, newCfg, newCode;
        if (!ListEntries(ini, scratch / cfgListRel, "CFG_CHECK", newCfg) ||
            !ListEntries(ini, scratch / codeListRel, "CODE_CHECK", newCode))
            return Fail("cannot read the new integrity lists");
        // A damaged list of the station vouches for nothing: the shipped
        // entries stand for every file, true for the files left as shipped.
        for (const auto& [rel, section, own, shippedList] :
             {std::tuple{cfgListRel, "CFG_CHECK", &ownCfg, &newCfg}, std::tuple{codeListRel, "CODE_CHECK", &ownCode, &newCode}}) {
            if (ListEntries(ini, station / rel, section, *own)) continue;
            *own = *shippedList;
            std::printf("station_tree: %s is damaged: the shipped list is taken; until a field engineer writes the "
                        "lists again, a start names each file the station changed\n",
                        (station / rel).string().c_str());
        }
        std::string cfgCopy, codeCopy;
        GetDatTempTxtPath(CfgCheckListPath(), cfgCopy);
        GetDatTempTxtPath(CodeCheckListPath(), codeCopy);
        const bool listed = !cfgCopy.empty() && !codeCopy.empty() &&
                            WriteMergedList(ini, cfgCopy, "CFG_CHECK", cfg, stationsOwn, ownCfg, newCfg) &&
                            WriteMergedList(ini, codeCopy, "CODE_CHECK", code, stationsOwn, ownCode, newCode) &&
                            PackTempCfgFiles();
        if (!listed) return Fail("cannot write the integrity lists");
    }

    std::ostringstream manifest;
    for (const auto& [relText, digest] : newDigests) manifest << digest << ' ' << relText << '\n';
    if (!WriteFile(station / (std::string(kManifest) + ".new"), manifest.str())) return Fail("cannot write the digests");
    fs::rename(station / (std::string(kManifest) + ".new"), station / kManifest, ec);
    if (ec) return Fail("cannot write the digests: " + ec.message());
    for (const std::string& relText : removed)
        std::printf("station_tree: %s was removed on the station and is not laid out again (--shipped lays it out)\n",
                    (station / relText).string().c_str());
    for (const std::string& relText : beside)
        std::printf("station_tree: %s kept as the station changed it; the new shipped one is beside it: %s%s\n",
                    (station / relText).string().c_str(), (station / relText).string().c_str(), kBesideSuffix);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Fail("usage: station_tree <station folder> [--ports N] [--drive NAME]");
    const fs::path station = argv[1];
    unsigned ports = 8;
    std::string driveName = "B17A-1x1x1x2";
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--ports" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || n < 1 || n > 24) return Fail("--ports takes 1 to 24");
            ports = static_cast<unsigned>(n);
        } else if (a == "--drive" && i + 1 < argc) {
            driveName = argv[++i];
        } else {
            return Fail("unknown argument " + a);
        }
    }
    const exampledrive::ExampleDrive* drive = exampledrive::FindExampleDrive(driveName);
    if (drive == nullptr || !drive->supported) return Fail("no supported example drive " + driveName);


    std::error_code ec;
    fs::create_directories(station, ec);
    if (ec) return Fail("cannot make " + station.string() + ": " + ec.message());
    // Not under a running program: it holds the single-instance lock of its
    // station folder while it reads and writes the files laid out here.
    const fs::path lockFile = station / "SSDForjel.exe.lock";
    const int lock = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (lock < 0) return Fail("cannot open " + lockFile.string());
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0)
        return Fail("the program runs on " + station.string() + ": end it before the station is laid out");
    // What an interrupted lay-out left.
    for (const auto& entry : fs::directory_iterator(station, ec))
        if (entry.path().filename().string().rfind(kScratchPrefix, 0) == 0) fs::remove_all(entry.path(), ec);
    std::string scratch = (station / kScratchPrefix).string() + "XXXXXX";
    if (::mkdtemp(scratch.data()) == nullptr) return Fail("cannot make a scratch folder in " + station.string());
    int rc = LayOut(scratch, ports, driveName, drive);
    if (rc == 0) rc = Merge(station, scratch);
    fs::remove_all(scratch, ec);
    ::close(lock);
    if (rc == 0) std::printf("station_tree: %s laid out for %u x %s\n", station.string().c_str(), ports, driveName.c_str());
    return rc;
}
