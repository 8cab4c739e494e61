// Whole advance-data units built into table requests and read back from
// what those requests carried: every stored field comes back, the types a
// record leaves out stay out, and damage is refused where the reader meets it.
#include <gtest/gtest.h>

#include <functional>

#include "common/CompressBlock.h"
#include "common/LeBytes.h"

#include "scan/AdvanceEntries.h"
#include "scan/AdvanceUnitReader.h"
#include "tests/scan/AdvanceFixture.h"

namespace {

using namespace advtest;

TEST_F(AdvanceUnitTest, SlcUnitRoundTripsEveryStoredField) {
    testsupport::FillAdvanceFields(*slc, 41, true);
    const Bytes record = EncodeRecord(SampleRecord());
    CAdvanceUnit& u = Write(*slc, record);
    for (BYTE t : {140, 141, 142, 150, 152, 153, 154, 155, 156, 157, 158, 159, 166})
        EXPECT_EQ(u.Entries().count(t), 1u) << int(t);

    const auto read = ReadUnitAt(Reader(), &coder, shape, UnitAt{0, 0, 0, Row(10, 0).dwRow}, 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->threshold, slc->threshold[11]);
    EXPECT_EQ(read->entries.count(TYPE_SUMMARY), 0u);
    std::map<BYTE, Bytes> plain;
    for (const auto& [t, coded] : read->entries) ASSERT_TRUE(DecodeItemPayload(&coder, coded, plain[t])) << int(t);
    EXPECT_EQ(plain[TYPE_RECORD], record);

    _STR_DEVICE_INFO fresh;
    std::string reason;
    ASSERT_TRUE(InitDeviceInfo(&fresh, &rec, 0, 1, flash.get(), &ext, &reason));
    testsupport::FillAdvanceFields(fresh, 99, true);
    testsupport::ClearAdvanceFields(fresh);
    ASSERT_TRUE(DecodeCeEntries(plain, fresh, 0, 0, read->threshold));
    testsupport::ExpectAdvanceFieldsEqual(*slc, fresh);
    // The index is not there for the other record kind.
    EXPECT_FALSE(ReadUnitAt(Reader(), &coder, shape, UnitAt{0, 0, 0, Row(10, 0).dwRow}, 1));
}

// Every request of a unit as the writer sees it.
std::vector<testsupport::WrittenRequest> RequestsOf(CAdvanceUnit& u, const UnitAlloc& rows,
                                                    std::deque<Bytes>& buffers) {
    UnitAlloc a = rows;
    TAB_MAP map;
    EXPECT_TRUE(u.BuildRequests(a, map, buffers));
    std::vector<testsupport::WrittenRequest> out;
    testsupport::AppendWritten(map, out);
    return out;
}

// Units that share a pack cache write what units packing afresh write: the
// same unit again, and one whose longer record moves the scrambler seeds of
// every item after it while their plain bytes stay the same.
TEST_F(AdvanceUnitTest, UnitsSharingAPackCacheWriteWhatFreshUnitsWrite) {
    testsupport::FillAdvanceFields(*slc, 43, true);
    // Bytes that do not pack, so the packed record spans more scrambler chunks.
    AdvanceRecord longer = SampleRecord();
    longer.rdtInfo.resize(3 * std::size_t(geo.D));
    DWORD x = 12345;
    for (BYTE& b : longer.rdtInfo) b = static_cast<BYTE>((x = x * 1103515245u + 12345u) >> 24);
    PackCache packs;
    for (const Bytes& record : {EncodeRecord(SampleRecord()), EncodeRecord(SampleRecord()), EncodeRecord(longer)}) {
        UnitInput cached = Input(*slc, record);
        cached.packs = &packs;
        CAdvanceUnit withCache(cached), fresh(Input(*slc, record));
        ASSERT_TRUE(withCache.BuildEntries());
        ASSERT_TRUE(fresh.BuildEntries());
        UnitNeeds n;
        ASSERT_TRUE(fresh.Size(n));
        const UnitAlloc rows = Rows(n);
        EXPECT_EQ(RequestsOf(withCache, rows, buffers), RequestsOf(fresh, rows, buffers));
    }
    EXPECT_GT(packs.KeptBytes(), 0u);
}

// A unit built for the rows and renewed for the save writes what a unit
// built afresh at the save writes, whatever changed in between.
TEST_F(AdvanceUnitTest, RenewedUnitsWriteWhatFreshUnitsWrite) {
    Bytes noise(3 * std::size_t(geo.D));
    DWORD x = 4242;
    for (BYTE& b : noise) b = static_cast<BYTE>((x = x * 1103515245u + 12345u) >> 24);
    const auto lun0 = [](_STR_DEVICE_INFO& i) { return GetLunDevInfo(&i, 0, 0, 0); };
    bool noRecord = false;
    struct Case {
        const char* name;
        std::function<void(_STR_DEVICE_INFO&, AdvanceRecord&)> change;
    };
    const Case cases[] = {
        {"nothing", [](_STR_DEVICE_INFO&, AdvanceRecord&) {}},
        {"SLC maximum blocks", [](_STR_DEVICE_INFO&, AdvanceRecord& r) { r.slcMax = {1, 2, 3, 4}; }},
        // Bytes that do not pack: every item after the record moves its seeds.
        {"longer record", [&](_STR_DEVICE_INFO&, AdvanceRecord& r) { r.rdtInfo = noise; }},
        {"no record", [&](_STR_DEVICE_INFO&, AdvanceRecord&) { noRecord = true; }},
        {"a block's flag", [&](_STR_DEVICE_INFO& i, AdvanceRecord&) { lun0(i)->blocks[7].byFlag ^= 0x21; }},
        {"a page's bytes", [&](_STR_DEVICE_INFO& i, AdvanceRecord&) { lun0(i)->blocks[3].pageStatus[5] ^= 0x10; }},
        {"a page flag",
         [&](_STR_DEVICE_INFO& i, AdvanceRecord&) {
             BYTE& f = lun0(i)->planePageMaps[1][2];
             f = f == 0 ? 4 : 0;
         }},
        {"a plane's bad columns",
         [&](_STR_DEVICE_INFO& i, AdvanceRecord&) { lun0(i)->planeBadColumns[0].push_back(0x1234); }},
        {"the threshold", [](_STR_DEVICE_INFO& i, AdvanceRecord&) { i.threshold[11] += 3; }},
        {"the blob left out", [&](_STR_DEVICE_INFO& i, AdvanceRecord&) { lun0(i)->lunBuffer.clear(); }},
        {"the block status left out", [](_STR_DEVICE_INFO& i, AdvanceRecord&) { i.option[0] = 0; }},
    };
    // One cache for every kept unit, as a manager has: a unit renewed after
    // other units were built takes items other builds coded.
    PackCache packs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::FillAdvanceFields(*slc, 47, true);
        AdvanceRecord record = SampleRecord();
        noRecord = false;
        const auto input = [&] {
            UnitInput in = Input(*slc, noRecord ? Bytes() : EncodeRecord(record));
            in.packs = &packs;
            in.keepPlain = true;
            return in;
        };
        CAdvanceUnit kept(input());
        ASSERT_TRUE(kept.BuildEntries());
        ASSERT_GT(kept.KeptBytes(), 0u);
        c.change(*slc, record);
        ASSERT_TRUE(kept.Renew(input()));
        UnitInput plain = input();
        plain.packs = nullptr;
        CAdvanceUnit fresh(plain);
        ASSERT_TRUE(fresh.BuildEntries());
        UnitNeeds n;
        ASSERT_TRUE(fresh.Size(n));
        const UnitAlloc rows = Rows(n);
        EXPECT_EQ(RequestsOf(kept, rows, buffers), RequestsOf(fresh, rows, buffers));
    }
}

