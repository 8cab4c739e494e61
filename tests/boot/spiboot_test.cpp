/*
 * Tests the SPI boot at two levels: CTarqSpiFlashBoot, which lays out table and code items as
 * address and length requests, and CTarqSpiBoot, which runs that manager and returns its maps. The
 * code map is filled with AddItem before a manager is made or the writer is given its code.
 * Results are read from TabMapList() or the output list and compared as plain spans. Layouts whose
 * pieces would overlap or run too long must be refused with BOOT_ERR_LAYOUT.
 */
#include <gtest/gtest.h>

#include <vector>

#include "boot/BootTableManager/TarqSpiFlashBoot.h"
#include "boot/TarqSpiBoot.h"
#include "common/Checksum.h"
#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "tests/support/ToolTree.h"

namespace {

class SpiBootTest : public testsupport::ToolTreeTest {
protected:
    // The type is written to the private configuration file, so call it before the table is made.
    static void SetPrivateMcuType(const std::string& value) {
        PublicW32::IIniFile(CSettingConf::GetInstance()->GetPrivateCfgFilePath()).WriteString("MCU", "MCU_TYPE", value);
    }
    void AddItem(ZelTableManager::CORE_TYPE seg, DWORD len) {
        auto& buf = data.emplace_back(len);
        for (DWORD i = 0; i < len; ++i) buf[i] = static_cast<BYTE>(i * 13 + 5);
        ZelTableManager::_CODE_DETAIL_INFO d;
        d.pData = buf.data();
        d.dwDataLen = len;
        code.segMap[seg].push_back(d);
    }
    // Wires a manager to the fixture's code map, cfg and err. The fourth value sets the number of
    // copies: 0 gives four and 1 gives one, and MakeBootTable reports the number in
    // cfg.byBootPointNo. cfg and err are shared by the managers of a test, so an error recorded by
    // one is still there after a later one succeeds.
    std::unique_ptr<CTarqSpiFlashBoot> Make(int fourth = 0) {
        SPI_CODE_INFO info;
        info.ints[3] = fourth;
        auto m = std::make_unique<CTarqSpiFlashBoot>(info);
        CBootTableManagerBasic::Wiring w;
        w.codeMap = code;
        w.pBootCfgInfo = &cfg;
        w.pErrManage = &err;
        m->Wire(w);
        return m;
    }
    // (address, length) of every request of a map list.
    static std::vector<std::pair<DWORD, DWORD>> Spans(const std::vector<TAB_MAP>& list) {
        std::vector<std::pair<DWORD, DWORD>> out;
        for (const auto& map : list)
            for (const auto& r : map) out.emplace_back(r.dwRow, r.dwLen);
        return out;
    }

