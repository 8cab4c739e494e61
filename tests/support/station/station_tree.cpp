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
// The program and its libraries are copied in by the build's station target.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/CompressBlock.h"
#include "common/ErrcodeDescribe.h"
#include "common/INI/IniFile.h"
#include "drivewatch/ExampleDrives.h"
#include "platform/path.h"
#include "platform/tempdir.h"
#include "ui/config/CfgCheck.h"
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
    fs::copy(kData / "tool", station, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return Fail("cannot copy the tool tree: " + ec.message());
    // The fixture tree keeps its parameter sets among the rest of ssd/conf;
    // a station keeps them in its sets folder.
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
        const char* tmp = std::getenv("TMPDIR");
        std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/station_tree.XXXXXX";
        if (::mkdtemp(base.data()) == nullptr) return Fail("cannot make a temporary folder");
        plat::SetTempBase(base);
        const bool listed = UnpackCfgFilesToTemp() && SetCfgFileMd5() && SetCodeFileMd5() && PackTempCfgFiles();
        fs::remove_all(base, ec);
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
    std::printf("station_tree: %s laid out for %u x %s\n", station.string().c_str(), ports, driveName.c_str());
    return 0;
}
