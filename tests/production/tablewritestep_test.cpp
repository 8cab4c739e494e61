// The table-writing step's open-block lists and their requests, and the dump
// of the firmware's failed-write parameters.
#include "production/TableWriteStep.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/ErrorCode.h"
#include "common/LeBytes.h"
#include "platform/path.h"
#include "tests/scan/ScanFixture.h"
#include "tests/support/CountingCMD.h"

namespace {

constexpr WORD kSlcPages = 64;

_STR_TAB_ADDR_INFO Piece(DWORD kind, BYTE ch, BYTE ce, BYTE lun, DWORD block, DWORD page, BYTE plane = 0,
                         DWORD len = 512) {
    _STR_TAB_ADDR_INFO r;
    r.dwTabKind = kind;
    r.byCh = ch;
    r.byCe = ce;
    r.byLun = lun;
    r.byPlane = plane;
    r.dwBlock = block;
    r.dwPage = page;
    r.dwRow = r.dwRowAgain = block * 256 + page;
    r.dwLen = len;
    return r;
}

TAB_MAP MapOf(const std::vector<_STR_TAB_ADDR_INFO>& pieces) {
    TAB_MAP m;
    for (const auto& p : pieces) EXPECT_TRUE(m.Insert(p));
    return m;
}

const BYTE* Slot(const std::vector<BYTE>& list, BYTE ch, BYTE ce, BYTE lun) {
    return list.data() + ((std::size_t{ch} * 4 + ce) * 4 + lun) * OpenBlk::SLOT_LEN;
}

struct OpenBlock {
    BYTE ch, ce, lun;
    WORD block, freePage;
};

std::vector<OpenBlock> Listed(const std::vector<BYTE>& list) {
    std::vector<OpenBlock> out;
    for (BYTE ch = 0; ch < 4; ++ch)
        for (BYTE ce = 0; ce < 4; ++ce)
            for (BYTE lun = 0; lun < 4; ++lun) {
                const BYTE* s = Slot(list, ch, ce, lun);
                for (BYTE i = 0; i < s[OpenBlk::COUNT]; ++i) {
                    out.push_back({ch, ce, lun, LeLoad16(s, OpenBlk::BLOCKS + 2u * i),
                                   LeLoad16(s, OpenBlk::FREE_PAGES + 2u * i)});
                    EXPECT_EQ(LeLoad16(s, OpenBlk::SLC_PAGES + 2u * i), kSlcPages);
                }
            }
    return out;
}

// Answers the open-block requests: records each request byte and the list
// sent, and replies to the result request with the set bytes.
class COpenBlkCMD : public testsupport::CCountingCMD {
public:
    int ExecVendorCmd(BYTE* request, BYTE* data, DWORD length) override {
        requests.push_back(request[0]);
        if (request[0] == OpenBlk::REQ_RESULT) {
            if (!answer) {
                // A command set keeps its first error for good.
                if (firstError == 0) firstError = raises;
                return 0;
            }
            std::copy(reply.begin(), reply.end(), data);
            return 1;
        }
        sent.emplace_back(data, data + length);
        return 1;
    }
    int ReadBuffer(BYTE* address, BYTE* buffer, DWORD length) override {
        readAddr = LeLoad32(address, 0);
        readSectors = LeLoad16(address, 4);
        for (DWORD i = 0; i < length; ++i) buffer[i] = static_cast<BYTE>(i * 3 + 1);
        return 1;
    }
    WORD GetFirstErrorCode() override { return firstError; }
    std::string GetPartNameOfFirstErr() override { return firstError != 0 ? "TarqCMD" : ""; }
    std::vector<BYTE> requests;
    std::vector<std::vector<BYTE>> sent;
    WORD firstError = 0;  // the command set's first error
    WORD raises = 0;      // the error a failed result request leaves
    std::array<BYTE, 512> reply{};
    bool answer = true;
    DWORD readAddr = 0;
    WORD readSectors = 0;
};

class TableWriteStepTest : public scantest::ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        SetPrivate("DEBUG", "OPEN_BLK_USER_DATA", "A1B2C3D4");
        SetPrivate("DEBUG", "TABZONE_USER_DATA_LEN", "8");
        flash->m_tFlashParam.wSlcPageOfBlock = kSlcPages;
    }
};

}  // namespace

