// The SATA-log area on the simulated controller: what lands behind the user
// capacity, how it is cut into verified pieces, and the refusals that must
// come before the first write.
#include "production/SataLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/ProtocolAnalyze.h"
#include "common/SettingConf.h"
#include "deviceio/TarqHeader.h"
#include "flashconf/PindrelTag.h"
#include "tests/scan/ScanFixture.h"

namespace {

using Bytes = std::vector<BYTE>;

// A command set whose raw reads come back with one byte changed.
class CFlippingCMD : public CTarqCMD {
  public:
    int flipAtRead = -1;  // which ReadRawCmd (0 the first) comes back changed
    int reads = 0;
    int ReadRawCmd(BYTE* raw, BYTE* buffer, DWORD length) override {
        int r = CTarqCMD::ReadRawCmd(raw, buffer, length);
        if (reads++ == flipAtRead && length > 0) buffer[length / 2] ^= 0x01;
        return r;
    }
};

class SataLogTest : public scantest::ScanTest {
  protected:
    void SetUp() override {
        ScanTest::SetUp();
        Load("B27A-4x2x2x2");
        UseFlipping();
        page.assign(IDENTIFY_PAGE_SIZE, 0);
        SetIdentifySerialNo(page.data(), "SATALOG-SERIAL-01");
        SetIdentifyModelName(page.data(), "TARQ5100 SIM");
        capacity = simDrive->Config().sectors;
        SetIdentifyCapacity(page.data(), static_cast<DWORD>(capacity));
        SetIdentifyChecksum(page.data());
        templatePath = root.HostPath("ssd/Code/SataLog.bin");
    }

    // The flipping command set on the same drive, and a code manager over it.
    void UseFlipping() {
        cmd.reset();
        auto c = std::make_unique<CFlippingCMD>();
        _STR_TARQ_INIT_BLOCK b = MakeTarqInitBlock(1, "", 0);
        b.byRetryCount = 1;
        ASSERT_EQ(c->Init(&b), 1);
        ASSERT_EQ(c->OpenDevice(kDisk, "", 1), 1);
        flip = c.get();
        cmd = std::move(c);
        code = std::make_unique<CCodeManage>("", 0);
        ASSERT_TRUE(code->Init(&ext, cmd.get(), 0));
        simDrive->SetRunningCode("CODE");
    }

    void WriteTemplate(const Bytes& bytes) {
        std::ofstream(templatePath, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Template(std::size_t n) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(i * 7 + 3);
        return b;
    }
    // The pieces the drive received: {sector relative to the area, sectors}.
    std::vector<std::pair<DWORD, DWORD>> Pieces() const {
        std::vector<std::pair<DWORD, DWORD>> out;
        for (const auto& h : simDrive->Headers()) {
            if (h.group != 0xA0 || h.params[20] != 0) continue;  // writes only
            out.emplace_back(TarqHeader::Get32(h.params.data(), 28) - static_cast<DWORD>(capacity),
                             static_cast<DWORD>(h.params[32] | (h.params[33] << 8)));
        }
        return out;
    }
    std::size_t RawHeaders() const {
        std::size_t n = 0;
        for (const auto& h : simDrive->Headers()) n += h.group == 0xA0;
        return n;
    }
    Bytes Area() const { return simDrive->UserSectors(capacity, SATA_LOG_AREA_SECTORS); }
    Bytes ExpectedImage() const {
        Bytes image;
        EXPECT_TRUE(BuildSataLogImage(templatePath, page.data(), image));
        return image;
    }
    bool Write(CSSDErrorCode& err, bool withVersion = true) {
        return withVersion ? WriteSataLog(page.data(), &err, cmd.get(), code.get(), capacity, nullptr)
                           : UpdateSataLog(page.data(), &err, cmd.get(), code.get(), capacity);
    }

    Bytes page;
    ULONGLONG capacity = 0;
    std::string templatePath;
    CFlippingCMD* flip = nullptr;
    std::unique_ptr<CCodeManage> code;
};

TEST_F(SataLogTest, AreaHoldsTheMergedTemplateThenZerosAndTheVersionRecord) {
    ASSERT_TRUE(CSettingConf::GetInstance()->SetMcuType(3));
    simDrive->ClearLog();
    CSSDErrorCode err;
    ASSERT_TRUE(Write(err));
    EXPECT_EQ(err.GetFirstErrorCode(), 0);

    const Bytes image = ExpectedImage();
    ASSERT_EQ(image.size(), 24u * 512);  // the fixture's 12000 bytes, padded
    const Bytes area = Area();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), area.begin()));
    // The page itself as the area's sector 17, the fixture's own tag before it.
    EXPECT_TRUE(std::equal(page.begin(), page.begin() + 256, area.begin() + 17 * 512));
    EXPECT_EQ(std::string(area.begin() + 16 * 512, area.begin() + 16 * 512 + 4), "SLOG");
    // The padding of the last template sector and every sector after it are zero...
    const std::string version = "VaqTarqXT" + GetMpVerStr();
    for (std::size_t i = 12000; i < area.size(); ++i) {
        if (i >= SATA_LOG_VERSION_SECTOR * 512 && i < SATA_LOG_VERSION_SECTOR * 512 + version.size()) continue;
        ASSERT_EQ(area[i], 0) << "byte " << i;
    }
    // ... but for the version record at sector 537.
    EXPECT_EQ(std::string(area.begin() + 537 * 512, area.begin() + 537 * 512 + version.size()), version);
    // The user area stays untouched.
    EXPECT_EQ(simDrive->UserSectors(capacity - 1, 1), Bytes(512, 0));

    // Template piece, 31 full pieces, the last shortened to the end of the
    // area, then the version record.
    std::vector<std::pair<DWORD, DWORD>> want{{0, 24}};
    for (DWORD e = 24; e < 1024; e += 32) want.emplace_back(e, std::min<DWORD>(32, 1024 - e));
    want.emplace_back(537, 1);
    EXPECT_EQ(Pieces(), want);
}

