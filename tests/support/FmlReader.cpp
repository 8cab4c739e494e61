/*
 * Rebuilds the zip from hashed flash pages, trusting no page before its own hash matches. The walk
 * goes from the highest block downwards and, within a block number, through channel, CE and LUN.
 * The first header found fixes the chunk size, total length and data hash; later pages are
 * appended until the chunk count is reached. A final hash over the whole zip decides success.
 */
#include "tests/support/FmlReader.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

constexpr DWORD kSeed = 0x004C4D46;

// Times 33 over every byte, 32 bits wide.
DWORD Hash(const BYTE* p, std::size_t n) {
    // The sum wraps modulo 2^32 and depends on byte order; zero bytes of input return the seed. A
    // single byte 1 gives 5000518 * 33 + 1 = 165017095.
    DWORD h = kSeed;
    for (std::size_t i = 0; i < n; ++i) h = h * 33 + p[i];
    return h;
}

DWORD Le32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

struct Reader {
    TarqSim::INandStore& nand;
    const FmlFlash& f;
    std::vector<BYTE> page;

    // The chunk of len bytes on the page, when its hash matches.
    bool Chunk(BYTE ch, BYTE ce, BYTE lun, DWORD block, DWORD index, std::size_t len, std::vector<BYTE>& chunk) {
        const TarqSim::NandGeometry g = nand.Geometry();
        page.assign(g.pageBytes, 0);
        // The row is split into block and page by the store's own addressStep, which may differ
        // from realPages. With both at 256, block 2 index 5 is row 517, giving 2 and 5.
        const DWORD row = block * f.realPages + index;
        TarqSim::NandAddress at{ch, ce, row / g.addressStep, row % g.addressStep, lun};
        if (nand.Read(at, page.data(), nullptr) != TarqSim::NandResult::Ok) return false;
        // The first 4 bytes hold the hash, so len + 4 must fit the page before Hash reads that
        // far.
        if (len + 4 > page.size()) return false;
        if (Le32(page.data()) != Hash(page.data() + 4, len)) return false;
        chunk.assign(page.begin() + 4, page.begin() + 4 + static_cast<std::ptrdiff_t>(len));
        return true;
    }
};

}  // namespace

bool ReadFmlStream(TarqSim::INandStore& nand, const FmlFlash& f, const _STR_CHANNEL_MODEL& chModel,
                   const _STR_CE_MODEL& ceModel, FmlReadResult& out, std::string& why) {
    out = FmlReadResult{};
    Reader r{nand, f, {}};
    const DWORD n = f.blocksPerLun;
    bool haveHeader = false;
    DWORD payload = 0, length = 0, dataHash = 0;
    std::size_t total = 0, next = 0;  // chunks of the stream, and the next one wanted
    // Covers the top third: for n = 9 the blocks are 8, 7, 6. The comparison uses b before the
    // decrement, so the unsigned counter cannot wrap.
    for (DWORD b = n; b-- > (2 * n) / 3;) {
        for (BYTE ch = 0; ch < 8; ++ch) {
            if (chModel.abyChannel[ch] == CHCE_MODEL_ABSENT) continue;
            for (BYTE ce = 0; ce < 16; ++ce) {
                if (ceModel.abyCe[ch][ce] == CHCE_MODEL_ABSENT) continue;
                for (BYTE lun = 0; lun < f.lunsPerChip; ++lun) {
                    std::vector<BYTE> chunk;
                    DWORD index = 0;
                    if (!haveHeader) {
                        // Until a header turns up, an unreadable or foreign page 0 only skips the
                        // block.
                        if (!r.Chunk(ch, ce, lun, b, 0, 24, chunk) || std::memcmp(chunk.data(), "FML\0", 4) != 0)
                            continue;
                        if (Le32(chunk.data() + 20) != Hash(chunk.data(), 20)) {
                            why = "header hash";
                            return false;
                        }
                        payload = Le32(chunk.data() + 8);
                        length = Le32(chunk.data() + 12);
                        dataHash = Le32(chunk.data() + 16);
                        if (payload == 0) {
                            why = "header without payload";
                            return false;
                        }
                        // One header plus the payload chunks rounded up: length 1000 with payload
                        // 400 gives 1 + 3 = 4, the last chunk carrying 200 bytes.
                        total = 1 + (length + payload - 1) / payload;
                        haveHeader = true;
                        next = 1;
                        index = 1;
                    }
                    // In the header's block next and index are both 1, so first is 0 and the
                    // header counts as chunk 0. Elsewhere index is 0 and first equals next.
                    const std::size_t first = next - index;
                    for (; index < f.slcPages && next < total; ++index) {
                        const std::size_t at = (next - 1) * payload;
                        const std::size_t len = std::min<std::size_t>(payload, length - at);
                        if (!r.Chunk(ch, ce, lun, b, index, len, chunk)) break;
                        out.zip.insert(out.zip.end(), chunk.begin(), chunk.end());
                        ++next;
                    }
                    // Nothing matched at page 0, so next is unchanged and the following block is
                    // tried for the same chunk.
                    if (next - first == 0) continue;  // a block the writer left
                    // Once a block has delivered a chunk, a bad page before its last SLC page is
                    // an error, as the writer fills a block before moving on.
                    if (index < f.slcPages && next < total) {
                        why = "a block ends inside the stream";
                        return false;
                    }
                    out.blocks.push_back({ch, ce, lun, b, first, next - first});
                    if (next >= total) {
                        if (Hash(out.zip.data(), out.zip.size()) != dataHash) {
                            why = "data hash";
                            return false;
                        }
                        return true;
                    }
                }
            }
        }
    }
    why = haveHeader ? "the stream ends early" : "no FML header";
    return false;
}

}  // namespace testsupport