// A unit is renewed only when its plain bytes were kept, before it wrote its
// requests, and for the same settings (here another record kind).
TEST_F(AdvanceUnitTest, RenewRefusals) {
    testsupport::FillAdvanceFields(*slc, 48, true);
    testsupport::FillAdvanceFields(*normal, 49, true);
    UnitInput in = Input(*slc);
    CAdvanceUnit notKept(in);
    ASSERT_TRUE(notKept.BuildEntries());
    EXPECT_EQ(notKept.KeptBytes(), 0u);
    EXPECT_FALSE(notKept.Renew(in));

    in.keepPlain = true;
    CAdvanceUnit other(in);
    ASSERT_TRUE(other.BuildEntries());
    UnitInput tlc = Input(*normal);
    tlc.keepPlain = true;
    EXPECT_FALSE(other.Renew(tlc));

    CAdvanceUnit written(in);
    ASSERT_TRUE(written.BuildEntries());
    ASSERT_TRUE(written.Renew(in));
    UnitNeeds n;
    ASSERT_TRUE(written.Size(n));
    RequestsOf(written, Rows(n), buffers);
    EXPECT_FALSE(written.Renew(in));
}

// The stream a pack cache keeps and resets makes the very block a fresh
// CompressBlock makes, whatever the block before it was: nothing, a byte,
// runs, bytes that do not pack, and short again after long.
TEST(PackCacheTest, PacksAsCompressBlockDoes) {
    Bytes noise(70000);
    DWORD x = 777;
    for (BYTE& b : noise) b = static_cast<BYTE>((x = x * 1103515245u + 12345u) >> 24);
    Bytes runs(200000);
    for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<BYTE>(i / 300 % 3 == 0 ? 0xFF : i % 7);
    PackCache packs;
    for (const Bytes& plain : {Bytes(), Bytes{0x42}, runs, noise, Bytes(37, 0xA5), runs, Bytes()}) {
        const auto n = static_cast<DWORD>(plain.size());
        Bytes fresh(n + n / 100 + 200);
        DWORD len = static_cast<DWORD>(fresh.size() - PublicW32::QVOB_HEADER_SIZE);
        ASSERT_TRUE(PublicW32::CompressBlock(plain.data(), n, fresh.data(), len));
        fresh.resize(len);
        const auto packed = packs.Pack(plain.data(), n);
        ASSERT_TRUE(packed) << n;
        EXPECT_EQ(*packed, fresh) << n;
    }
}