    _STR_BOOT_CFG_INFO cfg;
    CErrorCode err;
    std::vector<std::vector<BYTE>> data;
    ZelTableManager::CODE_MAP code;
};

TEST_F(SpiBootTest, FourCopiesOfOneItem) {
    AddItem(ZelTableManager::CORE_G3, 40000);
    auto m = Make();
    TAB_MAP unused;
    ASSERT_EQ(m->MakeBootTable(unused), 1);
    EXPECT_EQ(cfg.byBootPointNo, 4);
    using S = std::vector<std::pair<DWORD, DWORD>>;
    S expect;
    // Copies lie 0x10000 apart, each with its table at the base and the item from 0x200 on. The
    // 40000 bytes split into two pieces of 16384 and a rest of 7232, which is rounded up to 15 *
    // 512 = 7680. The third piece starts at 0x200 + 2 * 0x4000 = 0x8200.
    for (DWORD base : {0x0u, 0x10000u, 0x20000u, 0x30000u}) {
        expect.push_back({base, 120});
        for (auto [off, len] : S{{0x200, 16384}, {0x4200, 16384}, {0x8200, 7680}}) expect.push_back({base + off, len});
    }
    EXPECT_EQ(Spans(m->TabMapList()), expect);
    // The loop runs to the end of the last map, which leaves the item's third piece in the fourth
    // copy.
    const _STR_TAB_ADDR_INFO* lastPtr = nullptr;
    for (const auto& r : m->TabMapList().back()) lastPtr = &r;
    ASSERT_NE(lastPtr, nullptr);
    const auto& last = *lastPtr;
    EXPECT_EQ(last.wPieceCnt, 3);
    EXPECT_EQ(last.wPieceNo, 2);
    EXPECT_EQ(last.dwTabKind, 2u);
    // The last piece reads the item's tail and zeros up to its rounded length.
    EXPECT_EQ(last.pData[40000 - 32768 - 1], data[0][39999]);
    EXPECT_EQ(last.pData[7679], 0);
    // The table: magic words of MCU type 5, byte 0 over bytes 1-79.
    const auto& t = m->SpiTable();
    EXPECT_EQ(t[0], PublicW32::CalcXorByte(&t[1], 79));
    EXPECT_EQ(t[4], 0x43);
}

TEST_F(SpiBootTest, SegmentOneItemTwoOfCopyThreeAndOneCopy) {
    // Item 1 of copy 3 would sit where item 2 of copy 1 does; an empty
    // item 1 has no pieces and leaves the place free.
    AddItem(ZelTableManager::CORE_G3, 1000);
    AddItem(ZelTableManager::CORE_G0, 600);
    AddItem(ZelTableManager::CORE_G0, 600);
    AddItem(ZelTableManager::CORE_G0, 600);
    TAB_MAP unused;
    EXPECT_EQ(Make()->MakeBootTable(unused), 0);
    EXPECT_EQ(err.GetFirstErrorCode(), BOOT_ERR_LAYOUT);
    // Only the length is set to zero; the entry stays in the list, so the item after it keeps its
    // index and with it its address.
    code.segMap[ZelTableManager::CORE_G0][1].dwDataLen = 0;
    auto m = Make();
    ASSERT_EQ(m->MakeBootTable(unused), 1);
    bool found = false;
    // The sum is 0x100200, the place of item 2 in copy 3.
    for (const auto& [addr, len] : Spans(m->TabMapList())) found |= addr == 0x80200u + 0x60000 + 0x20000;
    EXPECT_TRUE(found);
    auto one = Make(1);
    ASSERT_EQ(one->MakeBootTable(unused), 1);
    EXPECT_EQ(cfg.byBootPointNo, 1);
    EXPECT_EQ(one->TabMapList().size(), 4u);  // the table and three items with bytes
}

TEST_F(SpiBootTest, ErrMagicWithoutAKnownMcuType) {
    SetPrivateMcuType("1");
    AddItem(ZelTableManager::CORE_G3, 1000);
    auto m = Make();
    TAB_MAP unused;
    ASSERT_EQ(m->MakeBootTable(unused), 1);
    const auto& t = m->SpiTable();
    const BYTE magic[8] = {'E', 'R', 'R', 0, 'E', 'R', 'R', 0};
    // An MCU type without magic words does not fail the build: the marker takes bytes 4 to 11, and
    // byte 0 is still the XOR over bytes 1 to 79.
    EXPECT_TRUE(std::equal(magic, magic + 8, t.begin() + 4));
    EXPECT_EQ(t[0], PublicW32::CalcXorByte(&t[1], 79));
}

TEST_F(SpiBootTest, RefusedLayouts) {
    // An item over 65,024 bytes reaches the next copy.
    AddItem(ZelTableManager::CORE_G3, 70000);
    TAB_MAP unused;
    EXPECT_EQ(Make()->MakeBootTable(unused), 0);
    EXPECT_EQ(err.GetFirstErrorCode(), BOOT_ERR_LAYOUT);
    EXPECT_EQ(err.GetFirstErrorKey(), "Boot");
    // One copy leaves room for it; a fifth item has no address.
    EXPECT_EQ(Make(1)->MakeBootTable(unused), 1);
    // The loop brings the CORE_G0 segment to four items and the next call adds its fifth, which is
    // refused even with a single copy.
    for (int i = 0; i < 4; ++i) AddItem(ZelTableManager::CORE_G0, 100);
    AddItem(ZelTableManager::CORE_G0, 100);
    EXPECT_EQ(Make(1)->MakeBootTable(unused), 0);
}

}  // namespace

// ---- the SPI boot writer -------------------------------------------------------------------

