// Inheritance from drives the station produced, with either index layout
// (B17A's 1 KB clusters keep the table-block list elsewhere): the table
// blocks named by the drive's index come back as run-time entries that lie on blocks the
// build wrote its tables into, and the previous-production record carries
// the drive's version text.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>

#include "common/ErrorCode.h"
#include "common/LeBytes.h"
#include "flashconf/ExtendFlashConf.h"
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
    void Check(const testsupport::ProducedDrive& produced, const std::string& name) {
        SetUp();
        Load(name);
        ASSERT_TRUE(testsupport::GiveTheCodeTree(root, drive->part.flashId));
        CExtendFlashConf::ReleaseInstance();
        cmd.reset();
        simDrive = produced.MakeSimDrive(2);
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

}  // namespace
