// The SPI NOR flash of the simulated drive through CTarqCMD's vendor command
// 0x54: sector erase without a data phase, programs that only clear bits,
// reads, ranges past the end, and the injected faults.
#include <gtest/gtest.h>

#include <functional>

#include "common/LeBytes.h"
#include "deviceio/TarqProtocol.h"
#include "tests/deviceio/TarqTestSupport.h"

using namespace tarq_test;
using TarqSim::fw::CSpiNorHandler;

namespace {

// Commands reach the drive through cmd, while Image and the fault setters go straight to the
// simulated flash, so a test can check a command's effect without relying on the read command it
// also tests.
class TarqSpiFlashTest : public TarqSimFixture {
  protected:
    void SetUp() override {
        TarqSimFixture::SetUp();
        Start(1, 2);
    }
    // The 512-byte command record of the SPI commands.
    static Bytes Record(WORD op, DWORD offset, DWORD word8) {
        // The operation's low byte is the group and its high byte the sub-code, so 0x0254 stores
        // 0x54, 0x02. The parameters begin at record byte 4, which is why word8 shows up at
        // parameter byte 4 in the drive's log.
        Bytes rec(512, 0);
        LeStore16(rec.data(), 0, op);
        LeStore32(rec.data(), 4, offset);
        LeStore32(rec.data(), 8, word8);
        return rec;
    }
    int Erase(DWORD offset) {
        // 0x81000 has the same layout as the length word in Write and Read: 0x1000 bytes in the
        // low half, 8 sectors of 512 in the high half. The length argument of 0 is what leaves out
        // the data phase.
        Bytes rec = Record(0x0254, offset, 0x81000), zeros(512, 0);
        return cmd->ExecVendorCmd(rec.data(), zeros.data(), 0);
    }
    int Write(DWORD offset, Bytes data) {
        const DWORD n = static_cast<DWORD>(data.size());
        // The sector count rounds up: 513 bytes give (513 + 511) / 512 = 2, so the word is
        // 0x20201. The byte count keeps only its low 16 bits, so a piece must stay below 65536
        // bytes.
        Bytes rec = Record(0x0054, offset, (n & 0xFFFF) | (((n + 511) / 512) << 16));
        return cmd->ExecVendorCmd(rec.data(), data.data(), n);
    }
    int Read(DWORD offset, Bytes& out) {
        // The request length is the size of out, so the caller must size the buffer before the
        // call.
        const DWORD n = static_cast<DWORD>(out.size());
        Bytes rec = Record(0x0154, offset, (n & 0xFFFF) | (((n + 511) / 512) << 16));
        return cmd->ExecVendorCmd(rec.data(), out.data(), n);
    }
    Bytes Image(DWORD offset, DWORD n) {
        Bytes out;
        drive->WithSpiFlash([&](CSpiNorHandler& f) { out = f.Bytes(offset, n); });
        return out;
    }
};

}  // namespace

TEST_F(TarqSpiFlashTest, EraseProgramReadRoundTrip) {
    // Two neighbouring sectors are filled with zeros, so that both the reach and the limit of a
    // single-sector erase can be seen.
    drive->WithSpiFlash([](CSpiNorHandler& f) { f.Poke(4096, Bytes(8192, 0x00)); });
    // The erase is a header and a reply without data.
    drive->ClearLog();
    // Offset 4196 is not on a sector boundary; the drive erases the whole sector that holds it,
    // 4096 to 8191.
    ASSERT_EQ(Erase(4096 + 100), 1);
    auto h = drive->Headers();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].group, 0x54);
    EXPECT_EQ(h[0].subCode, 2);
    EXPECT_EQ(h[0].payload, 0u);
    EXPECT_EQ(LeLoad32(h[0].params.data(), 4), 0x81000u);
    EXPECT_EQ(Image(4096, 4096), Bytes(4096, 0xFF));
    EXPECT_EQ(Image(8192, 4), Bytes(4, 0x00));  // the next sector untouched

    // A piece of 513 bytes goes with a sector count of 2 and comes back whole.
    const Bytes data = Pattern(513, 9);
    drive->ClearLog();
    ASSERT_EQ(Write(4096 + 7, data), 1);
    h = drive->Headers();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].subCode, 0);
    EXPECT_EQ(LeLoad16(h[0].params.data(), 4), 513);
    EXPECT_EQ(LeLoad16(h[0].params.data(), 6), 2);
    Bytes back(513);
    ASSERT_EQ(Read(4096 + 7, back), 1);
    EXPECT_EQ(back, data);
    // The data ends at 4615. The next byte must still be erased, which shows that padding up to
    // the second sector is not programmed.
    EXPECT_EQ(Image(4096 + 7 + 513, 1), Bytes(1, 0xFF));
    EXPECT_EQ(cmd->GetFirstErrorCode(), 0);
}