// What a record leaves out of its unit, and what the summary says of it.
TEST_F(AdvanceUnitTest, LeftOutTypes) {
    testsupport::FillAdvanceFields(*normal, 5, false);
    normal->option = {0, 0, 0};
    GetLunDevInfo(normal.get(), 0, 0, 0)->planeBadColumns.assign(2, {});
    CAdvanceUnit& u = Write(*normal, EncodeRecord(SampleRecord()));
    for (BYTE t : {152, 153, 154, 166}) EXPECT_EQ(u.Entries().count(t), 0u) << int(t);
    for (BYTE t : {140, 141, 142, 150, 155, 156, 157, 158, 159}) EXPECT_EQ(u.Entries().count(t), 1u) << int(t);
    const auto read = ReadUnitAt(Reader(), &coder, shape, UnitAt{0, 0, 0, Row(10, 0).dwRow}, 1);
    ASSERT_TRUE(read);
    std::map<BYTE, Bytes> plain;
    for (const auto& [t, c] : read->entries) ASSERT_TRUE(DecodeItemPayload(&coder, c, plain[t]));
    EXPECT_EQ(plain.count(TYPE_BAD_COLUMNS), 0u);
}

TEST_F(AdvanceUnitTest, SummaryCountsThePagesOfItsTypes) {
    testsupport::FillAdvanceFields(*slc, 6, false);
    GetLunDevInfo(slc.get(), 0, 0, 0)->planeBadColumns.assign(2, {});
    CAdvanceUnit& u = Write(*slc);
    const auto read = ReadUnitAt(Reader(), &coder, shape, UnitAt{0, 0, 0, Row(10, 0).dwRow}, 0);
    ASSERT_TRUE(read);
    // Decode the summary page by hand: it is taken out of the entries.
    const EncodedItem& s = u.Entries().at(TYPE_SUMMARY);
    Bytes coded(s.bytes.begin(), s.bytes.begin() + s.encodedLen), plain;
    ASSERT_TRUE(DecodeItemFrames(&coder, coded));
    ASSERT_TRUE(DecodeItemPayload(&coder, coded, plain));
    const auto sum = DecodeSummary(plain.data(), plain.size());
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->pages[0], u.Entries().at(TYPE_PLANE_REC).pages);
    EXPECT_EQ(sum->pages[4], 0);  // no type 154
    EXPECT_EQ(sum->pages[3], 1);  // type 153: the option word 0 is set
    EXPECT_EQ(sum->pages[2], 0);  // type 152: option word 1 is not
    EXPECT_EQ(sum->threshold, slc->threshold[11]);
}