TEST_F(SataLogTest, ThePiecesFollowTheTemplateLength) {
    struct Case {
        const char* name;
        std::size_t bytes;
        std::vector<std::pair<DWORD, DWORD>> head;  // the first pieces
        std::size_t count;                          // pieces of the area in all
    };
    const Case cases[] = {
        // A multiple of 32 sectors: the last image piece is a full one.
        {"64 sectors", 64 * 512, {{0, 32}, {32, 32}, {64, 32}}, 32},
        // One byte into a 25th sector: the image ends with a 25-sector piece.
        {"24 sectors and a byte", 24 * 512 + 1, {{0, 25}, {25, 32}}, 1 + 32},
        // Longer than the area: only its first 1024 sectors.
        {"1100 sectors", 1100 * 512, {{0, 32}, {32, 32}}, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTemplate(Template(c.bytes));
        simDrive->ClearLog();
        CSSDErrorCode err;
        ASSERT_TRUE(Write(err, false));
        const auto pieces = Pieces();
        ASSERT_EQ(pieces.size(), c.count);
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), pieces.begin()));
        DWORD e = 0;
        for (const auto& [at, n] : pieces) {
            EXPECT_EQ(at, e);
            e += n;
        }
        EXPECT_EQ(e, 1024u);
        const Bytes image = ExpectedImage();
        const Bytes area = Area();
        const std::size_t n = std::min(image.size(), area.size());
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n), area.begin()));
    }
}

TEST_F(SataLogTest, UpdateWritesNoVersionRecord) {
    CSSDErrorCode err;
    ASSERT_TRUE(Write(err, false));
    const Bytes area = Area();
    EXPECT_EQ(Bytes(area.begin() + 537 * 512, area.begin() + 538 * 512), Bytes(512, 0));
    EXPECT_EQ(Pieces().back().first, 1024u - 8);
}

TEST_F(SataLogTest, RefusalsBeforeAnyWrite) {
    std::ifstream in(templatePath, std::ios::binary);
    const Bytes original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(original.size(), 12000u);
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"missing template", [&] { std::remove(templatePath.c_str()); }},
        {"template one byte short of the merge", [&] { WriteTemplate(Template(SATA_LOG_IMAGE_MIN_SIZE - 1)); }},
        // The area's last sector needs a 33rd address bit.
        {"area beyond 32-bit sectors", [&] { capacity = 0x100000000ull - 1023; }},
    };
    const ULONGLONG cap = capacity;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTemplate(original);
        capacity = cap;
        c.arrange();
        simDrive->ClearLog();
        CSSDErrorCode err;
        EXPECT_FALSE(Write(err));
        EXPECT_EQ(err.GetFirstErrorCode(), static_cast<short>(LookupErrNo("drenvik", 11)));
        EXPECT_EQ(RawHeaders(), 0u);
    }
}