namespace {

class SpiWriterTest : public SpiBootTest {
protected:
    CTarqSpiBoot Writer() { return CTarqSpiBoot(CSettingConf::GetInstance()->GetPrivateCfgFilePath()); }
    // Makes requests that carry only an address and a length, as the layout check needs no data.
    static TAB_MAP MapOf(std::initializer_list<std::pair<DWORD, DWORD>> spans) {
        TAB_MAP map;
        for (auto [at, len] : spans) {
            _STR_TAB_ADDR_INFO r;
            r.dwRow = r.dwRowAgain = at;
            r.dwLen = len;
            // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function
            // that returns void.
            EXPECT_TRUE(map.Insert(r));
        }
        return map;
    }
};

}  // namespace

TEST_F(SpiWriterTest, BuildsTheManagersCopiesWithTheAddressAsLocation) {
    AddItem(ZelTableManager::CORE_G3, 40000);
    CTarqSpiBoot w(CSettingConf::GetInstance()->GetPrivateCfgFilePath());
    EXPECT_EQ(w.SpiValue4(), 1);  // one copy unless told otherwise
    // The last value plays the part of Make's argument: 0 replaces the default of 1 and asks for
    // four copies.
    w.SetSpiCodeInfo(nullptr, code, "a", "b", 11, 12, 13, 0);
    EXPECT_EQ(w.SpiParamA(), "a");
    EXPECT_EQ(w.SpiParamB(), "b");
    EXPECT_EQ(std::vector<int>({w.SpiValue1(), w.SpiValue2(), w.SpiValue3(), w.SpiValue4()}),
              std::vector<int>({11, 12, 13, 0}));
    // Three empty maps are put in first, so a writer that appended would return 11 maps instead of
    // 8.
    std::vector<TAB_MAP> out(3);  // replaced, not appended to
    ASSERT_EQ(w.BuildBoot(out), 1);
    ASSERT_EQ(w.TabManagers().size(), 1u);
    // A cast to a reference throws if the manager has another type, so no null check is needed.
    const auto& mgr = dynamic_cast<const CTarqSpiFlashBoot&>(*w.TabManagers()[0]);
    EXPECT_EQ(Spans(out), Spans(mgr.TabMapList()));
    EXPECT_EQ(out.size(), 8u);  // four copies of the table and the item
    for (const auto& map : out)
        for (const auto& r : map) EXPECT_EQ(r.dwRowAgain, r.dwRow);
    EXPECT_EQ(w.BootCfgInfo().byBootPointNo, 4);
}

TEST_F(SpiWriterTest, RefusedCodeMapRecordsInTheWritersOwnHolder) {
    AddItem(ZelTableManager::CORE_G3, 70000);  // reaches the next copy
    CTarqSpiBoot w = Writer();
    w.SetSpiCodeInfo(nullptr, code, "", "", 0, 0, 0, 0);
    std::vector<TAB_MAP> out;
    // No error holder is passed in on this path, so the code has to be read back from the writer
    // itself.
    EXPECT_EQ(w.BuildBoot(out), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(w.GetPartNameOfFirstErr(), "Boot");
    EXPECT_EQ(w.GetFirstErrorCode(), BOOT_ERR_LAYOUT);
}

TEST_F(SpiWriterTest, LayoutCheck) {
    // Spans are half-open: 0 + 512 may touch a piece starting at 512, but 0 + 4096 overlaps one
    // starting at 4095. The check covers the maps together, not one by one. A length of 65535
    // passes and 65536 does not, the limit of a 16-bit length.
    const struct {
        const char* what;
        std::vector<TAB_MAP> maps;
        bool fits;
    } cases[] = {
        {"adjacent pieces", {MapOf({{0, 512}, {512, 512}}), MapOf({{0x1000, 65535}})}, true},
        {"overlap across maps", {MapOf({{0, 4096}}), MapOf({{4095, 10}})}, false},
        {"one piece inside another", {MapOf({{0, 0x10000 - 1}}), MapOf({{0x100, 16}})}, false},
        {"longer than the write's length", {MapOf({{0, 65536}})}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new writer for each case, so an error from one case cannot show up in the next.
        CTarqSpiBoot w = Writer();
        EXPECT_EQ(w.SpiLayoutFits(c.maps), c.fits);
        EXPECT_EQ(w.GetFirstErrorCode(), c.fits ? 0 : BOOT_ERR_LAYOUT);
    }
}
