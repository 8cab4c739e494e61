// Inheritance from drives the station produced, with either index layout
// (B17A's 1 KB clusters keep the table-block list elsewhere): the table
// blocks named by the drive's index come back as run-time entries that lie on blocks the
// build wrote its tables into, and the previous-production record carries
// the drive's version text. Powered on, the drive's normal code keeps the
// size words of its index.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/ErrorCode.h"
#include "common/LeBytes.h"
#include "deviceio/sim/TarqSimNand.h"
#include "flashconf/ExtendFlashConf.h"
#include "OfficialAlg/TabFormat.h"
#include "OfficialAlg/udp/UdpImage.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "production/BadBlkInherit.h"
#include "production/ScanRecordOps.h"
#include "tests/scan/ScanFixture.h"
#include "tests/support/ProducedDrive.h"
#include "tests/support/ToolTree.h"

namespace {

// The scan fixture's surroundings for a plain test of the produced-drive suite.
class Surroundings : public scantest::ScanTest {
public:
    void TestBody() override {}
    // A copy of the produced drive attached, its command set not yet open.
    void Attach(const testsupport::ProducedDrive& produced, const std::string& name) {
        SetUp();
        Load(name);
        ASSERT_TRUE(testsupport::GiveTheCodeTree(root, drive->part.flashId));
        CExtendFlashConf::ReleaseInstance();
        cmd.reset();
        simDrive = produced.MakeSimDrive(2);
    }
    void Check(const testsupport::ProducedDrive& produced, const std::string& name) {
        ASSERT_NO_FATAL_FAILURE(Attach(produced, name));
        OpenCmd();
        rec.pCmd = cmd.get();
        std::string flashId = drive->part.flashId, version;
        C4KAlgMirrorDataMgr mirror(flashId, cmd.get(), rec.tChannelModel, rec.tCeModel, version);
        CErrorCode err;
        CBadBlkInherit inherit(flash.get(), &rec, nullptr, &err);
        std::vector<inherit::RunTimeEntry> out;
        ASSERT_EQ(inherit.GetRunTimeInfo(&mirror, out), 1) << err.GetFirstErrorKey() << " " << err.GetFirstErrorCode();
        ASSERT_FALSE(out.empty());
        std::set<std::tuple<int, int, int, DWORD>> tableBlocks;
        for (const testsupport::WrittenPiece& p : produced.pieces)
            if (p.kind >= 11) tableBlocks.emplace(p.ch, p.ce, p.lun, p.block);
        for (const inherit::RunTimeEntry& e : out)
            EXPECT_EQ(tableBlocks.count({e[0], e[1], e[2], inherit::RunTimeBlock(e)}), 1u)
                << int(e[0]) << "/" << int(e[1]) << "/" << int(e[2]) << " block " << inherit::RunTimeBlock(e);

        std::array<BYTE, prevprod::kSize> record{};
        ASSERT_EQ(inherit.GetPrevProductionInfo(&mirror, record.data()), 1);
        EXPECT_EQ(std::memcmp(record.data() + prevprod::kVersion, produced.g3Udp.data() + UdpG3::Hdr::VERSION,
                              prevprod::kVersionLen),
                  0);
        EXPECT_EQ(LeLoad32(record.data(), prevprod::kG0), LeLoad32(produced.g0Udp.data(), inherit::kG0SizeWord));
        TearDown();
    }

