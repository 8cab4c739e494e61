/*
 * Loads a simulated drive's flash contents from per-CE folders into a CNandModel and writes them
 * back. Both directions walk the CEs that have flash and stop at the first failure, whose reason
 * is left in `why`. Pages and block states go both ways, while the bad-block table is read here
 * but not written. Each binary file starts with a head that carries geometry figures, and loading
 * compares that head with the model's own geometry before it restores anything from the file.
 */
#include "outside/RamPindrel/PageFiles.h"

#include <bit>
#include <cstring>
#include <vector>

#include "common/FileOp/FileOp.h"
#include "common/LeBytes.h"

namespace pindrel {

// Put32 appends a DWORD just as it lies in memory, so the bytes on disk are little-endian only on
// a little-endian host.
static_assert(std::endian::native == std::endian::little, "the files are written in host order");

namespace {

constexpr DWORD kVersion = 1;
constexpr DWORD kHeadBytes = 16;
// A page record is one LUN byte, three zero bytes, the block and the page as DWORDs, then the raw
// page. With 4096 + 16 byte pages a record takes 12 + 4112 = 4124 bytes.
constexpr DWORD kPageRecordHead = 12;
// The top bit of a wear entry marks a grown-bad block and the low 31 bits hold its erase count: 5
// erases and grown bad is stored as 0x80000005.
constexpr DWORD kGrownBit = 0x80000000u;
constexpr BYTE kBadInTable = 0xFD;

void Put32(std::string& out, DWORD v) { out.append(reinterpret_cast<const char*>(&v), 4); }
DWORD Get32(const std::string& in, std::size_t at) {
    return LeLoad32(reinterpret_cast<const std::uint8_t*>(in.data()), at);
}

// The result must stay kHeadBytes long (magic, version, a, b), because the loader compares that
// many bytes and starts the data right after them.
std::string Head(const char magic[4], DWORD a, DWORD b) {
    std::string s(magic, 4);
    Put32(s, kVersion);
    Put32(s, a);
    Put32(s, b);
    return s;
}

// A missing file counts as success with `bytes` empty, the same as an empty file, so a drive with
// no saved state loads cleanly. False means that an existing file could not be read.
bool Load(const std::string& path, std::string& bytes) {
    bytes.clear();
    if (!PublicW32::IsFileExist(path)) return true;
    const ULONGLONG len = PublicW32::GetFileLength(path.c_str());
    bytes.resize(static_cast<std::size_t>(len));
    return len == 0 || PublicW32::LoadFileToBuff(path.c_str(), bytes.data(), static_cast<DWORD>(len));
}

}  // namespace

namespace {

// Runs fn(channel, CE, folder) for every CE with flash until one gives false.
template <typename Fn>
bool EveryCe(const Geometry& g, const std::string& refPath, Fn fn) {
    for (BYTE ch = 0; ch < g.channels; ++ch) {
        for (BYTE ce = 0; ce < g.cesPerChannel; ++ce) {
            if (g.HasCe(ch, ce) && !fn(ch, ce, CeFolder(refPath, ch, ce))) return false;
        }
    }
    return true;
}

}  // namespace

std::string SnapshotFolder(const std::string& refPath) { return refPath + "\\data\\LastData\\Pindrel"; }

std::string CeFolder(const std::string& refPath, BYTE channel, BYTE ce) {
    return SnapshotFolder(refPath) + "\\CHANNEL_" + std::to_string(channel) + "\\CE_" + std::to_string(ce);
}

// Files are applied as they are read, so after a false return the model keeps what was restored
// before the failure.
bool LoadFlashFiles(CNandModel& model, const std::string& refPath, std::string& why) {
    const Geometry& g = model.GetGeometry();
    const DWORD raw = g.RawPageBytes();
    return EveryCe(g, refPath, [&](BYTE ch, BYTE ce, const std::string& folder) {
        std::string bytes;

        const std::string table = folder + "\\BadBlkTab.dat";
        if (!Load(table, bytes)) {
            why = "cannot read " + table;
            return false;
        }
        // The table has one byte per block, LUN after LUN. With 64 blocks per LUN, byte 70 is LUN
        // 1, block 6; bytes past the last LUN are ignored.
        for (std::size_t i = 0; i < bytes.size() && i / g.blocksPerLun < g.lunsPerCe; ++i) {
            if (static_cast<BYTE>(bytes[i]) == kBadInTable)
                model.SetFactoryBad({ch, ce, static_cast<BYTE>(i / g.blocksPerLun)},
                                    static_cast<DWORD>(i % g.blocksPerLun));
        }

        const std::string wear = folder + "\\Wear.bin";
        if (!Load(wear, bytes)) {
            why = "cannot read " + wear;
            return false;
        }
        if (!bytes.empty()) {
            const std::string head = Head("PDWR", g.lunsPerCe, g.blocksPerLun);
            // A file shorter than the head already fails the compare. The exact size check keeps
            // every Get32 below inside the buffer: 2 LUNs of 64 blocks need 16 + 4 * 128 = 528
            // bytes.
            if (bytes.compare(0, kHeadBytes, head) != 0 ||
                bytes.size() != kHeadBytes + std::size_t{4} * g.lunsPerCe * g.blocksPerLun) {
                why = wear + " was made for another geometry";
                return false;
            }
            for (BYTE lun = 0; lun < g.lunsPerCe; ++lun) {
                for (DWORD block = 0; block < g.blocksPerLun; ++block) {
                    DWORD v = Get32(bytes, kHeadBytes + 4 * (std::size_t{lun} * g.blocksPerLun + block));
                    model.RestoreBlockState({ch, ce, lun}, block, v & ~kGrownBit, (v & kGrownBit) != 0);
                }
            }
        }

        const std::string pages = folder + "\\Pages.bin";
        if (!Load(pages, bytes)) {
            why = "cannot read " + pages;
            return false;
        }
        if (bytes.empty()) return true;
        // The head compare must come first: it rejects files under 16 bytes, for which the
        // unsigned subtraction would wrap around.
        if (bytes.compare(0, kHeadBytes, Head("PDPG", g.pageBytes, g.spareBytes)) != 0 ||
            (bytes.size() - kHeadBytes) % (kPageRecordHead + raw) != 0) {
            why = pages + " was made for another geometry or is cut short";
            return false;
        }
        for (std::size_t at = kHeadBytes; at < bytes.size(); at += kPageRecordHead + raw) {
            // The offsets mirror the record SaveFlashFiles writes: LUN at 0, block at 4, page at
            // 8.
            PageAddr a{ch, ce, static_cast<BYTE>(bytes[at]), Get32(bytes, at + 4), Get32(bytes, at + 8)};
            if (!model.RestorePage(a, reinterpret_cast<const BYTE*>(bytes.data() + at + kPageRecordHead))) {
                why = pages + " holds a page outside the geometry";
                return false;
            }
        }
        return true;
    });
}

bool SaveFlashFiles(CNandModel& model, const std::string& refPath, std::string& why, const FlashFileWriter& write) {
    const Geometry& g = model.GetGeometry();
    const DWORD raw = g.RawPageBytes();
    return EveryCe(g, refPath, [&](BYTE ch, BYTE ce, const std::string& folder) {
        // Both files are built whole in memory before either is written. A CE with no programmed
        // pages still gets a Pages.bin, holding just the head.
        std::string pages = Head("PDPG", g.pageBytes, g.spareBytes);
        std::string wear = Head("PDWR", g.lunsPerCe, g.blocksPerLun);
        for (BYTE lun = 0; lun < g.lunsPerCe; ++lun) {
            model.ForEachPage({ch, ce, lun}, [&](DWORD block, DWORD page, const BYTE* bytes) {
                pages.push_back(static_cast<char>(lun));
                pages.append(3, '\0');
                Put32(pages, block);
                Put32(pages, page);
                pages.append(reinterpret_cast<const char*>(bytes), raw);
    });
                // Every block gets an entry, even an unworn one, since the loader finds entries by
                // position and not by a stored block number.
                for (DWORD block = 0; block < g.blocksPerLun; ++block) {
                    DWORD count = 0;
                    bool grown = false;
                    model.BlockState({ch, ce, lun}, block, count, grown);
                    Put32(wear, (count & ~kGrownBit) | (grown ? kGrownBit : 0));
                }
            }
            for (const auto& [name, bytes] : {std::pair{"\\Pages.bin", &pages}, std::pair{"\\Wear.bin", &wear}}) {
                const std::string path = folder + name;
                // A `write` callback, when given, replaces the direct save to disk; false from
                // either ends the whole save, leaving files already written in place.
                if (write ? !write(path, *bytes) : !PublicW32::SaveBuffToFile(path.c_str(), bytes->data(), bytes->size(), true)) {
                    why = "cannot write " + path;
                    return false;
                }
            }
            return true;
    });
}

}  // namespace pindrel
