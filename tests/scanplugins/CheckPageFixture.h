// A check-page plug-in run the way a scan stage runs it, on a simulated
// example drive whose flash holds stuck bytes: cells that read a fixed value
// at any column of a page whatever is programmed or erased, so they survive
// the scans' erase passes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "outside/RamPindrel/ModelSetup.h"
#include "tests/scanplugins/PluginRunFixture.h"

namespace scantest {

// A die's block: (channel, CE, LUN, block).
using BlockKey = std::tuple<BYTE, BYTE, BYTE, WORD>;

// The drive's flash with stuck bytes on top: a raw-page byte (data, then
// spare) of a page that reads as the value set, whatever the die stores.
class StuckByteStore : public TarqSim::INandStore {
  public:
    explicit StuckByteStore(std::shared_ptr<TarqSim::ModelNandStore> inner) : m_inner(std::move(inner)) {}

    // The model below, for the faults it offers itself.
    pindrel::CNandModel& Model() { return m_inner->Model(); }

    void Stick(const BlockKey& block, DWORD page, DWORD column, BYTE value) {
        m_stuck[{block, page}][column] = value;
    }

    TarqSim::NandGeometry Geometry() const override { return m_inner->Geometry(); }
    bool ReadId(BYTE channel, BYTE ce, BYTE id[6]) override { return m_inner->ReadId(channel, ce, id); }
    TarqSim::NandResult Program(const TarqSim::NandAddress& at, const BYTE* data, const BYTE* spare) override {
        return m_inner->Program(at, data, spare);
    }
    TarqSim::NandResult Read(const TarqSim::NandAddress& at, BYTE* data, BYTE* spare) override {
        const TarqSim::NandResult r = m_inner->Read(at, data, spare);
        auto it = m_stuck.find({{at.channel, at.ce, at.lun, static_cast<WORD>(at.block)}, at.page});
        if (it == m_stuck.end()) return r;
        const DWORD main = Geometry().pageBytes;
        for (const auto& [column, value] : it->second) {
            if (column < main && data != nullptr) data[column] = value;
            if (column >= main && spare != nullptr) spare[column - main] = value;
        }
        return r;
    }
    TarqSim::NandResult Erase(BYTE channel, BYTE ce, DWORD block, BYTE lun) override {
        return m_inner->Erase(channel, ce, block, lun);
    }
    bool IsReady(BYTE channel, BYTE ce) override { return m_inner->IsReady(channel, ce); }
    bool IsBadBlock(BYTE channel, BYTE ce, DWORD block, BYTE lun) override {
        return m_inner->IsBadBlock(channel, ce, block, lun);
    }

  private:
    std::shared_ptr<TarqSim::ModelNandStore> m_inner;
    std::map<std::pair<BlockKey, DWORD>, std::map<DWORD, BYTE>> m_stuck;
};

class CheckPageTest : public plugintest::PluginRunTest {
  protected:
    static constexpr std::uint64_t kSeed = 7;

    // The example drive on the simulated controller, its factory-bad blocks
    // kept (no bad columns), with stuck-byte flash; the scan objects ready.
    void AttachStuckDrive(const std::string& driveName) {
        if (driveName != drive->name) Load(driveName);
        cmd.reset();
        pindrel::ModelSetup setup = testsupport::ExampleModelSetup(*drive, kSeed);
        for (auto& die : setup.defects) die.badColumns.clear();
        std::string why;
        std::shared_ptr<pindrel::CNandModel> model = pindrel::BuildModel(setup, &why);
        ASSERT_TRUE(model) << why;
        stuck = std::make_shared<StuckByteStore>(std::make_shared<TarqSim::ModelNandStore>(model));
        simDrive = std::make_shared<TarqSim::TarqSimDrive>(TarqSim::DriveConfig(), stuck);
        OpenCmd();
        defects = std::make_unique<testsupport::CExampleDefects>(*drive, kSeed);
        dev = std::make_unique<scan::CTarqNorScanDev>(cmd.get(), flash.get());
        envir = std::make_unique<scan::CTarqNorScanEnvir>(cmd.get(), "Port2");
        ASSERT_EQ(envir->InitEnvir(flash.get(), &ext, normal.get(), slc.get()), 1);
    }

    // Blocks of the normal record whose status byte is value.
    std::set<BlockKey> BlocksWith(BYTE value) const {
        std::set<BlockKey> out;
        ForEachPopulated(normal.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
            const CLunDevInfo* lunRec = GetLunDevInfo(normal.get(), ch, ce, lun);
            for (std::size_t b = 0; b < lunRec->blocks.size(); ++b)
                if (lunRec->blocks[b].byFlag == value) out.insert({ch, ce, lun, static_cast<WORD>(b)});
            return true;
        });
        return out;
    }
    // Factory-bad blocks of every populated die.
    std::set<BlockKey> FactoryBad() const {
        std::set<BlockKey> out;
        for (const auto& [ch, ce] : drive->PopulatedCes())
            for (BYTE lun = 0; lun < drive->Luns(); ++lun)
                for (WORD b : defects->FactoryBadBlocks(ch, ce, lun)) out.insert({ch, ce, lun, b});
        return out;
    }
    // A block of the die that is not factory-bad, at or after from.
    WORD GoodBlock(BYTE ch, BYTE ce, BYTE lun, WORD from) const {
        while (defects->IsFactoryBad(ch, ce, lun, from)) ++from;
        return from;
    }
    // Headers the drive got on a command group.
    std::size_t HeadersOf(BYTE group) const {
        std::size_t n = 0;
        for (const auto& h : simDrive->Headers()) n += h.group == group ? 1 : 0;
        return n;
    }

