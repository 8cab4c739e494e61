// Advance-data units on the flow's LDPC coder: the smallest example drive's
// records, rows chosen by the test, and a page store that keeps what the
// unit's table requests carry, as a drive would.
#pragma once

#include <cstring>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "scan/AdvanceUnit.h"
#include "scan/LdpcCoder.h"
#include "tests/scan/ScanFixture.h"
#include "tests/support/AdvanceData.h"
#include "tests/support/ToolTree.h"

namespace advtest {

using namespace adv;
using Bytes = std::vector<BYTE>;

// An advance record with a distinct value in every field.
inline AdvanceRecord SampleRecord() {
    AdvanceRecord r;
    r.slcMax = {11, 22, 33, 44};
    r.lgWrLow = 0x01020304;
    r.lgWrHigh = 0x0A0B;
    r.rdtInfo = Bytes(5, 0x51);
    r.blockTable = Bytes(8, 0x52);
    r.diskInfo = Bytes(3, 0x53);
    r.paramLog = Bytes(2, 0x54);
    r.entries = Bytes(12, 0x55);
    r.trail.fill(0x56);
    return r;
}

class AdvanceUnitTest : public scantest::ScanTest {
  protected:
    void SetUp() override {
        ScanTest::SetUp();
        const std::string config = testsupport::TextCopyHostPath(root, "public/Coder/config.dat");
        ASSERT_EQ(InitLdpcCodec(config.c_str(), &coder, nullptr), 1);
        Load("B17A-1x1x1x2");
        const auto g = MakeGeometry(&coder, flash->m_tFlashParam.dwMaxBytePerPage, flash->m_tFlashParam.bySectorOfPage);
        ASSERT_TRUE(g);
        geo = *g;
        shape.geo = geo;
        shape.pagesPerBlock = flash->m_tFlashParam.wRealPageOfBlock;
        shape.planes = flash->m_tFlashParam.byPlaneNum;
    }
    void TearDown() override {
        FreeLdpcCodec(&coder);
        ScanTest::TearDown();
    }

    UnitInput Input(const _STR_DEVICE_INFO& info, Bytes record = {}) {
        UnitInput in;
        in.key = UnitKey(0, 0, shape.planes);
        in.mode = info.mode == 1;
        in.planes = shape.planes;
        in.threshold = info.threshold[11];
        in.geo = geo;
        in.coder = &coder;
        in.info = &info;
        in.record = std::move(record);
        return in;
    }
    // Rows on LUN 0 of CH0 CE0: the index at block 10 page 0, the copy's
    // rows from block 20 on.
    UnitAlloc Rows(const UnitNeeds& n) const {
        UnitAlloc a;
        a.indexRows.push_back(Row(10, 0));
        a.copyRows.emplace_back();
        for (DWORD i = 0; i < n.CopyRows(); ++i) a.copyRows[0].push_back(Row(20 + i / shape.pagesPerBlock, i % shape.pagesPerBlock));
        return a;
    }
    TAB_PAGE_ADDR Row(DWORD block, DWORD page) const {
        return {MakeLunKey(0, 0, 0, 0), block, page, block * shape.pagesPerBlock + page, 0};
    }
    // The requests as a drive keeps them: each row's bytes, the rest erased.
    void Store(const TAB_MAP& map) {
        for (const _STR_TAB_ADDR_INFO& r : map) {
            Bytes& page = pages[{r.byCh, r.byCe, r.byLun, r.dwRowAgain}];
            page.assign(geo.pageBuf, 0xFF);
            std::memcpy(page.data(), r.pData, r.dwLen);
        }
    }
    std::function<bool(const _STR_TAB_ADDR_INFO&, BYTE*)> Reader() {
        return [this](const _STR_TAB_ADDR_INFO& r, BYTE* out) {
            ++reads;
            const auto it = pages.find({r.byCh, r.byCe, r.byLun, r.dwRowAgain});
            if (it == pages.end()) {
                std::memset(out, 0xFF, r.dwLen);
                return true;
            }
            std::memcpy(out, it->second.data(), r.dwLen);
            return true;
        };
    }
    // Builds, writes into the page store and returns the unit's entries.
    CAdvanceUnit& Write(const _STR_DEVICE_INFO& info, Bytes record = {}) {
        unit = std::make_unique<CAdvanceUnit>(Input(info, std::move(record)));
        EXPECT_TRUE(unit->BuildEntries());
        UnitNeeds n;
        EXPECT_TRUE(unit->Size(n));
        UnitAlloc a = Rows(n);
        TAB_MAP map;
        EXPECT_TRUE(unit->BuildRequests(a, map, buffers));
        EXPECT_TRUE(a.indexRows.empty());
        EXPECT_TRUE(a.copyRows[0].empty());
        Store(map);
        return *unit;
    }

    T_LDPC_CODER coder{};
    Geometry geo;
    ReadShape shape;
    std::map<std::tuple<BYTE, BYTE, BYTE, DWORD>, Bytes> pages;
    std::deque<Bytes> buffers;
    std::unique_ptr<CAdvanceUnit> unit;
    int reads = 0;
};

}  // namespace advtest
