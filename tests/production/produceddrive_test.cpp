// Drives produced as the NAND flows produce them: reading each drive's NAND
// model directly, every piece the boot and the table build asked for lies in
// place, the fly code carries the built UDP images, and the boot tables'
// checks cover the code as written. Then the rewrites of stored boot bytes
// change exactly what they say, with and without their checks resealed.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "OfficialAlg/udp/UdpImage.h"
#include "boot/BootTableFormat.h"
#include "boot/TabTypes.h"
#include "common/Checksum.h"
#include "common/LeBytes.h"
#include "tests/support/ProducedDrive.h"

namespace {

using testsupport::ProducedDrive;
using testsupport::Reseal;
using testsupport::WrittenPiece;
using Bytes = std::vector<BYTE>;
using PageKey = std::tuple<BYTE, BYTE, BYTE, DWORD, DWORD>;
using Pages = std::map<PageKey, Bytes>;

// Every programmed page of the model as stored.
Pages StoredPages(pindrel::CNandModel& nand) {
    Pages out;
    const pindrel::Geometry& g = nand.GetGeometry();
    // The raw size includes the bytes behind the data area, so user bytes and their changes are
    // compared too.
    const DWORD raw = g.RawPageBytes();
    for (BYTE ch = 0; ch < g.channels; ++ch)
        for (BYTE ce = 0; ce < g.cesPerChannel; ++ce)
            for (BYTE lun = 0; lun < g.lunsPerCe; ++lun) {
                // The loops span the full rectangle of the geometry, and positions without a die
                // are passed over.
                if (!nand.ValidDie({ch, ce, lun})) continue;
                nand.ForEachPage({ch, ce, lun}, [&](DWORD block, DWORD page, const BYTE* stored) {
                    out[{ch, ce, lun, block, page}] = Bytes(stored, stored + raw);
                });
            }
    return out;
}

// The field order must match the key built in StoredPages, or no piece would find its page.
PageKey KeyOf(const WrittenPiece& p) { return {p.ch, p.ce, p.lun, p.block, p.page}; }

// The bytes a piece left in its page, laid out as the table writer stores them.
Bytes Expected(const WrittenPiece& p, const Bytes& page, DWORD pageBytes, Bytes& found) {
    // A cluster size of 0 stands for a plain run of bytes that lies unchanged at the piece's
    // column.
    if (p.clusterBytes == 0) {
        found.assign(page.begin() + p.column, page.begin() + p.column + p.bytes.size());
        return p.bytes;
    }
    Bytes want, got;
    // The piece holds cluster 0, user 0, cluster 1, user 1 and so on, but the page holds the
    // clusters back to back from byte 0 and the user bytes together from pageBytes. With 4096-byte
    // clusters and 16 user bytes, for example, cluster 1 is at 4112 in the piece and 4096 in the
    // page, and its user bytes are at pageBytes + 16. The page is put back into the piece's order
    // so that one vector comparison covers both.
    const DWORD n = static_cast<DWORD>(p.bytes.size() / (p.clusterBytes + p.userLen));
    for (DWORD i = 0; i < n; ++i) {
        const auto src = p.bytes.begin() + i * (p.clusterBytes + p.userLen);
        want.insert(want.end(), src, src + p.clusterBytes + p.userLen);
        got.insert(got.end(), page.begin() + i * p.clusterBytes, page.begin() + (i + 1) * p.clusterBytes);
        const auto user = page.begin() + pageBytes + i * p.userLen;
        got.insert(got.end(), user, user + p.userLen);
    }
    found = got;
    return want;
}

// The item is taken by value because it is padded here with zeros to whole units before summing:
// 1000 bytes with a unit of 512 become 1024. The unit must not be 0.
DWORD UnitSum(Bytes item, WORD unit) {
    item.resize((item.size() + unit - 1) / unit * unit, 0);
    return PublicW32::CalcXorDword(item.data(), item.size());
}

// Each boot table's checksum words cover every item of their core as written.
void ExpectTableSums(const ProducedDrive& d, const Pages& pages) {
    for (const WrittenPiece* t : d.Pieces(TAB_KIND_BOOT_TAB)) {
        const Bytes& page = pages.at(KeyOf(*t));
        const Bytes table(page.begin() + t->column, page.begin() + t->column + t->bytes.size());
        // The check byte is left out of its own sum, which therefore starts at byte 1.
        EXPECT_EQ(table[boot::tab::CHECK], PublicW32::CalcXorByte(table.data() + 1, table.size() - 1));
        for (int k = 0; k < 2; ++k) {
            DWORD want = 0;
            // The items are joined by XOR, so their order does not matter, but a missing or
            // doubled item changes the result. The two cores' words lie 4 bytes apart.
            for (const Bytes& item : d.codeItems[k]) want ^= UnitSum(item, d.bootTabDmaLen);
            EXPECT_EQ(LeLoad32(table.data(), boot::tab::XOR_SUM + 4 * k), want) << "core " << k;
        }
    }
}

// (page, byte offset in the raw page) of every byte that differs.
std::vector<std::pair<PageKey, DWORD>> Changes(const Pages& before, const Pages& after) {
    // A page that was not programmed before counts as changed in full. The test for the missing
    // page comes first in the condition because there is no old byte to read then.
    std::vector<std::pair<PageKey, DWORD>> out;
    for (const auto& [key, page] : after) {
        const auto it = before.find(key);
        for (DWORD i = 0; i < page.size(); ++i)
            if (it == before.end() || it->second[i] != page[i]) out.emplace_back(key, i);
    }
    return out;
}

}  // namespace