TEST_F(TableWriteStepTest, OpenBlocksAreTheLastPiecesOfPartlyWrittenBlocks) {
    // Boot pieces on block 10 up to page 4 (two planes: one block), a code
    // block filled to its last SLC page, an RDT block, algorithm tables
    // (kinds 11-60, never listed) and an empty piece.
    const std::vector<TAB_MAP> maps = {
        MapOf({Piece(0, 0, 0, 0, 10, 0), Piece(1, 0, 0, 0, 10, 3, 0), Piece(1, 0, 0, 0, 10, 4, 1),
               Piece(4, 0, 0, 0, 11, kSlcPages - 1), Piece(12, 0, 0, 0, 12, 0), Piece(101, 0, 0, 0, 13, 7)}),
        MapOf({Piece(2, 1, 2, 3, 20, 5), Piece(140, 1, 2, 3, 21, 0), Piece(3, 1, 2, 3, 22, 9, 0, 0)}),
    };
    std::vector<BYTE> a, b;
    std::string why;
    ASSERT_TRUE(BuildOpenBlkLists(maps, kSlcPages, false, a, b, why)) << why;
    const auto listed = Listed(a);
    ASSERT_EQ(listed.size(), 4u);
    const std::vector<std::array<int, 5>> want = {{0, 0, 0, 10, 5}, {0, 0, 0, 13, 8}, {1, 2, 3, 20, 6}, {1, 2, 3, 21, 1}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listed[i].ch, want[i][0]);
        EXPECT_EQ(listed[i].ce, want[i][1]);
        EXPECT_EQ(listed[i].lun, want[i][2]);
        EXPECT_EQ(listed[i].block, want[i][3]);
        EXPECT_EQ(listed[i].freePage, want[i][4]);
    }
    EXPECT_TRUE(Listed(b).empty());
    // A used slot carries the user data; an unused one stays zero.
    const BYTE* s = Slot(a, 0, 0, 0);
    EXPECT_EQ(s[OpenBlk::USER_DATA], 0xA1);
    EXPECT_EQ(s[OpenBlk::USER_DATA + 2], 0xC3);
    EXPECT_EQ(s[OpenBlk::USER_LEN], 8);
    EXPECT_EQ(Slot(a, 3, 3, 3)[OpenBlk::USER_LEN], 0);

    // With a changed flash ID the boot and code pieces go to list B.
    ASSERT_TRUE(BuildOpenBlkLists(maps, kSlcPages, true, a, b, why));
    EXPECT_EQ(Listed(a).size(), 2u);  // the RDT pieces (kinds 101, 140)
    EXPECT_EQ(Listed(b).size(), 2u);
}

TEST_F(TableWriteStepTest, PiecesTheListsCannotHoldAreRefused) {
    std::vector<BYTE> a, b;
    std::string why;
    EXPECT_FALSE(BuildOpenBlkLists({MapOf({Piece(1, 4, 0, 0, 10, 0)})}, kSlcPages, false, a, b, why));
    EXPECT_NE(why.find("CH4"), std::string::npos) << why;
    EXPECT_FALSE(BuildOpenBlkLists({MapOf({Piece(1, 0, 0, 4, 10, 0)})}, kSlcPages, false, a, b, why));
    std::vector<_STR_TAB_ADDR_INFO> many;
    for (DWORD blk = 0; blk < 65; ++blk) many.push_back(Piece(1, 0, 1, 0, blk, 0));
    EXPECT_FALSE(BuildOpenBlkLists({MapOf(many)}, kSlcPages, false, a, b, why));
    EXPECT_NE(why.find("64"), std::string::npos) << why;
    many.pop_back();
    EXPECT_TRUE(BuildOpenBlkLists({MapOf(many)}, kSlcPages, false, a, b, why)) << why;

    // Nothing goes to the drive for a refused list.
    COpenBlkCMD fake;
    CSSDErrorCode err;
    std::array<BYTE, 16> result{};
    EXPECT_FALSE(ResolveOpenBlk({MapOf({Piece(1, 0, 5, 0, 10, 0)})}, result.data(), &fake, flash.get(), 16, "", &err));
    EXPECT_TRUE(fake.requests.empty());
    EXPECT_EQ(err.GetFirstErrorCode(), static_cast<short>(LookupErrNo("drenvik", 45)));
}