// Damaged units: each refused where the reader meets the damage.
TEST_F(AdvanceUnitTest, ReaderRefusals) {
    testsupport::FillAdvanceFields(*slc, 8, false);
    Write(*slc);
    const DWORD ixRow = Row(10, 0).dwRow;
    auto at = [&](DWORD row) { return UnitAt{0, 0, 0, row}; };
    ASSERT_TRUE(ReadUnitAt(Reader(), &coder, shape, at(ixRow), 0));
    const auto intact = pages;

    // An erased index page is rejected before anything is decoded.
    EXPECT_FALSE(ReadUnitAt(Reader(), &coder, shape, at(Row(11, 0).dwRow), 0));

    // Every page-list copy gone: nothing names the page records.
    const auto ix = ReadIndexAt(Reader(), &coder, shape, at(ixRow), 0);
    ASSERT_TRUE(ix);
    for (const IndexSlot& s : ix->pageLists) pages.erase({0, 0, 0, s.row});
    EXPECT_FALSE(ReadUnitAt(Reader(), &coder, shape, at(ixRow), 0));
    pages = intact;
    // One copy erased: the next one serves.
    pages.erase({0, 0, 0, ix->pageLists[0].row});
    EXPECT_TRUE(ReadUnitAt(Reader(), &coder, shape, at(ixRow), 0));
    pages = intact;

    // An entry page whose codewords are beyond repair fails the unit.
    UnitNeeds n;
    ASSERT_TRUE(unit->Size(n));
    const DWORD entryRow = Row(20, n.pageList + n.pageRecList).dwRow;
    Bytes& page = pages[{0, 0, 0, entryRow}];
    for (std::size_t i = 0; i < geo.C; i += 3) page[i] ^= 0x5A;
    EXPECT_FALSE(ReadUnitAt(Reader(), &coder, shape, at(ixRow), 0));
}

// A search keeps one page buffer for all its rows: a unit read through it
// is the one a fresh buffer gives, and a read that brings back nothing at
// another row is refused instead of finding the last row's page again.
TEST_F(AdvanceUnitTest, ABufferKeptAcrossReadsLeavesNothingBehind) {
    testsupport::FillAdvanceFields(*slc, 8, false);
    Write(*slc);
    const UnitAt at{0, 0, 0, Row(10, 0).dwRow};
    const auto fresh = ReadUnitAt(Reader(), &coder, shape, at, 0);
    ASSERT_TRUE(fresh);
    ReadBuffers kept;
    for (int round = 0; round < 2; ++round) {
        const auto again = ReadUnitAt(Reader(), &coder, shape, at, 0, &kept);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->entries, fresh->entries);
        EXPECT_EQ(again->threshold, fresh->threshold);
        EXPECT_EQ(again->index.writeWord, fresh->index.writeWord);
    }

    // The buffer holds the index page just read; a read that brings back
    // nothing, or only the front of the page, must not see it.
    const TabRead nothing = [](const _STR_TAB_ADDR_INFO&, BYTE*) { return true; };
    const TabRead front = [this](const _STR_TAB_ADDR_INFO& r, BYTE* out) {
        std::memcpy(out, pages.at({r.byCh, r.byCe, r.byLun, r.dwRowAgain}).data(), 64);
        return true;
    };
    for (const TabRead* read : {&nothing, &front}) {
        ASSERT_TRUE(ReadIndexAt(Reader(), &coder, shape, at, 0, &kept));
        EXPECT_FALSE(ReadIndexAt(*read, &coder, shape, at, 0, &kept));
        ASSERT_TRUE(ReadIndexAt(Reader(), &coder, shape, at, 0, &kept));
        EXPECT_FALSE(ReadUnitAt(*read, &coder, shape, at, 0, &kept));
    }
}