    void SetType(int type) { flash->m_tFlashParam.byHighScanFlag = static_cast<BYTE>(type); }

    // Runs the plug-in with each check type 1 to 9 on the first blocks of
    // die 0/0/0, which hold one stuck cell at each address some type checks
    // (its last page checked is lastPage) and cells that no type checks: each
    // type marks exactly the blocks whose cells it checks and, where it
    // checks (0, C), the factory-bad ones. erases(type): the erases of a good
    // block in one run.
    void ExpectEveryTypeFindsItsCells(const std::string& plugin, WORD lastPage, DWORD (*erases)(int type)) {
        const auto& part = drive->part;
        // The part cut to the first blocks, as far as the first factory-bad one reaches.
        const WORD firstBad = defects->FactoryBadBlocks(0, 0, 0).front();
        const WORD kBlocks = static_cast<WORD>(std::max(firstBad / 64 + 1, 2) * 64);
        flash->m_tFlashParam.wBlockOfLun = static_cast<WORD>(kBlocks - flash->m_tFlashParam.wExtendBlockOfLun);
        const WORD c = static_cast<WORD>(part.sectorsPerPage * 512), l = lastPage;
        // Type 6 looks one byte past MAX_BYTE_PERPAGE; a smaller value puts
        // that byte inside the page, where a cell can be stuck.
        const WORD m = 18000;
        flash->m_tFlashParam.dwMaxBytePerPage = m;
        struct Stuck {
            const char* what;
            DWORD page, column;
            BYTE value;
        };
        const Stuck cells[] = {
            {"A1", 0, 0, 0x00},          {"A2", 0, c, 0xFE},    {"A3", l, 0, 0xF7}, {"A4", l, c, 0x00},
            {"A5", 1, 5, 0x00},          {"A6", 0, m, 0x00},    {"", 0, c + 1u, 0x00},
            {"", 2, 0, 0x00},            {"", 0, 6, 0x00},      {"", l - 1u, 0, 0x00},
        };
        std::map<std::string, BlockKey> at;
        WORD next = 10;
        for (const Stuck& cell : cells) {
            const WORD b = GoodBlock(0, 0, 0, next);
            next = static_cast<WORD>(b + 7);
            stuck->Stick({0, 0, 0, b}, cell.page, cell.column, cell.value);
            if (*cell.what != '\0') at[cell.what] = {0, 0, 0, b};
        }
        std::set<BlockKey> factoryBad;
        for (const BlockKey& k : FactoryBad())
            if (std::get<3>(k) < kBlocks) factoryBad.insert(k);
        struct Case {
            int type;
            std::vector<std::string> marked;
            bool factoryMarkSeen;  // the check at (0, C) sees the factory-bad mark
        };
        const Case cases[] = {
            {1, {"A1", "A2", "A3", "A4"}, true}, {2, {"A1", "A2", "A3", "A4"}, true},
            {3, {"A1", "A2", "A3", "A4"}, true}, {4, {"A1", "A5"}, false},
            {5, {"A4"}, false},                  {6, {"A6"}, false},
            {7, {"A2", "A4"}, true},             {8, {}, true},
            {9, {"A1", "A2"}, true},
        };
        const WORD plain = GoodBlock(0, 0, 0, 3);
        const std::size_t dies = drive->DieCount();
        for (const Case& k : cases) {
            SCOPED_TRACE(k.type);
            SetType(k.type);
            const DWORD erasedBefore = simDrive->EraseCount(0, 0, 0, plain);
            ASSERT_EQ(RunPlugin(plugin), 1);
            std::set<BlockKey> expected = k.factoryMarkSeen ? factoryBad : std::set<BlockKey>{};
            for (const std::string& w : k.marked) expected.insert(at[w]);
            EXPECT_EQ(BlocksWith(0xFD), expected);
            EXPECT_EQ(BlocksWith(0).size(), kBlocks * dies - expected.size());
            EXPECT_EQ(simDrive->EraseCount(0, 0, 0, plain), erasedBefore + erases(k.type));
        }
        // On the part's own MAX_BYTE_PERPAGE the type-6 byte lies just past
        // the page's spare bytes, where the drive reads 0xFF: no block fails.
        flash->m_tFlashParam.dwMaxBytePerPage = part.bytesPerPage;
        SetType(6);
        ASSERT_EQ(RunPlugin(plugin), 1);
        EXPECT_TRUE(BlocksWith(0xFD).empty());
    }

    std::shared_ptr<StuckByteStore> stuck;
    std::unique_ptr<testsupport::CExampleDefects> defects;
};

}  // namespace scantest
