// The real and the simulated I/O driver over a recording command object:
// which command each request type takes, the split and raw-unit reads cut
// into data, user data and ECC words, refused requests that send nothing,
// the multi-plane lists, the analysis environment and the snapshot files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/LeBytes.h"
#include "deviceio/SimCmdRecord.h"
#include "deviceio/TarqMirrorForm.h"
#include "mirrordata/IODriver/RealIODriver/RealIODriver.h"
#include "mirrordata/IODriver/SimIODriver/SimIODriver.h"
#include "tests/mirrordata/MirrorFixture.h"

namespace {

using namespace mirrortest;
using MirrorDataMgrDef::_RWE_REQUEST;
using osmerel::CRealIODriver;
using osmerel::CSimIODriver;
namespace mf = TarqMirrorForm;

// Unit geometry of the tests: D = 1024, L = 8, U = 4, W = 2 (normal and
// multi-plane), raw units of 2048 bytes.
constexpr DWORD D = 1024, L = 8, U = 4, W = 2;

// Fixture for the real driver: it sends its commands to a recording object, so a test can check
// both what went out and how the reply was cut up. The reply pattern set up here carries the unit
// number in each byte, so a unit copied from the wrong place shows up as a wrong value.
class DriverTest : public MirrorTest {
  protected:
    void SetUp() override {
        // The base fixture must be set up first, because the driver is built from its channel
        // model, CE model and flash object.
        MirrorTest::SetUp();
        real = std::make_unique<CRealIODriver>(&fake, rec.tChannelModel, rec.tCeModel, flash.get());
        ASSERT_TRUE(real->Envir().IsUsable());
        // The copy starts from the parameters the driver already holds, so fields not patched
        // below keep their values.
        Bytes fdl(real->Envir().FdlParam().begin(), real->Envir().FdlParam().end());
        // The plain and the EX fields get equal values, so normal and multi-plane requests work
        // with one unit geometry. Sizes are held in 512-byte sectors: 1024 / 512 = 2.
        fdl[mf::Fdl::UNIT_SECTORS] = fdl[mf::Fdl::UNIT_SECTORS_EX] = D / 512;
        fdl[mf::Fdl::USER_BYTES] = fdl[mf::Fdl::USER_BYTES_EX] = L;
        fdl[mf::Fdl::UNITS_PER_READ] = fdl[mf::Fdl::UNITS_PER_READ_EX] = U;
        fdl[mf::Fdl::ECC_WORDS] = fdl[mf::Fdl::ECC_WORDS_EX] = W;
        // One read spans U units: 4 * 1024 / 512 = 8 sectors, without user bytes and ECC words.
        fdl[mf::Fdl::READ_SECTORS] = U * D / 512;
        fdl[mf::Fdl::UNIT_SPAN] = D / 512;
        LeStore16(fdl.data(), mf::Fdl::RAW_UNIT_SIZE, 2048);
        // Kept so that a test can change one field in a copy, or compare what the driver sends
        // later.
        geometry = fdl;
        real->SetFdlParam(fdl.data());
        // A read answers the U units from its piece column on: data bytes
        // (unit + i), user bytes 0xA0 + unit, ECC words (unit << 8 | w) after
        // the records.
        fake.reply = [](const Call& c, BYTE* buf) {
            // Other commands and raw reads succeed with their buffer untouched. A test that needs
            // bytes from them installs its own reply.
            if (c.op != "ReadFlash" || c.block[0] == mf::kKindRaw) return true;
            // The column is a byte offset into the page's data, so dividing by U * D = 4096 gives
            // the number of the read. Column 4096 is read 1, which holds units 4 to 7.
            const DWORD read = LeLoad16(c.block.data(), mf::Page::PIECE_COLUMN) / (U * D);
            // The length test keeps the pattern inside the buffer: a full reply takes 4 * (1024 +
            // 8 + 4) = 4144 bytes, and a shorter one, such as a 512-byte page read, is left as it
            // is.
            for (DWORD j = 0; j < U && c.length >= U * (D + L + 2 * W); ++j) {
                const DWORD unit = read * U + j;
                // Each record is D data bytes followed by L user bytes, so record j starts at j *
                // 1032. The value wraps at 256.
                for (DWORD i = 0; i < D; ++i) buf[j * (D + L) + i] = static_cast<BYTE>(unit + i);
                std::memset(buf + j * (D + L) + D, static_cast<int>(0xA0 + unit), L);
                // The ECC words of all U units stand together behind the last record, from byte 4
                // * 1032 = 4128 on. Word 1 of unit 5 is 0x0501.
                for (DWORD w = 0; w < W; ++w)
                    LeStore16(buf, U * (D + L) + (j * W + w) * 2, static_cast<WORD>(unit << 8 | w));
            }
            return true;
        };
    }
    // The data bytes the default reply gives for a unit. A len below D gives the start of the
    // unit, for requests that end inside one.
    static Bytes UnitData(DWORD unit, DWORD len = D) {
        Bytes b(len);
        for (DWORD i = 0; i < len; ++i) b[i] = static_cast<BYTE>(unit + i);
        return b;
    }