// Entries from a drive that do not fit the record's shape: the CE is
// refused and nothing of any of its types is written into the record.
TEST_F(AdvanceUnitTest, EntriesThatDoNotFitLeaveTheRecordUntouched) {
    testsupport::FillAdvanceFields(*slc, 12, true);
    std::map<BYTE, Bytes> good;
    for (BYTE t : {140, 141, 142, 150, 152, 153, 154, 155, 156, 157, 158}) {
        auto e = BuildEntry(t, *slc, 0, 0);
        ASSERT_TRUE(e) << int(t);
        good[t] = *e;
    }
    struct Case {
        const char* what;
        BYTE type;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"device block one byte short", 140, [](Bytes& e) { e.pop_back(); }},
        {"plane records one byte long", 150, [](Bytes& e) { e.push_back(0); }},
        {"header with nine planes", 154, [](Bytes& e) { e[0] = 9; }},
        {"plane length past the entry", 157, [](Bytes& e) { LeStore32(e.data(), 1, 0x7FFFFFFF); }},
        {"bad columns of an odd length", 154, [](Bytes& e) { LeStore32(e.data(), 1, LeLoad32(e.data(), 1) - 1); }},
        {"32-bit list not whole words", 158, [](Bytes& e) { e.push_back(1); }},
        {"bytes after the last LUN", 156, [](Bytes& e) { e.push_back(0); }},
        {"characterisation blocks cut", 142, [](Bytes& e) { e.resize(e.size() - 4); }},
    };
    for (const Case& c : cases) {
        auto entries = good;
        c.damage(entries[c.type]);
        _STR_DEVICE_INFO fresh;
        std::string reason;
        ASSERT_TRUE(InitDeviceInfo(&fresh, &rec, 0, 1, flash.get(), &ext, &reason));
        testsupport::FillAdvanceFields(fresh, 77, true);
        const auto lunBuffer = GetLunDevInfo(&fresh, 0, 0, 0)->lunBuffer;
        const auto advBlock = fresh.advBlock;
        EXPECT_FALSE(DecodeCeEntries(entries, fresh, 0, 0, 1)) << c.what;
        EXPECT_EQ(GetLunDevInfo(&fresh, 0, 0, 0)->lunBuffer, lunBuffer) << c.what;
        EXPECT_EQ(fresh.advBlock, advBlock) << c.what;
    }
    // A blob that does not split evenly over two LUNs.
    _STR_DEVICE_INFO two;
    std::string reason;
    Load("N18A-2x2x2x4");
    ASSERT_TRUE(InitDeviceInfo(&two, &rec, 0, 1, flash.get(), &ext, &reason));
    auto entries = std::map<BYTE, Bytes>{{TYPE_LUN_BLOB, Bytes(7, 1)}};
    EXPECT_FALSE(DecodeCeEntries(entries, two, 0, 0, 0));
    // Page bytes and status bytes that do not fit only clear their option flags.
    entries = {{TYPE_BLK_STATUS, Bytes(3, 1)}};
    two.option = {1, 1, 0};
    EXPECT_TRUE(DecodeCeEntries(entries, two, 0, 0, 9));
    EXPECT_EQ(two.option, (DevOption{0, 0, 0}));
    EXPECT_EQ(two.threshold[11], 9);
}

// The writer leaves a blob out when the LUNs' blobs differ in length.
TEST_F(AdvanceUnitTest, BlobsOfDifferentLengthsAreLeftOut) {
    Load("N18A-2x2x2x4");
    testsupport::FillAdvanceFields(*slc, 13, false);
    EXPECT_TRUE(BuildEntry(TYPE_LUN_BLOB, *slc, 0, 0));
    GetLunDevInfo(slc.get(), 0, 0, 1)->lunBuffer.push_back(0);
    EXPECT_FALSE(BuildEntry(TYPE_LUN_BLOB, *slc, 0, 0));
}