TEST(ProducedDrive, EveryPieceLiesInPlaceOnEachProducibleDrive) {
    const std::vector<std::string> names = testsupport::ProducibleDriveNames();
    // With no names the loop below would check nothing and still pass.
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const ProducedDrive* d = testsupport::GetProducedDrive(name);
        ASSERT_NE(d, nullptr);
        const Pages pages = StoredPages(*d->nand);
        const DWORD pageBytes = d->geometry.pageBytes;

        // The images the build made.
        ASSERT_EQ(d->g3Udp.size(), UdpG3::SIZE);
        ASSERT_EQ(d->g0Udp.size(), UdpG0::SIZE);
        UNIVERSAL_DISK_PARAM_T udp;
        // The copy takes the whole image, so the size assertion above has to come before it.
        std::copy(d->g3Udp.begin(), d->g3Udp.end(), udp.bytes.begin());
        EXPECT_TRUE(IsUdpChecksumValid(udp));
        EXPECT_FALSE(d->index.empty());
        EXPECT_FALSE(d->superIndex.empty());
        EXPECT_EQ(d->flyCodeRam[0], 0x45A800u);
        EXPECT_EQ(d->flyCodeRam[1], 0x45D200u);
        // Each fly image opens with a UDP image: image 0 with the G3 one, image 1 with the G0 one.
        EXPECT_EQ(Bytes(d->flyCode[0].begin(), d->flyCode[0].begin() + UdpG3::SIZE), d->g3Udp);
        EXPECT_EQ(Bytes(d->flyCode[1].begin(), d->flyCode[1].begin() + UdpG0::SIZE), d->g0Udp);

        // Every piece in place; the kinds the flow writes all there.
        std::map<DWORD, std::size_t> kinds;
        std::map<std::pair<int, DWORD>, std::size_t> imageCover;  // (image, offset) -> pages carrying it
        for (const WrittenPiece& p : d->pieces) {
            // A piece without bytes is not looked up and does not count towards its kind.
            if (p.bytes.empty()) continue;
            ++kinds[p.kind];
            const auto it = pages.find(KeyOf(p));
            ASSERT_NE(it, pages.end()) << "kind " << p.kind << " block " << p.block << " page " << p.page;
            Bytes found;
            // Expected returns the piece's bytes and fills found with the page's bytes in the same
            // order.
            const Bytes want = Expected(p, it->second, pageBytes, found);
            ASSERT_EQ(found, want) << "kind " << p.kind << " ch" << int{p.ch} << " lun" << int{p.lun} << " block "
                                   << p.block << " page " << p.page;
            // A negative flyImage means that the piece carries no part of a fly image.
            if (p.flyImage >= 0) {
                const Bytes& img = d->flyCode[p.flyImage];
                // Where a piece reaches past the end of its image, the rest must be zero. With an
                // image of 1000 bytes, a 512-byte piece at offset 512 holds image bytes up to 999
                // and 24 zeros after them.
                for (DWORD i = 0; i < p.bytes.size(); ++i) {
                    const DWORD at = p.imageOffset + i;
                    ASSERT_EQ(p.bytes[i], at < img.size() ? img[at] : 0) << "image " << p.flyImage << " byte " << at;
                    // One count for each 512 bytes of the piece, under the offset in the image.
                    // The check below looks up 0, 512, 1024 and so on, so it finds these counts
                    // only when pieces start at multiples of 512.
                    if (at < img.size() && i % 512 == 0) ++imageCover[{p.flyImage, at}];
                }
            }
        }
        // Indexing the map adds a missing kind with count 0, so an absent kind fails here with its
        // number.
        for (DWORD kind : {0u, 1u, 2u, 3u, 4u, 7u, 11u, 12u, 19u, 20u}) EXPECT_GT(kinds[kind], 0u) << "kind " << kind;
        // Every 512 bytes of both images on as many pages as there are code copies of each boot.
        for (int i = 0; i < 2; ++i)
            for (DWORD at = 0; at < d->flyCode[i].size(); at += 512)
                EXPECT_EQ(imageCover[std::make_pair(i, at)], imageCover[std::make_pair(i, 0u)]) << "image " << i << " byte " << at;
        // The comparison above would also hold if every count were 0. This bound rules that out
        // for image 0: its start must lie on at least two pages for each boot table.
        EXPECT_GE(imageCover[std::make_pair(0, 0u)], 2u * d->Pieces(TAB_KIND_BOOT_TAB).size());

        // The boot indexes read back and name their boot tables.
        for (const WrittenPiece* ix : d->Pieces(TAB_KIND_BOOT_INDEX)) {
            const Bytes& page = pages.at(KeyOf(*ix));
            boot::BootIndexRecord rec;
            ASSERT_TRUE(boot::DecodeBootIndex(page.data() + ix->column, boot::BOOT_INDEX_LEN, rec));
            // An index and its table belong together when they are on the same die and the index's
            // first row address is the table's block times addressStep plus its page. With a step
            // of 512, for example, block 3 page 2 is row 1538.
            bool named = false;
            for (const WrittenPiece* t : d->Pieces(TAB_KIND_BOOT_TAB))
                named = named || (t->ch == ix->ch && t->ce == ix->ce && t->lun == ix->lun &&
                                  rec.rows[0] == t->block * d->geometry.addressStep + t->page);
            EXPECT_TRUE(named) << "boot index at block " << ix->block;
        }
        ExpectTableSums(*d, pages);

        // A copy holds the same; the drive on it answers.
        auto copy = d->CopyNand();
        ASSERT_NE(copy, nullptr);
        // Compared inside EXPECT_TRUE, so that a mismatch does not print every page of both
        // models.
        EXPECT_TRUE(StoredPages(*copy) == pages);
        EXPECT_NE(d->MakeSimDrive(), nullptr);
    }
}