TEST_F(SataLogTest, AReadBackThatDiffersFailsTheStep) {
    struct Case {
        const char* name;
        int flipAtRead;
        std::size_t piecesSent;
    };
    // Read 0 is the template piece, read 32 the version record.
    for (const Case& c : {Case{"template piece", 0, 1}, Case{"zero piece", 5, 6}, Case{"version record", 32, 33}}) {
        SCOPED_TRACE(c.name);
        simDrive->ClearLog();
        flip->reads = 0;
        flip->flipAtRead = c.flipAtRead;
        CSSDErrorCode err;
        EXPECT_FALSE(Write(err));
        EXPECT_EQ(err.GetFirstErrorCode(), static_cast<short>(LookupErrNo("drenvik", 11)));
        EXPECT_EQ(Pieces().size(), c.piecesSent);  // nothing after the failed piece
    }
}

TEST_F(SataLogTest, AFailedWriteStopsTheStep) {
    simDrive->InjectFault(TarqSim::Fault::StatusFailed, -1, 0xA0);
    CSSDErrorCode err;
    EXPECT_FALSE(Write(err));
    EXPECT_EQ(err.GetFirstErrorCode(), static_cast<short>(LookupErrNo("drenvik", 11)));
    simDrive->ClearFaults();
}

TEST_F(SataLogTest, ADriveOnAnotherCodeIsSwitchedFirstAndAFailedSwitchStopsTheStep) {
    simDrive->SetRunningCode("BOOT");
    CSSDErrorCode err;
    ASSERT_TRUE(Write(err)) << err.GetFirstErrorCode();
    EXPECT_EQ(simDrive->RunningCode(), "CODE");

    simDrive->SetRunningCode("BOOT");
    simDrive->ClearLog();
    simDrive->InjectFault(TarqSim::Fault::IgnoreJump, -1, 0x12);  // the drive stays on its code
    CSSDErrorCode failed;
    EXPECT_FALSE(Write(failed));
    simDrive->ClearFaults();
    EXPECT_EQ(simDrive->RunningCode(), "BOOT");
    // Neither the code manager nor the command object kept an error: the
    // switch's own number.
    EXPECT_EQ(failed.GetFirstErrorCode(), static_cast<short>(LookupErrNo("CodeManage", 16)));
    EXPECT_EQ(RawHeaders(), 0u);
}

TEST(SataLogVersion, ModelCodeOfTheMcuTypeThenTheMpVersion) {
    struct Case {
        int mcu;
        const char* want;
    };
    for (const Case& c : {Case{3, "VaqTarqXT8.01"}, Case{4, "VaqVoskXT8.01"}, Case{5, "VaqPellXT8.01"}, Case{0, "8.01"},
                          Case{6, "8.01"}}) {
        EXPECT_EQ(BuildSataLogVersion(c.mcu, "8.01"), c.want) << c.mcu;
    }
}

TEST(SataLogCapacityWords, TheFourCapacityWordsMakeOneCount) {
    Bytes page(512, 0);
    const ULONGLONG cap = 0x0001'0002'0003'0004ull;
    for (int w = 0; w < 4; ++w) {
        page[200 + 2 * w] = static_cast<BYTE>(cap >> (16 * w));
        page[201 + 2 * w] = static_cast<BYTE>(cap >> (16 * w + 8));
    }
    EXPECT_EQ(SataLogCapacity(page.data()), cap);
}

TEST(RawCmdRecord, FieldsLittleEndianInOrder) {
    const RawCmdRecord r = MakeRawCmdRecord(1, 0x11223344, 0x5566);
    EXPECT_EQ(Bytes(r.begin(), r.end()), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0x66, 0x55}));
}

}  // namespace
