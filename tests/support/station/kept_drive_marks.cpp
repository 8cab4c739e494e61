// A kept simulated drive's NAND bad-block marks, read through the NAND model
// the simulated drive runs on (the example drive's model of that seed, with
// the kept page and wear files loaded into it as the drive loads them when
// it is powered on), against the seeded factory-bad blocks of the drive:
//   kept_drive_marks count <kept drive folder> <example drive> <seed>
//     -> "seeded S marked M marked-not-seeded A seeded-not-marked B"
//        (a block is marked when the die shows it bad: a factory mark or a
//        block failed for good)
//   kept_drive_marks mark <kept drive folder> <example drive> <seed> <n>
//     -> fails n good blocks for good, as blocks that failed while the drive
//        was in use: blocks that hold no programmed page (not the drive's
//        boot, tables or data), one a die in turn from the first populated
//        die on, from the top block of each die down; prints them one a line
//        "<channel> <CE> <LUN> <block>" and writes the kept NAND back.
// Exit 0 done, 1 the folder holds no NAND of that drive, 2 bad arguments.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "drivewatch/ExampleDrives.h"
#include "outside/RamPindrel/ModelSetup.h"
#include "outside/RamPindrel/NandModel.h"
#include "outside/RamPindrel/PageFiles.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: kept_drive_marks count <kept drive> <example drive> <seed>\n"
                 "       kept_drive_marks mark <kept drive> <example drive> <seed> <blocks>\n");
    return 2;
}

struct Die {
    BYTE ch, ce, lun;
};

std::vector<Die> PopulatedDies(const exampledrive::ExampleDrive& drive) {
    std::vector<Die> dies;
    for (const auto& [ch, ce] : drive.PopulatedCes())
        for (BYTE lun = 0; lun < drive.Luns(); ++lun) dies.push_back({ch, ce, lun});
    return dies;
}

bool HoldsPages(pindrel::CNandModel& model, const Die& d, DWORD block) {
    bool any = false;
    model.ForEachPage({d.ch, d.ce, d.lun}, [&](DWORD b, DWORD, const BYTE*) { any = any || b == block; });
    return any;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return Usage();
    const std::string what = argv[1];
    if ((what == "count" && argc != 5) || (what == "mark" && argc != 6) || (what != "count" && what != "mark"))
        return Usage();
    const fs::path folder = argv[2];
    const exampledrive::ExampleDrive* drive = exampledrive::FindExampleDrive(argv[3]);
    char* end = nullptr;
    const std::uint64_t seed = std::strtoull(argv[4], &end, 0);
    if (drive == nullptr || end == argv[4] || *end != '\0') return Usage();

    // The drive powered on: its model of that seed, then what it kept.
    std::string why;
    const std::unique_ptr<pindrel::CNandModel> model =
        pindrel::BuildModel(exampledrive::ExampleModelSetup(*drive, seed), &why);
    if (!model) {
        std::fprintf(stderr, "%s: %s\n", drive->name.c_str(), why.c_str());
        return 1;
    }
    if (!fs::is_directory(fs::path(folder) / "data" / "LastData" / "Pindrel")) {
        std::fprintf(stderr, "%s: no kept NAND\n", folder.c_str());
        return 1;
    }
    const std::string ref = fs::absolute(folder).string();
    if (!pindrel::LoadFlashFiles(*model, ref, why)) {
        std::fprintf(stderr, "%s: %s\n", folder.c_str(), why.c_str());
        return 1;
    }
    const exampledrive::CExampleDefects defects(*drive, seed);
    const std::vector<Die> dies = PopulatedDies(*drive);
    const DWORD blocks = drive->part.blocks;

    if (what == "count") {
        unsigned seeded = 0, marked = 0, markedOnly = 0, seededOnly = 0;
        for (const Die& d : dies) {
            for (DWORD b = 0; b < blocks; ++b) {
                const bool s = defects.IsFactoryBad(d.ch, d.ce, d.lun, static_cast<WORD>(b));
                const bool m = model->IsBadBlock({d.ch, d.ce, d.lun}, b);
                seeded += s;
                marked += m;
                markedOnly += m && !s;
                seededOnly += s && !m;
            }
        }
        std::printf("seeded %u marked %u marked-not-seeded %u seeded-not-marked %u\n", seeded, marked, markedOnly,
                    seededOnly);
        return 0;
    }

    const unsigned long want = std::strtoul(argv[5], &end, 10);
    if (end == argv[5] || *end != '\0') return Usage();
    std::vector<DWORD> next(dies.size(), blocks);
    unsigned long done = 0;
    for (std::size_t turn = 0, idle = 0; done < want && idle < dies.size(); ++turn) {
        const std::size_t i = turn % dies.size();
        const Die& d = dies[i];
        DWORD b = next[i];
        while (b > 1 && (model->IsBadBlock({d.ch, d.ce, d.lun}, b - 1) || HoldsPages(*model, d, b - 1))) --b;
        if (b <= 1) {
            ++idle;
            continue;
        }
        idle = 0;
        next[i] = --b;
        DWORD count = 0;
        bool grown = false;
        model->BlockState({d.ch, d.ce, d.lun}, b, count, grown);
        model->RestoreBlockState({d.ch, d.ce, d.lun}, b, count, true);
        std::printf("%u %u %u %u\n", d.ch, d.ce, d.lun, b);
        ++done;
    }
    if (done < want) {
        std::fprintf(stderr, "%s: only %lu good blocks without pages\n", folder.c_str(), done);
        return 1;
    }
    // Written by host paths, as the station saves a kept drive.
    const auto write = [&ref](const std::string& stationPath, const std::string& bytes) {
        std::string path = stationPath;
        for (std::size_t k = ref.size(); k < path.size(); ++k)
            if (path[k] == '\\') path[k] = '/';
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        return static_cast<bool>(out);
    };
    if (!pindrel::SaveFlashFiles(*model, ref, why, write)) {
        std::fprintf(stderr, "%s: %s\n", folder.c_str(), why.c_str());
        return 1;
    }
    return 0;
}