    // Powered on twice: the normal code saved its index once, with the
    // run-time words current; every other byte stays as built. With its
    // capacity (G0 word) raised by one unit and powered on again it saves
    // once more, after that copy. A 1 KB index has no run-time area and
    // stays as built.
    void CheckPowerOn(const testsupport::ProducedDrive& produced, const std::string& name) {
        ASSERT_NO_FATAL_FAILURE(Attach(produced, name));
        const auto powerOn = [&](int times) {
            std::string why;
            for (int i = 0; i < times; ++i) ASSERT_TRUE(simDrive->PowerCycle(&why)) << why;
        };
        // The index as a fresh facade finds it, with the words expected
        // for the G0 word g0 after `saves` saves; the words it found.
        const auto expectIndex = [&](DWORD g0, DWORD saves) {
            cmd.reset();
            OpenCmd();
            rec.pCmd = cmd.get();
            std::string flashId = drive->part.flashId, version;
            C4KAlgMirrorDataMgr mirror(flashId, cmd.get(), rec.tChannelModel, rec.tCeModel, version);
            auto index = std::make_unique<AnalysisLayerDef::T_TAB_CLST_2KB_INDEX>();
            ASSERT_TRUE(mirror.GetIndex(*index, false));
            ASSERT_LE(produced.index.size(), index->bytes.size());
            std::vector<BYTE> expected = produced.index;
            if (saves != 0) {
                // The least words whose sizes cover the G0 word: it lies
                // below them by less than one unit of 65536 sectors.
                const DWORD w = index->DWord(inherit::kIndexWearTab);
                EXPECT_EQ(index->DWord(inherit::kIndexWear2), w);
                EXPECT_GE(prevprod::SizeWord(w), g0);
                EXPECT_LT(prevprod::SizeWord(w) - g0, 65536u);
                LeStore32(expected.data(), Index2K::VERSION, LeLoad32(expected.data(), Index2K::VERSION) + saves);
                LeStore32(expected.data(), inherit::kIndexWearTab, w);
                LeStore32(expected.data(), inherit::kIndexWear2, w);
                LeStore32(expected.data(), inherit::kIndexSaveCnt, saves);
            }
            for (std::size_t i = 0; i < expected.size(); ++i)
                if (index->bytes[i] != expected[i]) {
                    ADD_FAILURE() << "index byte " << i << ": " << int(index->bytes[i]) << ", expected "
                                  << int(expected[i]) << " (" << saves << " saves)";
                    break;
                }
        };
        const DWORD g0 = LeLoad32(produced.g0Udp.data(), inherit::kG0SizeWord);
        const bool words = inherit::HasRunTimeWords(produced.tabSectors);
        ASSERT_NO_FATAL_FAILURE(powerOn(2));
        ASSERT_NO_FATAL_FAILURE(expectIndex(g0, words ? 1 : 0));
        if (words) {
            // The G0 word is the low half of the IDENTIFY page's capacity;
            // its check byte (the page's last) keeps the page's sum 0.
            std::vector<BYTE> raised(4);
            LeStore32(raised.data(), 0, g0 + 65536);
            BYTE check = produced.g0Udp[1023];
            for (std::size_t i = 0; i < raised.size(); ++i)
                check = static_cast<BYTE>(check + produced.g0Udp[inherit::kG0SizeWord + i] - raised[i]);
            pindrel::CNandModel& nand = dynamic_cast<TarqSim::ModelNandStore&>(simDrive->Nand()).Model();
            ASSERT_TRUE(testsupport::RewriteFlyCode(produced, nand, 1, inherit::kG0SizeWord, raised,
                                                    testsupport::Reseal::Yes));
            ASSERT_TRUE(testsupport::RewriteFlyCode(produced, nand, 1, 1023, {check}, testsupport::Reseal::Yes));
            ASSERT_NO_FATAL_FAILURE(powerOn(1));
            ASSERT_NO_FATAL_FAILURE(expectIndex(g0 + 65536, 2));
        }
        TearDown();
    }
};

TEST(ProducedDrive, InheritanceFindsTheTableBlocksTheBuildWrote) {
    for (const std::string& name : testsupport::ProducibleDriveNames()) {
        const testsupport::ProducedDrive* produced = testsupport::GetProducedDrive(name);
        ASSERT_NE(produced, nullptr);
        SCOPED_TRACE(name);
        Surroundings env;
        env.Check(*produced, name);
    }
}

TEST(ProducedDrive, PowerOnSavesTheIndexWithItsRunTimeWordsCurrent) {
    for (const std::string& name : testsupport::ProducibleDriveNames()) {
        const testsupport::ProducedDrive* produced = testsupport::GetProducedDrive(name);
        ASSERT_NE(produced, nullptr);
        SCOPED_TRACE(name);
        Surroundings env;
        env.CheckPowerOn(*produced, name);
    }
}

}  // namespace