// A unit laid out by hand: items encoded as a writer encodes them, each in
// one page at a row of block 30, and page records naming them in the
// order given.
class HandMadeUnitTest : public AdvanceUnitTest {
  protected:
    // Encodes plain as an item and keeps its single page at row; its share.
    DWORD Put(DWORD row, const Bytes& plain, bool pack) {
        EncodedItem item;
        EXPECT_TRUE(EncodeItem(geo, &coder, plain.data(), static_cast<DWORD>(plain.size()), pack, false, seed, item));
        EXPECT_EQ(item.pages, 1);
        Bytes& page = pages[{0, 0, 0, row}];
        page.assign(geo.pageBuf, 0xFF);
        std::memcpy(page.data(), item.bytes.data(), item.encodedLen);
        return item.encodedLen;
    }
    DWORD At(DWORD page) const { return Row(30, page).dwRow; }
    // Index at page 0, page list at page 1, page-record list at page 2.
    void Build(const std::vector<Bytes>& records) {
        Bytes list;
        for (const Bytes& r : records) list.insert(list.end(), r.begin(), r.end());
        PageListRecord pl;
        pl.rows = {At(2)};
        pl.encodedLen = Put(At(2), list, false);
        std::array<BYTE, PageList::SIZE> plBytes{};
        ASSERT_TRUE(EncodePageList(pl, plBytes));
        IndexRecord ix;
        ix.writeWord = MakeWriteWord(0, kDmaLen, false, false);
        ix.capacity = geo.K;
        ix.pageLists[0] = {At(1), static_cast<WORD>(Put(At(1), Bytes(plBytes.begin(), plBytes.end()), false))};
        const auto ixBytes = EncodeIndex(ix);
        Put(At(0), Bytes(ixBytes.begin(), ixBytes.end()), false);
    }
    // A page record of a one-page entry at a row, with its item there.
    Bytes Entry(BYTE type, DWORD page, const Bytes& plain) {
        const DWORD bytes = Put(At(page), plain, type != TYPE_SUMMARY);
        const auto r = EncodePageRecord({1, type, 0, At(page), bytes});
        return Bytes(r.begin(), r.end());
    }
    Bytes Summary() {
        UnitSummary s;
        s.threshold = 0x42;
        const auto b = EncodeSummary(s);
        return Bytes(b.begin(), b.end());
    }
    std::optional<UnitRead> Read() { return ReadUnitAt(Reader(), &coder, shape, UnitAt{0, 0, 0, At(0)}, 0); }

    WORD seed = 0;
};

// A second copy of an entry is the same encoded item at another row.
TEST_F(HandMadeUnitTest, ATypeMetAgainMustReadTheSame) {
    const Bytes block(DEV_ADVANCE_BLOCK_LEN, 0x21);
    Bytes other = block;
    other[7] ^= 1;
    for (const Bytes* copy : {&block, static_cast<const Bytes*>(&other)}) {
        seed = 0;
        const Bytes first = Entry(TYPE_DEV_BLOCK, 3, block);
        const Bytes summary = Entry(TYPE_SUMMARY, 4, Summary());
        const WORD after = seed;
        seed = 0;
        const Bytes second = Entry(TYPE_DEV_BLOCK, 5, *copy);
        seed = after;
        Build({first, summary, second});
        const auto read = Read();
        EXPECT_EQ(read.has_value(), copy == &block);
        if (read) {
            EXPECT_EQ(read->threshold, 0x42);
        }
    }
}

TEST_F(HandMadeUnitTest, ABadPageRecordEndsTheList) {
    const Bytes block(DEV_ADVANCE_BLOCK_LEN, 0x21);
    Bytes bad = Entry(TYPE_CE_BLOCK, 6, Bytes(64, 1));
    bad[PageRec::XOR] ^= 1;
    Bytes other = block;
    other[0] ^= 1;
    // The fourth record would fail the unit if it were read: it is not.
    Build({Entry(TYPE_DEV_BLOCK, 3, block), Entry(TYPE_SUMMARY, 4, Summary()), bad,
           Entry(TYPE_DEV_BLOCK, 5, other)});
    const auto read = Read();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->entries.count(TYPE_CE_BLOCK), 0u);
    EXPECT_EQ(read->entries.size(), 1u);

    // Records that name an index beyond their pages, or more bytes than a
    // page holds, refuse the unit.
    for (const PageRecord& r :
         {PageRecord{1, TYPE_DEV_BLOCK, 1, At(3), 100}, PageRecord{1, TYPE_DEV_BLOCK, 0, At(3), geo.K + 1}}) {
        const auto b = EncodePageRecord(r);
        Build({Bytes(b.begin(), b.end()), Entry(TYPE_SUMMARY, 4, Summary())});
        EXPECT_FALSE(Read());
    }
    // No summary: no unit.
    Build({Entry(TYPE_DEV_BLOCK, 3, block)});
    EXPECT_FALSE(Read());
}

}  // namespace
