// The simulated drive's RAM and jump blocks, driven through the command set.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "deviceio/TarqJumpBlock.h"
#include "tests/deviceio/TarqTestSupport.h"

namespace {

using namespace tarq_test;

class TarqRamJumpTest : public TarqSimFixture {
  protected:
    void SetUp() override {
        TarqSimFixture::SetUp();
        Start();
    }
    bool Jump(std::array<BYTE, 512> block) {
        auto h = TarqJump::RamHeader(0, 512);
        return cmd->WriteBufferEx(h.data(), block.data(), 512) == 1;
    }
    // The second firmware text of the identify block.
    std::string Firmware() {
        BYTE id[256] = {};
        EXPECT_EQ(cmd->IdentifyDevice(id, sizeof id), 1);
        return std::string(reinterpret_cast<char*>(id + 40), strnlen(reinterpret_cast<char*>(id + 40), 40));
    }
    void Download(DWORD address, const Bytes& image) {
        auto h = TarqJump::RamHeader(address, static_cast<DWORD>(image.size()));
        Bytes copy = image;
        ASSERT_EQ(cmd->WriteBuffer(h.data(), copy.data(), static_cast<DWORD>(copy.size())), 1);
    }
};

TEST_F(TarqRamJumpTest, EntryAndBlockLayout) {
    const BYTE image[4] = {0x02, 0x00, 0x40, 0x00};
    EXPECT_EQ(TarqJump::EntryOf(image), 0x8000u);
    const BYTE top[4] = {0x02, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(TarqJump::EntryOf(top), 0x1FFFFFEu);
    auto b = TarqJump::Build(0x420000, 3);
    EXPECT_EQ(b[12], 1);
    EXPECT_EQ(TarqHeader::Get32(b.data(), 16), 0x420000u);
    EXPECT_EQ(TarqHeader::Get32(b.data(), 24), 3u);
    EXPECT_EQ(TarqHeader::Get32(b.data(), 508), 1u ^ 0x420000u ^ 3u);
    auto h = TarqJump::RamHeader(0x3E0000, 513);
    EXPECT_EQ(TarqHeader::Get32(h.data(), 0), 0x3E0000u);
    EXPECT_EQ(TarqHeader::Get16(h.data(), 4), 2u);
    EXPECT_EQ(TarqHeader::Get16(h.data(), 6), 0u);
}

// A RAM transfer whose length is not whole sectors counts its last sector
// all the same: each 32 KB piece's count is rounded up, and the bytes past
// the last whole sector reach the drive and come back.
TEST_F(TarqRamJumpTest, LengthsOfPartSectorsAreRoundedUpPieceByPiece) {
    constexpr DWORD kAddr = 0x440000;
    const struct {
        DWORD length;
        std::vector<WORD> counts;  // per 32 KB piece
    } cases[] = {{1, {1}}, {513, {2}}, {1023, {2}}, {0x8000 + 513, {64, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        drive->PokeMemory(kAddr, Bytes(c.length + 512, 0));
        drive->ClearLog();
        const Bytes image = Pattern(c.length, static_cast<BYTE>(c.length));
        Download(kAddr, image);
        auto h = TarqJump::RamHeader(kAddr, c.length);
        Bytes back(c.length, 0);
        ASSERT_EQ(cmd->ReadBuffer(h.data(), back.data(), c.length), 1);
        EXPECT_EQ(back, image);
        EXPECT_EQ(drive->PeekMemory(kAddr, c.length), image);
        std::vector<WORD> written, read;
        for (const auto& r : HeadersOf(0x11)) (r.payload != 0 ? written : read).push_back(TarqHeader::Get16(r.params.data(), 4));
        EXPECT_EQ(written, c.counts);
        EXPECT_EQ(read, c.counts);
    }
}

// RAM is sparse and byte-addressed: bytes written across a sector boundary
// at an odd address come back in place, with the unwritten bytes around them
// (in the same sectors and in sectors never written) as 0, and a write past
// the top of the address space goes on at 0.
TEST_F(TarqRamJumpTest, SparseRamKeepsBytesAcrossSectorsAndWraps) {
    const Bytes five = {1, 2, 3, 4, 5};
    drive->PokeMemory(0x5001FE, five);
    Bytes expect(3 * 512, 0);
    std::copy(five.begin(), five.end(), expect.begin() + 512 + 0x1FE);
    EXPECT_EQ(drive->PeekMemory(0x4FFE00, 3 * 512), expect);

    drive->PokeMemory(0xFFFFFFFE, five);
    EXPECT_EQ(drive->PeekMemory(0xFFFFFFFE, 5), five);
    EXPECT_EQ(drive->PeekMemory(0xFFFFFFFC, 3), (Bytes{0, 0, 1}));
    EXPECT_EQ(drive->PeekMemory(0, 3), (Bytes{3, 4, 5})) << "the boot image's first bytes, overwritten";
}

TEST_F(TarqRamJumpTest, JumpsStartCodesByModeAndEntry) {
    EXPECT_EQ(Firmware(), "TQ1.00.00");  // until a jump, the configured text
    EXPECT_EQ(drive->PeekMemory(1, 3), (Bytes{0x00, 0x08, 0x00}));  // boot entry 0x1000 at RAM 0

    auto bad = TarqJump::Build(0x1000, 3);
    bad[508] ^= 1;
    ASSERT_TRUE(Jump(bad));
    EXPECT_EQ(drive->RunningCode(), "");
    auto noFlag = TarqJump::Build(0x1000, 3);
    noFlag[12] = 0;
    TarqHeader::Put32(noFlag.data(), 508, PublicW32::CalcXorDword(noFlag.data(), 508));
    ASSERT_TRUE(Jump(noFlag));
    EXPECT_EQ(drive->RunningCode(), "");

    ASSERT_TRUE(Jump(TarqJump::Build(0x1000, 3)));
    EXPECT_EQ(Firmware(), "BOOT");
    ASSERT_TRUE(Jump(TarqJump::Build(0x1234, 3)));  // nothing there: ignored
    EXPECT_EQ(Firmware(), "BOOT");
    ASSERT_TRUE(Jump(TarqJump::Build(0, 0xC002)));
    EXPECT_EQ(Firmware(), "CODE");
    EXPECT_EQ(cmd->IsRdtScanCode(), 0);

    // Downloaded images are named by their load address; the entry may lie anywhere inside.
    Download(0x3E0000, Pattern(0x9000, 3));
    ASSERT_TRUE(Jump(TarqJump::Build(0x3E8800, 3)));
    EXPECT_EQ(Firmware(), "RDT_SCAN");
    EXPECT_EQ(cmd->IsRdtScanCode(), 1);
    ASSERT_TRUE(Jump(TarqJump::Build(0x3E9000, 3)));  // one past the image's end
    EXPECT_EQ(Firmware(), "RDT_SCAN");
    Download(0x420000, Pattern(600, 9));
    ASSERT_TRUE(Jump(TarqJump::Build(0x420000, 3)));
    EXPECT_EQ(Firmware(), "G3 SCAN");
    Download(0x500000, Pattern(600, 9));  // an image the firmware has no name for
    ASSERT_TRUE(Jump(TarqJump::Build(0x500000, 3)));
    EXPECT_EQ(Firmware(), "G3 SCAN");
    ASSERT_TRUE(Jump(TarqJump::Build(0, 2)));
    EXPECT_EQ(Firmware(), "CODE");
}

TEST_F(TarqRamJumpTest, InjectedFaults) {
    drive->InjectFault(TarqSim::Fault::IgnoreJump, 2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Jump(TarqJump::Build(0, 2)));
        EXPECT_EQ(drive->RunningCode(), "");
    }
    ASSERT_TRUE(Jump(TarqJump::Build(0, 2)));
    EXPECT_EQ(drive->RunningCode(), "CODE");

    const Bytes image = Pattern(1024, 5);
    Download(0x420000, image);
    drive->InjectFault(TarqSim::Fault::ChangeRamRead, 2);
    auto h = TarqJump::RamHeader(0x420000, 1024);
    Bytes back(1024);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(cmd->ReadBuffer(h.data(), back.data(), 1024), 1);  // the transfer itself is sound
        int differ = 0;
        for (std::size_t k = 0; k < back.size(); ++k) differ += back[k] != image[k];
        EXPECT_EQ(differ, 1) << i;
    }
    ASSERT_EQ(cmd->ReadBuffer(h.data(), back.data(), 1024), 1);
    EXPECT_EQ(back, image);
}

// The standing refusals: a limited number of scan-code starts, a RAM write
// aborted at one address; and the observer that sees each request header.
TEST_F(TarqRamJumpTest, StandingRefusalsAndTheRequestObserver) {
    std::vector<std::pair<BYTE, DWORD>> seen;
    const std::size_t earlier = drive->Headers().size();
    drive->SetRequestObserver(
        [&](const TarqSim::ReceivedHeader& h) { seen.emplace_back(h.group, TarqHeader::Get32(h.params.data(), 0)); });
    Download(0x3E0000, Pattern(600, 3));
    Download(0x420000, Pattern(600, 9));
    drive->LimitScanCodeStarts(1);
    ASSERT_TRUE(Jump(TarqJump::Build(0x3E0000, 3)));
    EXPECT_EQ(drive->RunningCode(), "RDT_SCAN");
    ASSERT_TRUE(Jump(TarqJump::Build(0x420000, 3)));
    EXPECT_EQ(drive->RunningCode(), "G3 SCAN");
    ASSERT_TRUE(Jump(TarqJump::Build(0x3E0000, 3)));
    EXPECT_EQ(drive->RunningCode(), "G3 SCAN") << "no start left: the running code stays";
    ASSERT_TRUE(Jump(TarqJump::Build(0, 2)));
    EXPECT_EQ(drive->RunningCode(), "CODE") << "other codes still start";
    drive->LimitScanCodeStarts(-1);
    ASSERT_TRUE(Jump(TarqJump::Build(0x3E0000, 3)));
    EXPECT_EQ(drive->RunningCode(), "RDT_SCAN");

    drive->RefuseRamWrite(0x453A80);
    Bytes zeros(1024, 0);
    auto at = TarqJump::RamHeader(0x453A80, 1024);
    EXPECT_EQ(cmd->WriteBuffer(at.data(), zeros.data(), 1024), 0);
    auto beside = TarqJump::RamHeader(0x453C80, 1024);
    EXPECT_EQ(cmd->WriteBuffer(beside.data(), zeros.data(), 1024), 1);
    drive->RefuseRamWrite(std::nullopt);
    EXPECT_EQ(cmd->WriteBuffer(at.data(), zeros.data(), 1024), 1);

    EXPECT_EQ(seen.size(), drive->Headers().size() - earlier) << "every header, the refused ones too";
    EXPECT_GE(std::count(seen.begin(), seen.end(), std::make_pair(BYTE{0x11}, DWORD{0x453A80})), 2);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& e) { return e.first == 0x12; }), 5);
}

}  // namespace