TEST(ProducedDrive, RewritesChangeExactlyWhatTheySay) {
    const ProducedDrive* d = testsupport::GetProducedDrive("B17A-1x1x1x2");
    ASSERT_NE(d, nullptr);
    // The baseline for all comparisons below. Each rewrite works on its own copy of the NAND, so
    // no pass sees the changes of another.
    const Pages produced = StoredPages(*d->nand);
    const auto indexes = d->Pieces(TAB_KIND_BOOT_INDEX);
    const auto tables = d->Pieces(TAB_KIND_BOOT_TAB);
    ASSERT_FALSE(indexes.empty());
    ASSERT_FALSE(tables.empty());

    // The boot index's table units, with and without its check byte.
    for (Reseal reseal : {Reseal::No, Reseal::Yes}) {
        SCOPED_TRACE(reseal == Reseal::Yes ? "resealed" : "as written");
        auto nand = d->CopyNand();
        ASSERT_TRUE(testsupport::RewriteBootIndex(*d, *nand, boot::idx::UNITS, {9, 9, 9}, reseal));
        const Pages after = StoredPages(*nand);
        const auto changes = Changes(produced, after);
        // The number of differing bytes is counted rather than fixed, because a byte that already
        // held the new value is no change, and neither is a check byte that comes out the same.
        std::size_t expected = 0;
        for (const WrittenPiece* ix : indexes) {
            const Bytes& page = after.at(KeyOf(*ix));
            EXPECT_EQ(Bytes(page.begin() + ix->column + 24, page.begin() + ix->column + 27), Bytes(3, 9));
            boot::BootIndexRecord rec;
            // The record decodes only when its check byte at offset 31 was renewed together with
            // the units.
            EXPECT_EQ(boot::DecodeBootIndex(page.data() + ix->column, 32, rec), reseal == Reseal::Yes);
            const Bytes& was = produced.at(KeyOf(*ix));
            for (DWORD i = 0; i < 32; ++i) expected += page[ix->column + i] != was[ix->column + i];
        }
        // Equal totals mean that no byte outside the index records changed. The loop then narrows
        // the changes to bytes 24 to 26, plus byte 31 when resealed.
        EXPECT_EQ(changes.size(), expected);
        for (const auto& [key, at] : changes) {
            bool inIndex = false;
            for (const WrittenPiece* ix : indexes)
                inIndex = inIndex || (KeyOf(*ix) == key && at >= ix->column + 24 &&
                                      (at < ix->column + 27 || (reseal == Reseal::Yes && at == ix->column + 31)));
            EXPECT_TRUE(inIndex) << "byte " << at;
        }
    }

    // A boot table's unit count of segment 0, item 1 (the UDP's).
    for (Reseal reseal : {Reseal::No, Reseal::Yes}) {
        // Units are 16-bit little-endian words, so {1, 0} is the count 1, and the offset of 2
        // skips the count of item 0.
        auto nand = d->CopyNand();
        ASSERT_TRUE(testsupport::RewriteBootTable(*d, *nand, boot::tab::UNITS + 2, {1, 0}, reseal));
        const Pages after = StoredPages(*nand);
        for (const WrittenPiece* t : tables) {
            const Bytes& page = after.at(KeyOf(*t));
            const Bytes table(page.begin() + t->column, page.begin() + t->column + t->bytes.size());
            EXPECT_EQ(LeLoad16(table.data(), boot::tab::UNITS + 2), 1u);
            EXPECT_EQ(table[0] == PublicW32::CalcXorByte(table.data() + 1, table.size() - 1), reseal == Reseal::Yes);
        }
        // Bytes 14 and 15 of the table are the count, and byte 0 is its check byte, which may
        // change only when resealed.
        for (const auto& [key, at] : Changes(produced, after)) {
            bool inTable = false;
            for (const WrittenPiece* t : tables)
                inTable = inTable || (KeyOf(*t) == key && (at == t->column + 14 || at == t->column + 15 ||
                                                           (reseal == Reseal::Yes && at == t->column)));
            EXPECT_TRUE(inTable) << "byte " << at;
        }
    }

    // A UDP field inside the fly code: resealed, the UDP's checksum and the
    // tables' sums follow it.
    const DWORD field = 300;  // inside the UDP, outside its checksum word
    // Two bytes, which is why the checks below look at field and field + 1.
    const Bytes value = {0xA5, 0x5A};
    for (Reseal reseal : {Reseal::No, Reseal::Yes}) {
        SCOPED_TRACE(reseal == Reseal::Yes ? "resealed" : "as written");
        auto nand = d->CopyNand();
        ASSERT_TRUE(testsupport::RewriteFlyCode(*d, *nand, 0, field, value, reseal));
        const Pages after = StoredPages(*nand);
        // Holds just what ExpectTableSums reads: the unit length, the pieces that locate the
        // tables, and the code items, which are edited below as the rewrite should have edited
        // them.
        ProducedDrive changed;
        changed.bootTabDmaLen = d->bootTabDmaLen;
        changed.pieces = d->pieces;
        for (int k = 0; k < 2; ++k) changed.codeItems[k] = d->codeItems[k];
        // The fly image is item 1 of its core. The size assertion confirms that before the edit.
        Bytes& img = changed.codeItems[d->flyCodeCore[0]][1];
        ASSERT_EQ(img.size(), d->flyCode[0].size());
        std::copy(value.begin(), value.end(), img.begin() + field);
        UNIVERSAL_DISK_PARAM_T udp;
        std::copy_n(img.begin(), UdpG3::SIZE, udp.bytes.begin());
        // The edit alone must break the checksum, or the resealed and unresealed passes could not
        // be told apart.
        EXPECT_FALSE(IsUdpChecksumValid(udp));
        SetUdpChecksum(udp);
        // Without resealing the image keeps its old checksum word, as the stored one should.
        if (reseal == Reseal::Yes) std::copy_n(udp.bytes.begin(), UdpG3::SIZE, img.begin());
        for (const WrittenPiece& p : d->pieces) {
            // Only pieces of image 0 whose range holds the field go on. The end is exclusive: a
            // piece covering 0 to 299 does not contain byte 300.
            if (p.flyImage != 0 || p.imageOffset > field || field >= p.imageOffset + p.bytes.size()) continue;
            const Bytes& page = after.at(KeyOf(p));
            const DWORD at = p.column + field - p.imageOffset;
            EXPECT_EQ(Bytes(page.begin() + at, page.begin() + at + 2), value);
            // The UDP as the page now holds it: resealed only on request.
            UNIVERSAL_DISK_PARAM_T stored;
            // Reads a whole UDP from the piece's column, which relies on the piece with the field
            // starting at image offset 0 and being at least as long as the UDP.
            std::copy_n(page.begin() + p.column, UdpG3::SIZE, stored.bytes.begin());
            EXPECT_EQ(IsUdpChecksumValid(stored), reseal == Reseal::Yes);
        }
        if (reseal == Reseal::Yes) {
            // The sums are worked out from the edited items, so they match only if the rewrite
            // renewed the tables as well as the code.
            ExpectTableSums(changed, after);
        } else {
            // Without resealing, just the two field bytes in the copies of the code may differ. A
            // changed checksum or boot table would fail here.
            for (const auto& [key, at] : Changes(produced, after)) {
                bool inCode = false;
                for (const WrittenPiece& p : d->pieces)
                    inCode = inCode || (p.flyImage == 0 && KeyOf(p) == key && at >= p.column + field - p.imageOffset &&
                                        at < p.column + field - p.imageOffset + 2);
                EXPECT_TRUE(inCode) << "byte " << at;
            }
        }
    }
    // What does not fit is refused.
    auto nand = d->CopyNand();
    // Offset 30 plus 3 bytes ends at 33, past the 32-byte record.
    EXPECT_FALSE(testsupport::RewriteBootIndex(*d, *nand, 30, {1, 2, 3}, Reseal::No));
    // There are two fly images, 0 and 1.
    EXPECT_FALSE(testsupport::RewriteFlyCode(*d, *nand, 2, 0, {1}, Reseal::No));
    // The offset is the first one behind the image, so even a single byte does not fit.
    EXPECT_FALSE(testsupport::RewriteFlyCode(*d, *nand, 1, static_cast<DWORD>(d->flyCode[1].size()), {1}, Reseal::No));
    // A refused rewrite must leave the model as it was, with no part written.
    EXPECT_TRUE(StoredPages(*nand) == produced);
}
