/*
 * Writes a produced drive into one binary file and rebuilds the drive from it. Saving appends
 * every field to a memory buffer through a Writer and puts the buffer on disk in one go; loading
 * maps the file and walks a Reader over it in the same order. The stored setup rebuilds an empty
 * NAND model, into which the stored pages and block states are then put back. The format has no
 * tags, so a value's meaning comes from its position alone: a field added or moved on one side
 * needs the same change on the other and a new kMagic.
 */
#include "tests/support/ProducedDriveFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>
#include <type_traits>


namespace testsupport {

namespace {

// Bumped whenever the layout below changes: a file of another version is
// not read.
constexpr char kMagic[8] = {'P', 'R', 'O', 'D', 'D', 'R', 'V', '3'};

// Collects the whole file in memory. Variable-length data goes out as a 64-bit element count
// followed by the elements, which is the form Reader::Count expects.
class Writer {
  public:
    // Appends the value's bytes as they lie in memory, so width and byte order are those of the
    // building platform. Types whose width may differ, such as std::size_t, are turned into
    // fixed-width ones by the callers first. The result is true in every case: it lets the field
    // lists shared with the Reader chain their calls with && without the writer ever stopping
    // early.
    template <typename T>
    bool Num(T v) {
        static_assert(std::is_arithmetic_v<T>);
        const auto* p = reinterpret_cast<const char*>(&v);
        out.append(p, sizeof v);
        return true;
    }
    void Bytes(const std::vector<BYTE>& b) {
        Num<std::uint64_t>(b.size());
        out.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    void Str(const std::string& s) {
        Num<std::uint64_t>(s.size());
        out += s;
    }
    void Words(const std::vector<DWORD>& w) {
        Num<std::uint64_t>(w.size());
        for (DWORD v : w) Num(v);
    }
    std::string out;
};

// Every read is bounded by what is left of the file; a short or damaged file
// ends as a failed load, never as a read past the buffer.
class Reader {
  public:
    Reader(const char* data, std::size_t size) : m_in(data, size) {}

    // Copies with memcpy because values lie unaligned in the file. The position never passes the
    // end, so the subtraction cannot wrap; on failure neither v nor the position changes.
    template <typename T>
    bool Num(T& v) {
        static_assert(std::is_arithmetic_v<T>);
        if (m_in.size() - m_at < sizeof v) return false;
        std::memcpy(&v, m_in.data() + m_at, sizeof v);
        m_at += sizeof v;
        return true;
    }
    // Reads an element count and refuses one that the rest of the file cannot hold, where unit is
    // the least number of bytes an element takes. With 10 bytes left and a unit of 4, a count of 2
    // passes and 3 fails. Callers may therefore resize to n at once: a damaged count cannot ask
    // for more elements than the file has room for. Dividing, rather than multiplying the count,
    // keeps a huge value from overflowing.
    bool Count(std::size_t& n, std::size_t unit) {
        std::uint64_t v = 0;
        if (!Num(v) || v > (m_in.size() - m_at) / unit) return false;
        n = static_cast<std::size_t>(v);
        return true;
    }
    bool Bytes(std::vector<BYTE>& b) {
        std::size_t n = 0;
        if (!Count(n, 1)) return false;
        b.assign(m_in.data() + m_at, m_in.data() + m_at + n);
        m_at += n;
        return true;
    }
    // The next n bytes in place (null when the file is shorter).
    const BYTE* Take(std::size_t n) {
        if (m_in.size() - m_at < n) return nullptr;
        const auto* at = reinterpret_cast<const BYTE*>(m_in.data() + m_at);
        m_at += n;
        return at;
    }
    bool Str(std::string& s) {
        std::size_t n = 0;
        if (!Count(n, 1)) return false;
        s.assign(m_in.substr(m_at, n));
        m_at += n;
        return true;
    }
    bool Words(std::vector<DWORD>& w) {
        std::size_t n = 0;
        if (!Count(n, sizeof(DWORD))) return false;
        w.resize(n);
        for (DWORD& v : w)
            if (!Num(v)) return false;
        return true;
    }
    bool AtEnd() const { return m_at == m_in.size(); }