TEST_F(TarqSpiFlashTest, ProgrammingOnlyClearsBits) {
    ASSERT_EQ(Write(0, Bytes{0xF0, 0x0F, 0xAA}), 1);
    ASSERT_EQ(Write(0, Bytes{0x3C, 0xFF, 0x55}), 1);
    // Each result is the AND of both programs: F0 & 3C = 30, 0F & FF = 0F, AA & 55 = 00. The
    // second write still reports success although some of its one bits could not be set.
    EXPECT_EQ(Image(0, 3), (Bytes{0x30, 0x0F, 0x00}));
    ASSERT_EQ(Erase(0), 1);
    EXPECT_EQ(Image(0, 3), Bytes(3, 0xFF));
}

TEST_F(TarqSpiFlashTest, RefusalsAndFaults) {
    const DWORD size = 2u << 20;
    Bytes one(16, 0x11);
    struct Case {
        const char* what;
        std::function<void(CSpiNorHandler&)> setUp;
        std::function<int()> op;
    };
    // The ranges at size - 8 straddle the end, 8 bytes inside and 8 beyond, and must be refused
    // whole. Offset 0x3456 lies in the sector at 0x3000 whose erase is made to fail, and 0x10000
    // is the first byte beyond the shrunken flash.
    const Case cases[] = {
        {"erase past the end", {}, [&] { return Erase(size); }},
        {"write past the end", {}, [&] { return Write(size - 8, one); }},
        {"read past the end", {}, [&] { Bytes b(16); return Read(size - 8, b); }},
        {"failing erase", [](CSpiNorHandler& f) { f.FailEraseOf(0x3000); }, [&] { return Erase(0x3456); }},
        {"failing write", [](CSpiNorHandler& f) { f.FailWriteAt(0x200); }, [&] { return Write(0x200, one); }},
        {"smaller flash", [](CSpiNorHandler& f) { f.Resize(0x10000); }, [&] { return Erase(0x10000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive->WithSpiFlash([&](CSpiNorHandler& f) {
            // The size and the faults are reset before the case's own setup, which may shrink the
            // flash or add a fault.
            f.Resize(size);
            f.ClearFaults();
            // Cases without a setup hold an empty std::function, and calling one would throw.
            if (c.setUp) c.setUp(f);
        });
        drive->SetVendorMode(false);
        Start(1, 2);
        DWORD erases = 0, writes = 0;
        EXPECT_EQ(c.op(), 0);
        drive->WithSpiFlash([&](CSpiNorHandler& f) {
            erases = f.Erases();
            writes = f.Writes();
            EXPECT_EQ(f.Image(), Bytes(f.Image().size(), 0xFF));
        });
        // The counters are never reset between cases, so a sum of zero also says that no earlier
        // case was counted.
        EXPECT_EQ(erases + writes, 0u);
        EXPECT_NE(cmd->GetFirstErrorCode(), 0);
    }
    // A refused erase fails through the reply's status.
    drive->WithSpiFlash([](CSpiNorHandler& f) {
        f.ClearFaults();
        f.FailEraseOf(0);
    });
    drive->SetVendorMode(false);
    Start(1, 2);
    EXPECT_EQ(Erase(0), 0);
    EXPECT_EQ(cmd->GetFirstErrorCode(), TARQ_ERR_STATUS);
}

TEST_F(TarqSpiFlashTest, StuckBitsShowInTheImage) {
    // Bit 0 of byte 10 sticks at one and bit 7 at zero. Erasing therefore gives 0x7F instead of
    // 0xFF, and programming zero gives 0x01. Both commands still return 1, so only reading back
    // reveals the fault.
    drive->WithSpiFlash([](CSpiNorHandler& f) { f.StickBits(10, 0x01, 0x80); });
    ASSERT_EQ(Erase(0), 1);
    EXPECT_EQ(Image(10, 1), Bytes{0x7F});
    ASSERT_EQ(Write(10, Bytes{0x00}), 1);
    Bytes back(1);
    ASSERT_EQ(Read(10, back), 1);
    EXPECT_EQ(back, Bytes{0x01});
}