    // Declared before the driver that is given its address, so it is destroyed after that driver.
    CRecordingCMD fake;
    std::unique_ptr<CRealIODriver> real;
    Bytes geometry;
};

// Checks the cutting of split replies twice: for one unit at the start of the page, then for a
// request that starts behind the first read and ends inside a unit.
TEST_F(DriverTest, SplitReadsCutDataUserDataAndEccWords) {
    // One unit: 8 user-data bytes and 4 ECC-status bytes.
    _RWE_REQUEST r = Request(MirrorDataMgrDef::RWE_SPLIT, 0, 0, 0, 100, 0, D);
    r.AllocData(D);
    ASSERT_TRUE(real->Read(r));
    EXPECT_EQ(fake.CallsOf("ReadFlash").size(), 1u);
    // The command still fetches a whole read of four units, 4144 bytes, although one unit was
    // asked for.
    EXPECT_EQ(fake.calls[0].length, U * (D + L + 2 * W));
    EXPECT_EQ(Bytes(r.pDataBuff, r.pDataBuff + D), UnitData(0));
    EXPECT_EQ(r.UserDataLen(), L);
    EXPECT_EQ(r.userData, Bytes(L, 0xA0));
    EXPECT_EQ(r.EccStatusLen(), 4u);
    EXPECT_EQ(r.eccStatus, (std::vector<WORD>{0x0000, 0x0001}));

    // Units 5 and 6 (the second only in part) lie in the second read.
    fake.calls.clear();
    // Column 5120 is unit 5, and the 2000 bytes end 976 bytes into unit 6. The buffer has room for
    // two whole units so that the bytes behind the request can be checked.
    r = Request(MirrorDataMgrDef::RWE_SPLIT, 0, 0, 0, 100, 5 * D, D + 976);
    r.AllocData(2 * D);
    ASSERT_TRUE(real->Read(r));
    // The wanted units lie in units 4 to 7, yet the driver starts at the page's first unit, so the
    // read of units 0 to 3 goes out too.
    ASSERT_EQ(fake.CallsOf("ReadFlash").size(), 2u);
    // The two reads differ only in the column of their first unit.
    Bytes first = fake.calls[0].block;
    LeStore16(first.data(), mf::Page::PIECE_COLUMN, 0);
    for (DWORD k = 0; k < 2; ++k) {
        Bytes block = fake.calls[k].block;
        // Expected columns are 0 and 4096. The column is then cleared in the copy so that the rest
        // of the two blocks can be compared byte for byte.
        EXPECT_EQ(LeLoad16(block.data(), mf::Page::PIECE_COLUMN), k * U * D);
        LeStore16(block.data(), mf::Page::PIECE_COLUMN, 0);
        EXPECT_EQ(block, first);
    }
    EXPECT_EQ(Bytes(r.pDataBuff, r.pDataBuff + D), UnitData(5));
    EXPECT_EQ(Bytes(r.pDataBuff + D, r.pDataBuff + D + 976), UnitData(6, 976));
    // The last 48 bytes stay 0. The reply does hold data there (unit 6 has 0xD6 at offset 976), so
    // copying the whole unit would be noticed.
    EXPECT_EQ(Bytes(r.pDataBuff + D + 976, r.pDataBuff + 2 * D), Bytes(D - 976, 0));
    // User data and ECC words come per touched unit, so unit 6 brings all its 8 user bytes and
    // both words although its data is cut.
    EXPECT_EQ(r.userData, (Bytes{0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6,
                                 0xA6, 0xA6}));
    EXPECT_EQ(r.eccStatus, (std::vector<WORD>{0x0500, 0x0501, 0x0600, 0x0601}));
}

// A layout without user bytes (the geometry says 0 per unit): a split read
// brings the data and the ECC words and no user data, and copies nothing
// into the empty user-data list (a copy into no buffer is no copy, even of 0
// bytes), on the real and the simulated driver alike.
TEST_F(DriverTest, SplitReadsOfUnitsWithoutUserBytes) {
    Bytes fdl = geometry;
    fdl[mf::Fdl::USER_BYTES] = fdl[mf::Fdl::USER_BYTES_EX] = 0;
    real->SetFdlParam(fdl.data());
    fake.reply = [](const Call& c, BYTE* buf) {
        // Without user bytes a read is 4 * (1024 + 4) = 4112 bytes. A shorter command is refused,
        // so a wrong length makes the read fail.
        if (c.op != "ReadFlash" || c.length < U * (D + 2 * W)) return false;
        const DWORD read = LeLoad16(c.block.data(), mf::Page::PIECE_COLUMN) / (U * D);
        for (DWORD j = 0; j < U; ++j) {
            // The data units now follow each other without a gap, so the ECC words start at byte
            // 4096 instead of 4128.
            for (DWORD i = 0; i < D; ++i) buf[j * D + i] = static_cast<BYTE>(read * U + j + i);
            for (DWORD w = 0; w < W; ++w)
                LeStore16(buf, U * D + (j * W + w) * 2, static_cast<WORD>((read * U + j) << 8 | w));
        }
        return true;
    };
    _RWE_REQUEST r = Request(MirrorDataMgrDef::RWE_SPLIT, 0, 0, 0, 100, 5 * D, 2 * D);
    r.AllocData(2 * D);
    ASSERT_TRUE(real->Read(r));
    EXPECT_EQ(fake.CallsOf("ReadFlash").size(), 2u);
    EXPECT_EQ(Bytes(r.pDataBuff, r.pDataBuff + D), UnitData(5));
    EXPECT_EQ(Bytes(r.pDataBuff + D, r.pDataBuff + 2 * D), UnitData(6));
    EXPECT_TRUE(r.userData.empty());
    EXPECT_EQ(r.UserDataLen(), 0u);
    EXPECT_EQ(r.eccStatus, (std::vector<WORD>{0x0500, 0x0501, 0x0600, 0x0601}));

    CRecordingCMD simFake{0};
    simFake.devicePath = root.Host();
    CSimIODriver sim(&simFake, rec.tChannelModel, rec.tCeModel, flash.get());
    ASSERT_TRUE(sim.Envir().IsUsable());
    sim.SetFdlParam(fdl.data());
    simFake.reply = [](const Call& c, BYTE* buf) {
        // The simulated command carries the column in the record's data argument. Column 4096
        // gives first = 4, so unit 5 is filled with 6 and unit 6 with 7.
        const DWORD first = SimCmdRecord::Load(c.block.data()).dataArgument / D;
        for (DWORD j = 0; j < U; ++j) std::memset(buf + j * D, static_cast<int>(first + j + 1), D);
        // The simulated reply has no ECC words and here no user bytes either, so a read must be
        // exactly 4096 bytes long.
        return c.length == U * D;
    };
    r = Request(MirrorDataMgrDef::RWE_SPLIT, 0, 0, 0, 100, 5 * D, 2 * D);
    r.AllocData(2 * D);
    ASSERT_TRUE(sim.Read(r));
    EXPECT_EQ(Bytes(r.pDataBuff, r.pDataBuff + D), Bytes(D, 6));
    EXPECT_EQ(Bytes(r.pDataBuff + D, r.pDataBuff + 2 * D), Bytes(D, 7));
    EXPECT_TRUE(r.userData.empty());
}

// Each case must be turned down before a command is sent, and must leave the user-data and ECC
// lists empty.
TEST_F(DriverTest, RefusedRequestsSendNothing) {
    struct Case {
        const char* what;
        DWORD type, column, len, buff;
        BYTE unitSectors;
    };
    // Column 512 is not a multiple of 1024, and 2047 is one byte short of 2048. The raw case fails
    // although its buffer holds the 5000 bytes asked for: they round up to three units of 2048,
    // which is 6144 bytes.
    const Case cases[] = {
        {"column not a multiple of the unit", MirrorDataMgrDef::RWE_SPLIT, 512, 512, 4096, D / 512},
        {"buffer shorter than the data", MirrorDataMgrDef::RWE_SPLIT, 0, 2048, 2047, D / 512},
        {"data-unit size 0", MirrorDataMgrDef::RWE_SPLIT, 0, 512, 4096, 0},
        {"raw units beyond the buffer", MirrorDataMgrDef::RWE_RAW_UNITS, 0, 5000, 5000, D / 512},
        {"RAM read beyond the buffer", MirrorDataMgrDef::RWE_RAM, 0, 8296, 8000, D / 512},
        {"unknown type", 7, 0, 512, 512, D / 512},
    };
    for (const Case& c : cases) {
        // Starts again from the good geometry, so the unit size 0 of one case does not carry over
        // into the next.
        Bytes fdl = geometry;
        fdl[mf::Fdl::UNIT_SECTORS] = c.unitSectors;
        real->SetFdlParam(fdl.data());
        fake.calls.clear();
        _RWE_REQUEST r = Request(c.type, 0, 0, 0, 100, c.column, c.len);
        r.AllocData(c.buff);
        EXPECT_FALSE(real->Read(r)) << c.what;
        EXPECT_TRUE(fake.calls.empty()) << c.what;
        EXPECT_TRUE(r.userData.empty() && r.eccStatus.empty()) << c.what;
    }
}

// A raw request is rounded up to whole units: 5000 bytes take three commands of 2048 bytes. The
// buffer therefore needs 6144 bytes, and the last unit is stored whole instead of being cut at
// 5000.
TEST_F(DriverTest, RawUnitReadsFillWholeUnits) {
    _RWE_REQUEST r = Request(MirrorDataMgrDef::RWE_RAW_UNITS, 1, 1, 0, 100, 0, 5000);
    r.AllocData(6144);
    fake.reply = [](const Call& c, BYTE* buf) {
        std::memset(buf, 0x5A, c.length);
        return true;
    };
    ASSERT_TRUE(real->Read(r));
    const auto reads = fake.CallsOf("ReadFlash");
    ASSERT_EQ(reads.size(), 3u);
    for (const Call& c : reads) {
        EXPECT_EQ(c.length, 2048u);
        EXPECT_EQ(c.block[0], mf::kKindRaw);
    }
    EXPECT_EQ(Bytes(r.pDataBuff, r.pDataBuff + 6144), Bytes(6144, 0x5A));
}

// Pairs each request type with the name of the command it must reach. The length and, for writes,
// the data must pass through unchanged.
TEST_F(DriverTest, EachRequestTypeTakesItsCommand) {
    const std::pair<DWORD, const char*> reads[] = {{0, "ReadBuffer"}, {1, "ReadParam"}, {2, "ReadFlash"},
                                                   {3, "ReadFlash"}};
    for (const auto& [type, op] : reads) {
        fake.calls.clear();
        _RWE_REQUEST r = Request(type, 0, 0, 0, 0x45A800, 0, 512);
        r.AllocData(512);
        // A raw page goes out although the unset read settings give its block no ECC fields.
        EXPECT_TRUE(real->Read(r)) << type;
        ASSERT_EQ(fake.calls.size(), 1u) << type;
        EXPECT_EQ(fake.calls[0].op, op);
        EXPECT_EQ(fake.calls[0].length, 512u);
    }
    const std::pair<DWORD, const char*> writes[] = {{0, "WriteBuffer"}, {1, "WriteParam"}, {3, "WriteFlash"},
                                                    {4, "WriteFlash"}};
    for (const auto& [type, op] : writes) {
        fake.calls.clear();
        _RWE_REQUEST r = Request(type, 0, 0, 0, 0x45A800, 0, 512);
        std::memset(r.AllocData(512), 0x33, 512);
        EXPECT_TRUE(real->Write(r)) << type;
        ASSERT_EQ(fake.calls.size(), 1u) << type;
        EXPECT_EQ(fake.calls[0].op, op);
        EXPECT_EQ(fake.calls[0].data, Bytes(512, 0x33));
    }
    // A raw-page write needs its block: nothing goes out without ECC settings.
    fake.calls.clear();
    _RWE_REQUEST r = Request(MirrorDataMgrDef::RWE_RAW_PAGE, 0, 0, 0, 0, 0, 512);
    r.AllocData(512);
    // Unlike the raw-page read above, which goes out without these settings, the write is refused
    // before a command is sent.
    EXPECT_FALSE(real->Write(r));
    EXPECT_TRUE(fake.calls.empty());
}

// The driver must pass on the error code and part name of its command object, and a failed read
// must leave no user data behind.
TEST_F(DriverTest, AFailedReadKeepsTheCommandObjectsError) {
    fake.firstError = 0x1234;
    fake.firstErrorPart = "TarqCMD";
    fake.reply = [](const Call&, BYTE*) { return false; };
    _RWE_REQUEST r = Request(MirrorDataMgrDef::RWE_SPLIT, 0, 0, 0, 100, 0, D);
    r.AllocData(D);
    EXPECT_FALSE(real->Read(r));
    EXPECT_EQ(real->GetFirstErrorCode(), 0x1234);
    EXPECT_EQ(real->GetPartNameOfFirstErr(), "TarqCMD");
    EXPECT_TRUE(r.userData.empty());

    // A new driver is needed because the first one already reports 0x1234. The command object
    // still holds that code too, so 77 can only come from SetCmdError.
    auto other = std::make_unique<CRealIODriver>(&fake, rec.tChannelModel, rec.tCeModel, flash.get());
    other->SetCmdError(77);
    EXPECT_EQ(other->GetFirstErrorCode(), 77);
    EXPECT_EQ(other->GetPartNameOfFirstErr(), "TarqCMD");
}

TEST_F(DriverTest, TheAnalysisEnvironmentCarriesDescriptorAndMatrix) {
    Bytes matrix(osmerel::LDPC_MATRIX_SIZE);
    // Multiplying by 3 gives a pattern that repeats after 256 bytes and not sooner, so a matrix
    // that is shifted by a few bytes does not match.
    for (std::size_t i = 0; i < matrix.size(); ++i) matrix[i] = static_cast<BYTE>(i * 3);
    real->SetLdpcMatrix(matrix.data());
    ASSERT_TRUE(real->SendAnalyzeEnvir());
    ASSERT_EQ(fake.calls.size(), 1u);
    const Call& c = fake.calls[0];
    EXPECT_EQ(c.op, "WriteEx");
    EXPECT_EQ(c.block, (Bytes{0x01, 0x0C, 0x01, 0x00}));
    // The payload is the 852-byte parameter block, the 5208-byte matrix and 12 zero bytes: 852 +
    // 5208 + 12 = 6072.
    ASSERT_EQ(c.data.size(), 6072u);
    EXPECT_EQ(Bytes(c.data.begin(), c.data.begin() + 852), geometry);
    EXPECT_EQ(Bytes(c.data.begin() + 852, c.data.begin() + 6060), matrix);
    EXPECT_EQ(Bytes(c.data.begin() + 6060, c.data.end()), Bytes(12, 0));

    fake.firstError = 9;
    fake.firstErrorPart = "TarqCMD";
    // The second send is refused, so it must return false and take over the command object's code
    // 9.
    fake.reply = [](const Call&, BYTE*) { return false; };
    EXPECT_FALSE(real->SendAnalyzeEnvir());
    EXPECT_EQ(real->GetFirstErrorCode(), 9);
}

TEST_F(DriverTest, AMultiPlaneReadOfNoBytesCopiesNothing) {
    // No data asked and no buffer: the reply is empty and nothing is copied
    // (a copy from an empty buffer is no copy at all, even of 0 bytes).
    flash->m_tFlashParam.wPageOfBlock = 2;
    fake.reply = [](const Call&, BYTE*) { return true; };
    // Two requests for neighbouring rows, 64 and 65, which matches the two pages per block set
    // above.
    std::vector<_RWE_REQUEST> reqs{Request(MirrorDataMgrDef::RWE_MULTI, 0, 0, 0, 64, 0, 0),
                                   Request(MirrorDataMgrDef::RWE_MULTI, 0, 0, 0, 65, 0, 0)};
    ASSERT_EQ(reqs[0].pDataBuff, nullptr);
    EXPECT_TRUE(real->MultiPageRead(reqs));
    const auto calls = fake.CallsOf("ExecVendorCmd");
    // This reply accepts everything, so the read goes on past the start block to a third command.
    // The next test refuses the start block and sees two commands.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[1].data.empty());
    EXPECT_EQ(reqs[0].userData.size(), reqs[1].userData.size());
}

TEST_F(DriverTest, MultiPlaneOperationsSendTheAddressListThenEndAtTheStartBlock) {
    std::vector<_RWE_REQUEST> none;
    EXPECT_FALSE(real->MultiPageRead(none));
    EXPECT_FALSE(real->MultiPageWrite(none));
    // A multi-plane read accepts its own request type, not a split request. Like the empty list,
    // this one must be refused before a command goes out.
    std::vector<_RWE_REQUEST> wrongType{Request(MirrorDataMgrDef::RWE_SPLIT, 0, 0, 0, 0, 0, 512)};
    EXPECT_FALSE(real->MultiPageRead(wrongType));
    EXPECT_TRUE(fake.calls.empty());

    // Few pages a block keep the list short. The landed command set runs no
    // operation for the all-zero block.
    flash->m_tFlashParam.wPageOfBlock = 2;
    // Refuses blocks whose first byte is 0. The address list gets through and the start block
    // fails, which is why the read below returns false after two commands.
    fake.reply = [](const Call& c, BYTE*) { return c.block[0] != 0; };
    std::vector<_RWE_REQUEST> reqs{Request(MirrorDataMgrDef::RWE_MULTI, 0, 0, 0, 64, 0, 4096)};
    reqs[0].AllocData(4096);
    EXPECT_FALSE(real->MultiPageRead(reqs));
    const auto calls = fake.CallsOf("ExecVendorCmd");
    ASSERT_EQ(calls.size(), 2u);
    const Call& list = calls[0];
    EXPECT_EQ(list.block[0], mf::kKindMultiAddr);
    EXPECT_EQ(list.block[mf::MultiAddr::WRITE_FORM], 0);
    EXPECT_EQ(list.block[mf::MultiAddr::ONE], 1);
    const _STR_FLASH_PARAM& fp = flash->m_tFlashParam;
    const DWORD planes = flash->GetPlaneNum(0);
    // One entry per page, unit, plane, LUN, CE and channel. With 2 pages and 4 units that makes 8
    // entries for each plane of each LUN.
    const DWORD entries = fp.wPageOfBlock * U * planes * fp.byLunOfChip * rec.tCeModel.byCeNum *
                          rec.tChannelModel.byChannelNum;
    // The count travels in a 16-bit field, so a larger list could not be compared with it.
    ASSERT_LE(entries, 0xFFFFu);
    EXPECT_EQ(LeLoad16(list.block.data(), mf::MultiAddr::COUNT), entries);
    ASSERT_EQ(list.data.size(), entries * 8);
    // Innermost the unit, then the plane, the channel, the LUN, the CE, the page step.
    EXPECT_EQ(Bytes(list.data.begin(), list.data.begin() + 8), (Bytes{0, 0, 0, 0, 64, 0, 0, 0}));
    // Entries are 8 bytes long. The second one differs in its byte 3, the unit, because the unit
    // runs fastest.
    EXPECT_EQ(list.data[8 + 3], 1);
    // After U * planes entries all units and planes of the first channel are done, and byte 1 of
    // the next entry steps to channel 1.
    EXPECT_EQ(list.data[U * 8 * planes + 1], 1);  // the next logical channel
    // The number of entries for one page across all channels, LUNs and CEs. The next page starts
    // after that many entries.
    const std::size_t perPage = std::size_t{U} * planes * rec.tChannelModel.byChannelNum * fp.byLunOfChip *
                                rec.tCeModel.byCeNum;
    // The last four bytes of an entry hold the row. It stays 64 for the whole first page and then
    // becomes 65.
    EXPECT_EQ(LeLoad32(list.data.data(), perPage * 8 + 4), 65u);
    EXPECT_EQ(calls[1].block, Bytes(512, 0));

    fake.calls.clear();
    // The write follows the program order of the word lines, so the pages it touches come from
    // this map and not from the two pages per block set above.
    const auto* wl = flash->m_WordLineMap.GetPrgOrderList();
    // Looks for the highest page number in the program order, reading at most three page values
    // per word line.
    DWORD lastPage = 0;
    if (wl != nullptr)
        for (const auto& e : *wl)
            for (int k = 0; k < std::min<int>(e.byPrgPageNum, 3); ++k) lastPage = std::max<DWORD>(lastPage, e.awValue[k]);
    // Page numbers start at 0, hence the + 1. The buffer gets 4 bytes per list entry: a last page
    // of 2 gives 3 * perPage * 4 bytes.
    reqs[0].AllocData(static_cast<DWORD>((lastPage + 1) * perPage * 4));
    EXPECT_FALSE(real->MultiPageWrite(reqs));  // ends false too, after the list
    // Without a program order there is no list to check, so these checks are skipped.
    if (wl != nullptr && !wl->empty()) {
        const auto writes = fake.CallsOf("ExecVendorCmd");
        ASSERT_EQ(writes.size(), 3u);
        EXPECT_EQ(writes[0].block[mf::MultiAddr::WRITE_FORM], 1);
        // Write entries are 20 bytes long, against 8 in the read list.
        EXPECT_EQ(writes[0].data.size() % 20, 0u);
        // A write sends one more block than the failing read: the user table goes between the
        // address list and the zero start block.
        EXPECT_EQ(writes[1].block[0], mf::kKindMultiUser);
        EXPECT_EQ(writes[2].block, Bytes(512, 0));
    }
}

// Adds the simulated driver with a command object of its own, so its commands are recorded apart
// from those of the real driver. RAM requests are served from files in a folder, flash requests
// through the command object.
class SimDriverTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        simFake.devicePath = root.Host();
        sim = std::make_unique<CSimIODriver>(&simFake, rec.tChannelModel, rec.tCeModel, flash.get());
        ASSERT_TRUE(sim->Envir().IsUsable());
        // The same geometry as the real driver, so the constants D, L and U hold for both.
        sim->SetFdlParam(geometry.data());
        folder = root.HostPath("data/LastData/Pindrel");
    }
    // Writes a snapshot of size equal bytes. An existing file of that name is replaced, which lets
    // a test swap in a shorter one.
    void Snapshot(const std::string& name, std::size_t size, BYTE fill) {
        std::filesystem::create_directories(folder);
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before the driver opens it.
        std::ofstream(folder + "/" + name, std::ios::binary) << std::string(size, static_cast<char>(fill));
    }
    // Reads len bytes of simulated RAM; the address travels in the request's row. The buffer is
    // copied to out even when the read fails, so out counts only when the result is true.
    bool ReadRam(DWORD address, DWORD len, Bytes& out) {
        _RWE_REQUEST r = Request(MirrorDataMgrDef::RWE_RAM, 0, 0, 0, address, 0, len);
        r.AllocData(len);
        const bool ok = sim->Read(r);
        out.assign(r.pDataBuff, r.pDataBuff + len);
        return ok;
    }

    CRecordingCMD simFake{0};
    std::unique_ptr<CSimIODriver> sim;
    std::string folder;
};