  private:
    std::string_view m_in;
    std::size_t m_at = 0;
};

// One function per record for both directions (the writer's Num takes a
// copy, the reader's a reference), so that the two can never disagree on the
// order of the fields.
template <typename IO, typename G>
bool GeometryIO(IO& io, G& g) {
    bool ok = io.Num(g.channels) && io.Num(g.cesPerChannel) && io.Num(g.lunsPerCe) && io.Num(g.planes) &&
              io.Num(g.blocksPerLun) && io.Num(g.pagesPerBlock) && io.Num(g.addressStep) && io.Num(g.pageBytes) &&
              io.Num(g.spareBytes) && io.Num(g.absentChannels);
    for (auto& b : g.id) ok = ok && io.Num(b);
    return ok;
}

// Must put out the fields in the order GetSetup takes them; unlike the geometry, the two sides are
// written out separately here.
void PutSetup(Writer& w, const pindrel::ModelSetup& s) {
    GeometryIO(w, s.geometry);
    const pindrel::Params& p = s.params;
    w.Num(p.seed);
    w.Num(p.endurance);
    w.Num(p.flipRate);
    // Stored as a byte and compared with 0 on reading, so that no arbitrary file byte is ever
    // copied into a bool.
    w.Num<BYTE>(p.timing.enabled ? 1 : 0);
    for (DWORD us : {p.timing.readUs, p.timing.programUs, p.timing.eraseUs, p.timing.slcReadUs,
                     p.timing.slcProgramUs, p.timing.slcEraseUs})
        w.Num(us);
    w.Num<std::uint64_t>(s.defects.size());
    for (const pindrel::DieDefects& d : s.defects) {
        w.Num(d.die.channel);
        w.Num(d.die.ce);
        w.Num(d.die.lun);
        w.Words(d.factoryBad);
        w.Num<std::uint64_t>(d.badColumns.size());
        for (const auto& plane : d.badColumns) w.Words(plane);
        w.Words(d.wear);
    }
}

bool GetSetup(Reader& r, pindrel::ModelSetup& s) {
    pindrel::Params& p = s.params;
    BYTE timing = 0;
    bool ok = GeometryIO(r, s.geometry) && r.Num(p.seed) && r.Num(p.endurance) && r.Num(p.flipRate) && r.Num(timing);
    p.timing.enabled = timing != 0;
    for (DWORD* us : {&p.timing.readUs, &p.timing.programUs, &p.timing.eraseUs, &p.timing.slcReadUs,
                      &p.timing.slcProgramUs, &p.timing.slcEraseUs})
        ok = ok && r.Num(*us);
    std::size_t dies = 0;
    // A die starts with its three address numbers, so 3 bytes is a lower bound for its size. It
    // only limits the resize; the reads below still check every field.
    if (!ok || !r.Count(dies, 3)) return false;
    s.defects.resize(dies);
    for (pindrel::DieDefects& d : s.defects) {
        std::size_t planes = 0;
        // The unit of 8 is the count word that leads each plane's list, which is there even when
        // the plane has no bad columns.
        if (!r.Num(d.die.channel) || !r.Num(d.die.ce) || !r.Num(d.die.lun) || !r.Words(d.factoryBad) ||
            !r.Count(planes, 8))
            return false;
        d.badColumns.resize(planes);
        for (auto& plane : d.badColumns)
            if (!r.Words(plane)) return false;
        if (!r.Words(d.wear)) return false;
    }
    return true;
}

// Serves both directions: the writer passes a const piece, the reader a mutable one. The piece's
// bytes are not included, so both callers handle them right after this call.
template <typename IO, typename P>
bool PieceIO(IO& io, P& p) {
    std::uint64_t mapIndex = p.mapIndex;
    std::int32_t flyImage = p.flyImage;
    const bool ok = io.Num(mapIndex) && io.Num(p.kind) && io.Num(p.ch) && io.Num(p.ce) && io.Num(p.lun) &&
                    io.Num(p.plane) && io.Num(p.block) && io.Num(p.page) && io.Num(p.column) && io.Num(p.bootNo) &&
                    io.Num(p.pieceCnt) && io.Num(p.pieceNo) && io.Num(p.clusterBytes) && io.Num(p.userLen) &&
                    io.Num(flyImage) && io.Num(p.imageOffset);
    // Compiled for the reader only, since assigning to the writer's const piece would not compile.
    if constexpr (!std::is_const_v<P>) {
        p.mapIndex = static_cast<std::size_t>(mapIndex);
        p.flyImage = flyImage;
    }
    return ok;
}

// Visits dies by channel, then CE, then LUN: two channels with two CEs of one LUN give 0/0/0,
// 0/1/0, 1/0/0, 1/1/0. The NAND section stores no die addresses, so saving and loading both depend
// on this order.
template <typename F>
void ForEachDie(const pindrel::Geometry& g, F fn) {
    for (BYTE ch = 0; ch < g.channels; ++ch)
        for (BYTE ce = 0; ce < g.cesPerChannel; ++ce)
            for (BYTE lun = 0; lun < g.lunsPerCe; ++lun) fn(pindrel::DieAddr{ch, ce, lun});
}

}  // namespace

// Returns false with the reason in why when there is no NAND or the file cannot be written or
// renamed.
bool SaveProducedDrive(const ProducedDrive& d, const std::string& path, std::string& why) {
    if (!d.nand) {
        why = "no produced NAND to save";
        return false;
    }
    Writer w;
    w.out.append(kMagic, sizeof kMagic);
    // Of the example drive only the name is stored; loading looks the rest up again by that name.
    w.Str(d.drive.name);
    w.Num(d.seed);
    w.Num(d.tabSectors);
    w.Num(d.blocksPerLun);
    GeometryIO(w, d.geometry);
    PutSetup(w, d.setup);
    w.Str(d.runningCode);
    for (const auto* b : {&d.g3Udp, &d.g0Udp, &d.index, &d.superIndex, &d.flyCode[0], &d.flyCode[1]}) w.Bytes(*b);
    for (int i = 0; i < 2; ++i) {
        w.Num(d.flyCodeRam[i]);
        w.Num(d.flyCodeCore[i]);
    }
    w.Num(d.bootTabDmaLen);
    for (const auto& items : d.codeItems) {
        w.Num<std::uint64_t>(items.size());
        for (const auto& item : items) w.Bytes(item);
    }
    w.Num<std::uint64_t>(d.pieces.size());
    for (const WrittenPiece& p : d.pieces) {
        PieceIO(w, p);
        w.Bytes(p.bytes);
    }
    w.Num<std::uint64_t>(d.advanceBackupMap);
    w.Num<std::uint64_t>(d.advance.size());
    for (const ProducedDrive::AdvanceEntry& e : d.advance) {
        for (BYTE b : {e.mode, e.ch, e.ce, e.type}) w.Num(b);
        w.Bytes(e.plain);
    }
    // The NAND as its copies are made: the stored pages and every block's
    // erase count and grown-bad state, die by die.
    const pindrel::Geometry& g = d.nand->GetGeometry();
    const DWORD raw = g.RawPageBytes();
    ForEachDie(g, [&](const pindrel::DieAddr& die) {
        // Dies the model does not have leave no trace in the file, not even a zero page count.
        // Loading skips the same dies by the same test.
        if (!d.nand->ValidDie(die)) return;
        // The pages are gathered first because their count has to stand ahead of them in the file.
        std::vector<std::pair<std::pair<DWORD, DWORD>, std::vector<BYTE>>> pages;
        d.nand->ForEachPage(die, [&](DWORD block, DWORD page, const BYTE* bytes) {
            pages.push_back({{block, page}, std::vector<BYTE>(bytes, bytes + raw)});
        });
        w.Num<std::uint64_t>(pages.size());
        for (const auto& [at, bytes] : pages) {
            w.Num(at.first);
            w.Num(at.second);
            w.out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        // Every block gets an entry, 4 bytes of erase count and 1 of bad state, whether or not it
        // has stored pages. No block number or count is needed, as the geometry gives both.
        for (DWORD b = 0; b < g.blocksPerLun; ++b) {
            DWORD erases = 0;
            bool bad = false;
            d.nand->BlockState(die, b, erases, bad);
            w.Num(erases);
            w.Num<BYTE>(bad ? 1 : 0);
        }
    });

    const std::string temp = path + ".part";
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f.write(w.out.data(), static_cast<std::streamsize>(w.out.size()));
        // A failed open or write leaves the stream in a failed state, so this one test covers them
        // as well as the flush. The enclosing scope closes the file before it is renamed.
        if (!f.flush()) {
            why = "cannot write " + temp;
            return false;
        }
    }
    // Readers in other processes see the whole file or none.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        why = "cannot rename " + temp + " to " + path;
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// Returns the drive, or null with the reason in why. A drive comes back only when the whole file
// has been read and the model is complete.
std::unique_ptr<ProducedDrive> LoadProducedDrive(const std::string& path, const std::string& name, std::string& why) {
    // Mapped, not read: the NAND's pages go from the page cache straight
    // into the model, with no copy of a file of some hundred megabytes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "no file " + path;
        return nullptr;
    }
    struct stat st {};
    void* map = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    // Also reached when fstat fails or the file is empty, since map then keeps its first value. A
    // mapping that succeeded stays valid after the descriptor is closed.
    if (map == MAP_FAILED) {
        why = "cannot map " + path;
        return nullptr;
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    // Releases the mapping on every return from here on. It is declared before the reader and the
    // drive, so it is destroyed after them and the reader never outlives the bytes it points into.
    struct Unmap {
        void* at;
        std::size_t size;
        ~Unmap() { ::munmap(at, size); }
    } unmap{map, size};
    const char* in = static_cast<const char*>(map);
    auto fail = [&](const std::string& what) {
        why = path + ": " + what;
        return nullptr;
    };
    if (size < sizeof kMagic || std::memcmp(in, kMagic, sizeof kMagic) != 0)
        return fail("not a produced drive of this version");
    Reader r(in + sizeof kMagic, size - sizeof kMagic);
    auto d = std::make_unique<ProducedDrive>();
    std::string stored;
    // The name is checked before anything else is read, so a file saved for another drive is
    // turned down under its own name.
    if (!r.Str(stored) || stored != name) return fail("holds another drive (" + stored + ")");
    d->drive = ExampleDriveByName(name);
    bool ok = r.Num(d->seed) && r.Num(d->tabSectors) && r.Num(d->blocksPerLun) && GeometryIO(r, d->geometry) &&
              GetSetup(r, d->setup) && r.Str(d->runningCode);
    // Once ok is false no further read is made; the failure is reported at the next check, whose
    // message names that stage and not the exact field.
    for (auto* b : {&d->g3Udp, &d->g0Udp, &d->index, &d->superIndex, &d->flyCode[0], &d->flyCode[1]})
        ok = ok && r.Bytes(*b);
    for (int i = 0; i < 2; ++i) ok = ok && r.Num(d->flyCodeRam[i]) && r.Num(d->flyCodeCore[i]);
    ok = ok && r.Num(d->bootTabDmaLen);
    for (auto& items : d->codeItems) {
        std::size_t n = 0;
        if (!ok || !r.Count(n, 8)) return fail("damaged code items");
        items.resize(n);
        for (auto& item : items) ok = ok && r.Bytes(item);
    }
    std::size_t pieces = 0;
    if (!ok || !r.Count(pieces, 8)) return fail("damaged images");
    d->pieces.resize(pieces);
    for (WrittenPiece& p : d->pieces)
        if (!PieceIO(r, p) || !r.Bytes(p.bytes)) return fail("damaged piece");
    std::uint64_t backupMap = 0;
    std::size_t advance = 0;
    // The least an advance entry takes is 12 bytes: four single-byte fields and the 8-byte length
    // of its plain data.
    if (!r.Num(backupMap) || !r.Count(advance, 12)) return fail("damaged advance data");
    d->advanceBackupMap = static_cast<std::size_t>(backupMap);
    d->advance.resize(advance);
    for (ProducedDrive::AdvanceEntry& e : d->advance)
        if (!r.Num(e.mode) || !r.Num(e.ch) || !r.Num(e.ce) || !r.Num(e.type) || !r.Bytes(e.plain))
            return fail("damaged advance entry");

    std::string modelWhy;
    // The model gets its geometry, parameters and defects from the stored setup; the pages and
    // block states that follow in the file are laid over it.
    std::shared_ptr<pindrel::CNandModel> nand = pindrel::BuildModel(d->setup, &modelWhy);
    if (!nand) return fail("NAND model: " + modelWhy);
    const pindrel::Geometry& g = nand->GetGeometry();
    const DWORD raw = g.RawPageBytes();
    bool nandOk = true;
    ForEachDie(g, [&](const pindrel::DieAddr& die) {
        // A return leaves only this die's turn, so nandOk makes the remaining dies pass without
        // reading on from a wrong position.
        if (!nandOk || !nand->ValidDie(die)) return;
        std::size_t n = 0;
        // Each stored page takes two 4-byte numbers, block and page, plus the raw page bytes.
        if (!r.Count(n, 8 + raw)) {
            nandOk = false;
            return;
        }
        for (std::size_t i = 0; i < n && nandOk; ++i) {
            DWORD block = 0, at = 0;
            nandOk = r.Num(block) && r.Num(at);
            const BYTE* page = nandOk ? r.Take(raw) : nullptr;
            nandOk = page != nullptr && nand->RestorePage({die.channel, die.ce, die.lun, block, at}, page);
        }
        for (DWORD b = 0; b < g.blocksPerLun && nandOk; ++b) {
            DWORD erases = 0;
            BYTE bad = 0;
            nandOk = r.Num(erases) && r.Num(bad);
            nand->RestoreBlockState(die, b, erases, bad != 0);
        }
    });
    // Bytes left over mean that the file and this reader disagree on the layout, even if every
    // single read succeeded, so such a file is refused too.
    if (!nandOk || !r.AtEnd()) return fail("damaged NAND");
    d->nand = std::move(nand);
    return d;
}

}  // namespace testsupport