TEST_F(TableWriteStepTest, OnlyAResultOfOneFailsAndEveryRequestIsChecked) {
    ASSERT_NE(ext.szChangeIdFrom[0], '\0');
    const std::vector<TAB_MAP> maps = {MapOf({Piece(1, 0, 0, 0, 10, 2)})};
    const struct {
        BYTE byte5;
        bool answer;
        bool pass;
    } cases[] = {{0, true, true}, {2, true, true}, {3, true, true}, {0xFF, true, true}, {1, true, false}, {0, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.byte5));
        COpenBlkCMD fake;
        fake.reply[5] = c.byte5;
        fake.reply[16] = 1;  // beyond the result length: not read
        fake.answer = c.answer;
        CSSDErrorCode err;
        std::array<BYTE, 16> result{};
        EXPECT_EQ(ResolveOpenBlk(maps, result.data(), &fake, flash.get(), 16, "", &err), c.pass);
        // The part is a changed ID of another: list B goes first.
        EXPECT_EQ(fake.requests, (std::vector<BYTE>{OpenBlk::REQ_LIST_B, OpenBlk::REQ_LIST_A, OpenBlk::REQ_RESULT}));
        ASSERT_EQ(fake.sent.size(), 2u);
        EXPECT_EQ(fake.sent[1].size(), OpenBlk::LIST_LEN);
        if (c.answer) {
            EXPECT_EQ(result[5], c.byte5);
        }
        EXPECT_EQ(err.GetFirstErrorCode() != 0, !c.pass);
    }
}

// A failed request names the command set's error only when it arose during
// the step: one the set already held (a probe's failed read) is no cause, and
// the step records its own index.
TEST_F(TableWriteStepTest, AFailedRequestNamesOnlyACommandErrorOfTheStep) {
    const std::vector<TAB_MAP> maps = {MapOf({Piece(1, 0, 0, 0, 10, 2)})};
    const short own = static_cast<short>(LookupErrNo("drenvik", 45));
    const struct {
        const char* name;
        WORD heldBefore;
        WORD raises;
        short want;
    } cases[] = {
        {"clean, the request leaves an error", 0, 3, static_cast<short>(LookupErrNo("TarqCMD", 3))},
        {"clean, the request leaves none", 0, 0, own},
        {"an older error, the request leaves one", 5, 3, own},
        {"an older error, the request leaves none", 5, 0, own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        COpenBlkCMD fake;
        fake.answer = false;
        fake.firstError = c.heldBefore;
        fake.raises = c.raises;
        CSSDErrorCode err;
        std::array<BYTE, 16> result{};
        EXPECT_FALSE(ResolveOpenBlk(maps, result.data(), &fake, flash.get(), 16, "", &err));
        EXPECT_EQ(err.GetFirstErrorCode(), c.want);
    }
}

TEST_F(TableWriteStepTest, FailedWriteParametersGoBesideTheRunLog) {
    COpenBlkCMD fake;
    SaveWriteTabFailParam(&fake, "Port2_MP_run");
    EXPECT_EQ(fake.readAddr, 0x00443148u);
    EXPECT_EQ(fake.readSectors, 4);
    const std::string saved = root.ReadFile("UI_3/log/Port2_MP_run/writeTabFail_origial/FWEWRFailParam.bin");
    ASSERT_EQ(saved.size(), 2048u);
    EXPECT_EQ(static_cast<BYTE>(saved[100]), static_cast<BYTE>(301));
    // Overwritten, not appended.
    SaveWriteTabFailParam(&fake, "Port2_MP_run");
    EXPECT_EQ(root.ReadFile("UI_3/log/Port2_MP_run/writeTabFail_origial/FWEWRFailParam.bin").size(), 2048u);
}