// Each RAM address is tied to a snapshot file. The differing fill bytes show which file answered.
TEST_F(SimDriverTest, RamReadsComeFromTheSnapshots) {
    Bytes out;
    EXPECT_FALSE(ReadRam(osmerel::RAM_G3_UDP, 8296, out));  // none yet
    Snapshot("OriginalUDP.ram", 8296, 0x31);
    Snapshot("G0OriginalUDP.ram", 1024, 0x32);
    Snapshot("OriginalSuperIndex.bin", 80, 0x33);
    Snapshot("OriginalIndex.bin", 0x8000, 0x34);
    ASSERT_TRUE(ReadRam(osmerel::RAM_G3_UDP, 8296, out));
    EXPECT_EQ(out, Bytes(8296, 0x31));
    ASSERT_TRUE(ReadRam(osmerel::RAM_G0_UDP, 1024, out));
    EXPECT_EQ(out, Bytes(1024, 0x32));
    ASSERT_TRUE(ReadRam(osmerel::RAM_SUPER_INDEX, 80, out));
    EXPECT_EQ(out, Bytes(80, 0x33));
    // Once SuperIndex.bin exists it wins over OriginalSuperIndex.bin: the same read now gives 0x43
    // instead of 0x33.
    Snapshot("SuperIndex.bin", 80, 0x43);
    ASSERT_TRUE(ReadRam(osmerel::RAM_SUPER_INDEX, 80, out));
    EXPECT_EQ(out, Bytes(80, 0x43));
    ASSERT_TRUE(ReadRam(osmerel::RAM_INDEX, 0x8000, out));
    EXPECT_EQ(out, Bytes(0x8000, 0x34));
    // An address without a snapshot fails, even though the folder now holds files.
    EXPECT_FALSE(ReadRam(0x470100, 16, out));
    // A short snapshot (the 27256-byte RDT-scan image is longer, a cut one shorter) fails.
    Snapshot("OriginalUDP.ram", 8000, 0x31);
    // 8000 bytes cannot fill a read of 8296, so it fails instead of returning a part.
    EXPECT_FALSE(ReadRam(osmerel::RAM_G3_UDP, 8296, out));
    // All these reads are answered from files; the command object sees none of them.
    EXPECT_TRUE(simFake.calls.empty());
}

