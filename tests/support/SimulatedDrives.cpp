#include "tests/support/SimulatedDrives.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "deviceio/sim/TarqSimNand.h"

namespace testsupport {

pindrel::ModelSetup ExampleModelSetup(const ExampleDrive& drive, std::uint64_t seed) {
    const ExamplePart& part = drive.part;
    pindrel::ModelSetup s;
    pindrel::Geometry& g = s.geometry;
    g.channels = drive.channels;
    g.cesPerChannel = drive.ces;
    g.lunsPerCe = part.lunsPerChip;
    g.planes = part.planes;
    g.blocksPerLun = part.blocks;
    g.pagesPerBlock = part.pages;
    g.addressStep = part.realPages;
    g.pageBytes = DWORD{part.sectorsPerPage} * 512;
    g.spareBytes = part.bytesPerPage - g.pageBytes;
    g.id.fill(0);
    for (std::size_t i = 0; i < g.id.size() && 2 * i + 1 < part.flashId.size(); ++i) {
        unsigned v = 0;
        std::sscanf(part.flashId.c_str() + 2 * i, "%2x", &v);
        g.id[i] = static_cast<BYTE>(v);
    }
    for (BYTE ch : drive.absentChannels) g.absentChannels |= 1u << ch;
    s.params.seed = seed;

    const CExampleDefects defects(drive, seed);
    for (const auto& [ch, ce] : drive.PopulatedCes()) {
        for (BYTE lun = 0; lun < drive.Luns(); ++lun) {
            pindrel::DieDefects d;
            d.die = {ch, ce, lun};
            for (WORD b : defects.FactoryBadBlocks(ch, ce, lun)) d.factoryBad.push_back(b);
            d.badColumns.resize(part.planes);
            for (BYTE plane = 0; plane < part.planes; ++plane)
                for (WORD col : defects.BadColumns(ch, ce, lun, plane)) d.badColumns[plane].push_back(col);
            d.wear.resize(part.blocks);
            for (WORD b = 0; b < part.blocks; ++b) d.wear[b] = defects.Wear(ch, ce, lun, b);
            s.defects.push_back(std::move(d));
        }
    }
    return s;
}

pindrel::ModelSetup WriteExampleModelFile(const ExampleDrive& drive, std::uint64_t seed, const std::string& folder) {
    pindrel::ModelSetup s = ExampleModelSetup(drive, seed);
    EXPECT_TRUE(pindrel::WriteSetupFile(folder, s)) << folder;
    return s;
}

std::shared_ptr<TarqSim::TarqSimDrive> MakeSimDrive(const pindrel::ModelSetup& setup, BYTE port) {
    std::string why;
    auto drive = ::MakeSimDrive(setup, port, &why);
    EXPECT_TRUE(drive) << why;
    return drive;
}

std::shared_ptr<TarqSim::TarqSimDrive> MakeExampleSimDrive(const ExampleDrive& drive, std::uint64_t seed, BYTE port) {
    return MakeSimDrive(ExampleModelSetup(drive, seed), port);
}

}  // namespace testsupport
