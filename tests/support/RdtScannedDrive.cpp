/*
 * Makes scanned drives with known faults and hands out simulated copies of them. Scan builds a
 * NAND model, plants the faults, seeds the information area of each populated CE, runs the
 * simulated firmware and collects the areas it leaves behind. GetRdtScannedDrive caches that
 * result, and MakeRdtScannedSimDrive puts its pages and information areas on a fresh drive. The
 * faults must be planted before the firmware runs, since the expected list in injected describes
 * what that run meets.
 */
#include "tests/support/RdtScannedDrive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "common/LeBytes.h"
#include "deviceio/TarqRdtForm.h"
#include "deviceio/sim/TarqSimDrive.h"
#include "outside/RamPindrel/ModelSetup.h"
#include "tests/support/SimulatedDrives.h"

namespace testsupport {

namespace {

namespace F = TarqRdtForm;

// The reference cast throws std::bad_cast if the drive's NAND store is not backed by a model.
pindrel::CNandModel& ModelOf(TarqSim::TarqSimDrive& d) {
    return dynamic_cast<TarqSim::ModelNandStore&>(d.Nand()).Model();
}

// A die may have several defect entries, so the search goes on after an entry that does not list
// the block.
bool IsFactoryBad(const pindrel::ModelSetup& setup, BYTE ch, BYTE ce, BYTE lun, DWORD block) {
    for (const auto& die : setup.defects) {
        if (die.die.channel != ch || die.die.ce != ce || die.die.lun != lun) continue;
        if (std::find(die.factoryBad.begin(), die.factoryBad.end(), block) != die.factoryBad.end()) return true;
    }
    return false;
}

// The first block numbers from first on good on every LUN of (0, 0).
std::vector<DWORD> GoodBlocks(const pindrel::ModelSetup& setup, std::size_t n, DWORD first) {
    std::vector<DWORD> out;
    // The last two blocks of a LUN are never chosen: with 100 blocks per LUN the highest candidate
    // is 97. The list is shorter than n when the candidates run out.
    for (DWORD b = first; out.size() < n && b + 2 < setup.geometry.blocksPerLun; ++b) {
        bool good = true;
        for (BYTE lun = 0; lun < setup.geometry.lunsPerCe; ++lun) good &= !IsFactoryBad(setup, 0, 0, lun, b);
        if (good) out.push_back(b);
    }
    return out;
}

// Each flip lands in a byte of its own, 37 bytes apart, so the number of wrong bits is exactly the
// count asked for: i = 0 gives bit 800 (byte 100), i = 1 gives bit 1097 (byte 137, bit 1).
void Flip(pindrel::CNandModel& m, DWORD block, DWORD bits) {
    for (DWORD i = 0; i < bits; ++i) m.InjectFlip({0, 0, 0, block, 0}, 8 * (100 + 37 * i) + (i % 8), 0, true);
}

std::unique_ptr<RdtScannedDrive> Scan(const std::string& name, DWORD firstFaultBlock) {
    auto out = std::make_unique<RdtScannedDrive>();
    out->drive = ExampleDriveByName(name);
    out->seed = 37;
    out->setup = ExampleModelSetup(out->drive, out->seed);
    for (auto& die : out->setup.defects) die.badColumns.clear();  // whole pages are compared
    auto sim = MakeSimDrive(out->setup, 0);
    pindrel::CNandModel& m = ModelOf(*sim);

    const TarqSim::fw::RdtScanSettings settings;
    const std::vector<DWORD> b = GoodBlocks(out->setup, 6, firstFaultBlock);
    // With the default threshold of 20 the blocks below get 20, 23 and 19 flips. The threshold
    // itself already counts as a read failure (kind 3), so 19 is the highest count that still
    // passes.
    const DWORD th = out->rdt.slcEccTh;
    m.FailNextErase({0, 0, 0}, b[0]);
    m.FailNextProgram({0, 0, 0}, b[1]);
    Flip(m, b[2], th);
    Flip(m, b[3], th + 3);
    Flip(m, b[4], settings.eccLimit + 1);
    Flip(m, b[5], th - 1);
    out->goodWithFlips = b[5];
    out->injected = {{0, 0, 0, b[0], 4}, {0, 0, 0, b[1], 2}, {0, 0, 0, b[2], 3}, {0, 0, 0, b[3], 3}, {0, 0, 0, b[4], 4}};
    for (const auto& die : out->setup.defects)
        for (DWORD fb : die.factoryBad) out->injected.push_back({die.die.channel, die.die.ce, die.die.lun, fb, 4});

    const std::vector<BYTE> seeded = SeedRdtInfoBlock(out->rdt);
    // The areas are seeded for every populated CE before the run and copied out after it, inside
    // the callback where the firmware handler is at hand.
    sim->WithRdtFirmware([&](TarqSim::fw::CRdtScanHandler& fw) {
        for (auto [ch, ce] : out->drive.PopulatedCes()) fw.SetInfoBlock(ch, ce, seeded);
        fw.Run(settings);
        for (auto [ch, ce] : out->drive.PopulatedCes()) out->info[{ch, ce}] = fw.InfoBlock(ch, ce);
    });
    // The firmware's own blocks are not scanned: a factory mark there is
    // not in the map.
    const auto own = [&](const RdtInjected& i) {
        const auto& blk = out->info[{i.ch, i.ce}];
        return i.lun == 0 && (i.block == LeLoad16(blk.data(), F::Info::RECORD_BLOCK) ||
                              i.block == LeLoad16(blk.data(), F::Info::RECORD_BLOCK2));
    };
    out->injected.erase(std::remove_if(out->injected.begin(), out->injected.end(), own), out->injected.end());
    // Aliasing pointer: it points at the model but shares ownership of the simulated drive, which
    // therefore lives as long as the model is used.
    out->model = std::shared_ptr<pindrel::CNandModel>(sim, &m);
    return out;
}

}  // namespace

std::vector<BYTE> SeedRdtInfoBlock(const RdtSeed& seed) {
    std::vector<BYTE> b(F::Info::SIZE, 0);
    LeStore32(b.data(), F::Info::TAG0_AT, F::Info::TAG0);
    LeStore32(b.data(), F::Info::TAG1_AT, F::Info::TAG1);
    BYTE* p = b.data() + F::Info::PARAM;
    p[F::Param::IS_ERASE] = 1;
    p[F::Param::IS_PROGRAM] = 1;
    p[F::Param::IS_READ] = 1;
    LeStore16(p, F::Param::SLC_LOOP, seed.slcLoops);
    LeStore16(p, F::Param::TLC_LOOP, seed.tlcLoops);
    LeStore16(p, F::Param::SLC_ECC_TH, seed.slcEccTh);
    LeStore16(p, F::Param::TLC_ECC_TH, seed.tlcEccTh);
    p[F::Param::TEMP_TH] = 0xFF;
    // A longer version text is cut at the field size; a shorter one is followed by the zeros the
    // buffer started with.
    std::copy_n(seed.version.begin(), std::min<std::size_t>(seed.version.size(), F::Info::VERSION_SIZE),
                b.begin() + F::Info::VERSION);
    return b;
}

const RdtScannedDrive& GetRdtScannedDrive(const std::string& name, DWORD firstFaultBlock) {
    static std::mutex lock;
    static std::map<std::pair<std::string, DWORD>, std::unique_ptr<RdtScannedDrive>> drives;
    // Held during the scan too, so a second thread asking for the same drive waits for it instead
    // of scanning again.
    std::lock_guard<std::mutex> lk(lock);
    auto& slot = drives[{name, firstFaultBlock}];
    if (!slot) slot = Scan(name, firstFaultBlock);
    return *slot;
}

std::shared_ptr<TarqSim::TarqSimDrive> MakeRdtScannedSimDrive(const RdtScannedDrive& scanned, BYTE port) {
    // Built from the setup the scan used, so that both models have the same layout when the pages
    // are shared. A refused share marks the test as failed but still returns the drive.
    auto sim = MakeSimDrive(scanned.setup, port);
    EXPECT_TRUE(ModelOf(*sim).SharePagesOf(*scanned.model));
    sim->WithRdtFirmware([&](TarqSim::fw::CRdtScanHandler& fw) {
        for (const auto& [key, block] : scanned.info) fw.SetInfoBlock(key.first, key.second, block);
    });
    return sim;
}

}  // namespace testsupport