TEST_F(SimDriverTest, ARamWriteReplacesTheG3SnapshotOnlyAtItsAddress) {
    _RWE_REQUEST r = Request(MirrorDataMgrDef::RWE_RAM, 0, 0, 0, osmerel::RAM_G3_UDP, 0, 8296);
    std::memset(r.AllocData(8296), 0x77, 8296);
    ASSERT_TRUE(sim->Write(r));  // creates the folder
    Bytes out;
    ASSERT_TRUE(ReadRam(osmerel::RAM_G3_UDP, 8296, out));
    EXPECT_EQ(out, Bytes(8296, 0x77));
    // The same request is sent again with another address and other bytes. It must fail, and the
    // G3 snapshot must still hold 0x77, not 0x11.
    r.dwRow = osmerel::RAM_G0_UDP;
    std::memset(r.pDataBuff, 0x11, 8296);
    EXPECT_FALSE(sim->Write(r));
    ASSERT_TRUE(ReadRam(osmerel::RAM_G3_UDP, 8296, out));
    EXPECT_EQ(out, Bytes(8296, 0x77));
}

TEST_F(SimDriverTest, FlashRequestsTravelAsSimulatorRecords) {
    // Split read: reads of U x (D + L), no ECC words. The simulator answers
    // the U units from the record's column on: data bytes unit + 1, user
    // bytes 0xB0 + unit.
    simFake.reply = [](const Call& c, BYTE* buf) {
        // The data argument is the byte column of the read, so 4096 / 1024 = 4 is the first unit
        // of the second read.
        const DWORD first = SimCmdRecord::Load(c.block.data()).dataArgument / D;
        for (DWORD j = 0; j < U; ++j) {
            std::memset(buf + j * (D + L), static_cast<int>(first + j + 1), D);
            std::memset(buf + j * (D + L) + D, static_cast<int>(0xB0 + first + j), L);
        }
        // Accepts exactly 4 * (1024 + 8) = 4128 bytes, so asking for ECC words as the real driver
        // does would fail the read.
        return c.length == U * (D + L);
    };
    // Units 2 to 4 lie in two reads; unit 4 must be the page's unit 4, not the
    // first unit again.
    _RWE_REQUEST r = Request(MirrorDataMgrDef::RWE_SPLIT, 1, 0, 1, 300, 2 * D, 3 * D);
    r.AllocData(3 * D);
    ASSERT_TRUE(sim->Read(r));
    const auto reads = simFake.CallsOf("ReadParam");
    ASSERT_EQ(reads.size(), 2u);
    for (DWORD k = 0; k < 2; ++k) {
        SimCmdRecord::Record got = SimCmdRecord::Load(reads[k].block.data());
        // The reads start at columns 0 and 4096. Units 2 and 3 come from the first, unit 4 from
        // the second.
        EXPECT_EQ(got.dataArgument, k * U * D) << k;
        got.dataArgument = 0;  // otherwise the one record of the request
        Bytes block(reads[k].block.begin(), reads[k].block.end());
        SimCmdRecord::Store(got, block.data());
        // With the column cleared, both records must equal the block built directly from the
        // request, so channel, CE, LUN and row are the same in each read.
        EXPECT_EQ(block, Block(sim->Envir(), Request(MirrorDataMgrDef::RWE_SPLIT, 1, 0, 1, 300, 2 * D, 3 * D)));
    }
    for (DWORD n = 0; n < 3; ++n) {
        // Expected fills are 3, 4 and 5 for units 2 to 4. Had the second read started at column 0
        // again, unit 4 would hold 1.
        EXPECT_EQ(Bytes(r.pDataBuff + n * D, r.pDataBuff + (n + 1) * D), Bytes(D, static_cast<BYTE>(3 + n))) << n;
        EXPECT_EQ(Bytes(r.userData.begin() + n * L, r.userData.begin() + (n + 1) * L),
                  Bytes(L, static_cast<BYTE>(0xB2 + n)))
            << n;
    }
    // The simulator delivers no ECC words, but the list still gets its two words per unit, all 0.
    EXPECT_EQ(r.eccStatus, std::vector<WORD>(3 * W, 0));

    // Types 5 and 6 are not served; nothing reaches the drive for them or the environment.
    simFake.calls.clear();
    r.dwType = MirrorDataMgrDef::RWE_MULTI;
    EXPECT_FALSE(sim->Read(r));
    r.dwType = MirrorDataMgrDef::RWE_RAW_UNITS;
    EXPECT_FALSE(sim->Read(r));
    // Reports success without sending anything.
    EXPECT_TRUE(sim->SendAnalyzeEnvir());
    EXPECT_TRUE(simFake.calls.empty());

    // The split-read reply checks for a length of 4128, which a 512-byte parameter write would not
    // meet, so it is replaced.
    simFake.reply = [](const Call&, BYTE*) { return true; };
    r = Request(MirrorDataMgrDef::RWE_PARAM, 0, 0, 0, 5, 0, 512);
    std::memset(r.AllocData(512), 0x44, 512);
    ASSERT_TRUE(sim->Write(r));
    ASSERT_EQ(simFake.calls.size(), 1u);
    EXPECT_EQ(simFake.calls[0].op, "WriteParam");
    EXPECT_EQ(simFake.calls[0].block[12], 5);  // row within the CE, LUN 0
}

}  // namespace
