/*
 * Answers the mirror-data reads from the simulated dies: a byte range of one raw page, a raw page
 * in successive pieces, and a split read that gathers units with their user data, status words and
 * failed list. The reads take geometry and address maps from the environment through Envir() and
 * Locate(), then go to the NAND, the first two by way of ReadRawFrom(). Between calls, run_
 * remembers how far a raw run has got, and uncorrectable_ holds the injected faults UnitStatus()
 * looks up.
 */
#include "deviceio/sim/fw/MirrorReadHandler.h"

#include <algorithm>
#include <cstring>

#include "common/LeBytes.h"
#include "deviceio/TarqEnvirSections.h"

namespace TarqSim::fw {

namespace mf = TarqMirrorForm;

namespace {

// Parameter byte of block byte n.
constexpr std::size_t P(std::size_t blockByte) { return blockByte - 1; }

// The command set's page-with-spare read: unit count, data bytes, entries.
constexpr std::size_t kSplitUnits = 0;
constexpr std::size_t kSplitSectors = 1;
constexpr std::size_t kSplitDataBytes = 2;  // 16 bits
constexpr std::size_t kSplitEntries = 8;
constexpr std::size_t kSplitEntrySize = 8;
// 436 bytes remain after the header, so 54 whole entries fit; the bound keeps ReadSplit's entry
// reads inside those 444 parameter bytes.
constexpr DWORD kSplitMaxUnits = (444 - kSplitEntries) / kSplitEntrySize;
// Entry fields.
constexpr std::size_t kEntryMode = 0;
constexpr std::size_t kEntryCh = 1;
constexpr std::size_t kEntryDie = 2;
constexpr std::size_t kEntryUnit = 3;
constexpr std::size_t kEntryRow = 4;  // 32 bits
constexpr BYTE kModeNormal = 1;

bool AllBytes(const BYTE* p, DWORD n, BYTE v) {
    return std::all_of(p, p + n, [v](BYTE b) { return b == v; });
}

// Copies src[from, from + n) to out[at..] as far as out's room goes.
void Put(BYTE* out, DWORD room, DWORD at, const BYTE* src, DWORD n) {
    // Testing at < room first keeps the unsigned room - at from wrapping. A reply shorter than the
    // layout is cut silently.
    if (n != 0 && at < room) std::memcpy(out + at, src, std::min(n, room - at));
}

}  // namespace

// A section that is too short counts as none, so callers pass its bytes on without a length check
// of their own.
const std::vector<BYTE>* CMirrorReadHandler::Envir() const {
    const std::vector<BYTE>* envir = envir_.Find(TarqEnvir::kTableEnvirType);
    return envir != nullptr && envir->size() >= mf::Envir::FDL_SIZE ? envir : nullptr;
}

bool CMirrorReadHandler::IsSplitRead(const BYTE* p) const {
    const std::vector<BYTE>* envir = Envir();
    const DWORD units = p[kSplitUnits];
    if (!envir || units == 0 || units > kSplitMaxUnits) return false;
    // The first entry's mode picks the unit set for the whole read; later entries' modes are not
    // looked at.
    const mf::UnitGeometry set = mf::GeometryOf(envir->data(), p[kSplitEntries + kEntryMode] != kModeNormal);
    // With 4 units of D = 4096 and L = 16, the data field must be 16384 and the sector count 33,
    // as 16448 bytes round up to 33 sectors. A product above 65535 cannot match the 16-bit field.
    return set.dataBytes != 0 && LeLoad16(p, kSplitDataBytes) == units * set.dataBytes &&
           p[kSplitSectors] == (units * (set.dataBytes + set.userBytes) + 511) / 512;
}

bool CMirrorReadHandler::Locate(BYTE logCh, BYTE logDie, DWORD row, NandAddress& at) const {
    // Without an environment the table firmware's rows are physical; mirror
    // reads are logical only.
    return Envir() != nullptr && table_.RowAddress(logCh, logDie, row, at);
}

bool CMirrorReadHandler::ReadRawFrom(const NandAddress& at, DWORD offset, BYTE* data, DWORD len, bool decoded) {
    const NandGeometry g = nand_.Geometry();
    const DWORD raw = g.pageBytes + g.spareBytes;
    // An offset equal to raw passes and yields only 0xFF; anything larger would wrap raw - offset
    // below.
    if (offset > raw) return false;
    std::vector<BYTE> page(raw);
    if (!ReadRawPage(nand_, at, page.data(), raw, decoded)) return false;
    std::memset(data, 0xFF, len);
    std::memcpy(data, page.data() + offset, std::min(len, raw - offset));
    return true;
}

bool CMirrorReadHandler::ReadAtColumn(const BYTE* p, BYTE* data, DWORD len) {
    NandAddress at;
    if (!Locate(p[P(mf::Param::LOG_CH)], p[P(mf::Param::LOG_DIE)], LeLoad32(p, P(mf::Param::ROW)), at)) return false;
    // The form's ECC switch: an ECC-mode code that is not turned off.
    const bool ecc = p[P(mf::Param::ECC_OFF)] == 0 && p[P(mf::Param::ECC_CODE)] != 0;
    return ReadRawFrom(at, LeLoad16(p, P(mf::Param::COLUMN)), data, len, ecc);
}

bool CMirrorReadHandler::ReadRawPiece(const BYTE* p, BYTE* data, DWORD len) {
    const std::vector<BYTE>* envir = Envir();
    NandAddress at;
    if (!envir || !Locate(p[P(mf::Raw::LOG_CH)], p[P(mf::Raw::LOG_DIE)], LeLoad32(p, P(mf::Raw::ROW)), at)) {
        // A piece that cannot be located ends the run, so a repeat of the block starts at the
        // column again.
        run_.active = false;
        return false;
    }
    const DWORD total = LeLoad32(p, P(mf::Raw::DATA_LEN));
    const DWORD unit = mf::RawUnitSizeOf(envir->data());
    // Without a raw-unit size in the environment, the transfer length serves as the step.
    const DWORD piece = unit != 0 ? unit : len;
    // All 24 kept parameter bytes must match for a block to continue the run; a change in any of
    // them starts a new one.
    if (!run_.active || std::memcmp(run_.params.data(), p, run_.params.size()) != 0) {
        run_.active = true;
        std::memcpy(run_.params.data(), p, run_.params.size());
        run_.done = 0;
    }
    // The start is taken before done advances. With column 0, unit 4096 and data length 10000, the
    // pieces start at 0, 4096 and 8192; the third brings done to 12288 and closes the run.
    const DWORD from = LeLoad16(p, P(mf::Raw::COLUMN)) + run_.done;
    run_.done += piece;
    if (run_.done >= total) run_.active = false;
    if (!ReadRawFrom(at, from, data, len, false)) {
        run_.active = false;
        return false;
    }
    return true;
}

WORD CMirrorReadHandler::UnitStatus(const NandAddress& at, DWORD unit, bool failed, const BYTE* unitData,
                                    DWORD dataBytes) const {
    // Failure is tested before the fill patterns, so a failed unit that happens to be all 0xFF
    // still reports uncorrectable.
    if (failed || uncorrectable_.count({at.channel, at.ce, at.lun, at.block, at.page, unit}) != 0)
        return mf::kEccUncorrectable;
    if (AllBytes(unitData, dataBytes, 0xFF)) return mf::kEccAllOne;
    if (AllBytes(unitData, dataBytes, 0x00)) return mf::kEccAllZero;
    return mf::kEccClean;
}

bool CMirrorReadHandler::ReadSplit(const BYTE* p, BYTE* data, DWORD len) {
    const std::vector<BYTE>* envir = Envir();
    if (!envir || !IsSplitRead(p)) return false;
    const DWORD units = p[kSplitUnits];
    const bool multiPlane = p[kSplitEntries + kEntryMode] != kModeNormal;
    const mf::UnitGeometry set = mf::GeometryOf(envir->data(), multiPlane);
    const DWORD d = set.dataBytes, l = set.userBytes, w = set.eccWords;
    if (w != mf::SplitStatusWordsOf(multiPlane)) return false;

    const NandGeometry g = nand_.Geometry();
    std::vector<BYTE> page(g.pageBytes + g.spareBytes);
    // Offsets of the reply's parts. For 4 units with D = 4096, L = 16 and W = 1, user data starts
    // at 16384, status words at 16448 and the failed list at 16456.
    const DWORD userAt = units * d;
    const DWORD statusAt = userAt + units * l;
    const DWORD listAt = statusAt + units * w * 2;
    std::vector<WORD> failedUnits;
    UncorrectedFrames uncorrected;
    // Reply bytes that no Put reaches, such as the list's first word and the gaps between its
    // entries, stay 0.
    std::memset(data, 0, len);
    // The units of a read normally share one page: it is read once.
    bool haveLast = false;
    NandAddress last;
    // Lives outside the loop together with page and uncorrected, because units that skip the read
    // are judged by the outcome of the page read before them.
    NandResult res = NandResult::Ok;
    for (DWORD i = 0; i < units; ++i) {
        const BYTE* e = p + kSplitEntries + i * kSplitEntrySize;
        const DWORD unit = e[kEntryUnit];
        NandAddress at;
        if (!Locate(e[kEntryCh], e[kEntryDie], LeLoad32(e, kEntryRow), at)) return false;
        if ((unit + 1) * d > g.pageBytes) return false;
        const bool samePage = haveLast && at.channel == last.channel && at.ce == last.ce && at.lun == last.lun &&
                              at.block == last.block && at.page == last.page;
        if (!samePage) {
            // Through the controller's ECC, as the status words report it:
            // what it corrects reads back as written.
            res = nand_.ReadChecked(at, page.data(), page.data() + g.pageBytes, uncorrected);
            // Failed goes on, so that the status words can carry it; any other error ends the
            // whole read, with data perhaps partly filled.
            if (res != NandResult::Ok && res != NandResult::Failed) return false;
            last = at;
            haveLast = true;
        }
        const BYTE* unitData = page.data() + unit * d;
        Put(data, len, i * d, unitData, d);
        std::vector<BYTE> user(l, 0xFF);
        const DWORD spareFrom = unit * l;
        if (l != 0 && spareFrom < g.spareBytes)
            std::memcpy(user.data(), page.data() + g.pageBytes + spareFrom, std::min(l, g.spareBytes - spareFrom));
        Put(data, len, userAt + i * l, user.data(), l);
        // Spare offsets in uncorrected count from the start of the page, hence the added
        // pageBytes. A Failed result marks every unit of the page, while this marks only the units
        // whose own bytes are touched.
        const bool beyondEcc =
            uncorrected.Touch(unit * d, d) || (l != 0 && uncorrected.Touch(g.pageBytes + unit * l, l));
        const WORD status = UnitStatus(at, unit, res == NandResult::Failed || beyondEcc, unitData, d);
        for (DWORD k = 0; k < w; ++k) {
            BYTE word[2];
            LeStore16(word, 0, status);
            Put(data, len, statusAt + (i * w + k) * 2, word, 2);
        }
        // The list takes i, the unit's place in the request, not its number on the page.
        if (status == mf::kEccUncorrectable) failedUnits.push_back(static_cast<WORD>(i));
    }
    BYTE word[2];
    LeStore16(word, 0, static_cast<WORD>(failedUnits.size()));
    // If entries 1 and 3 failed, the count 2 lands at listAt + 2, then 1 at listAt + 4 and 3 at
    // listAt + 8.
    Put(data, len, listAt + 2, word, 2);
    for (std::size_t k = 0; k < failedUnits.size(); ++k) {
        LeStore16(word, 0, failedUnits[k]);
        Put(data, len, listAt + 4 + 4 * static_cast<DWORD>(k), word, 2);
    }
    return true;
}

void CMirrorReadHandler::KeepList(BYTE group, const BYTE* p, const BYTE* data, DWORD len) {
    MultiPlaneList list;
    list.group = group;
    std::memcpy(list.params.data(), p, list.params.size());
    list.bytes.assign(data, data + len);
    lists_.push_back(std::move(list));
}

void CMirrorReadHandler::InjectUncorrectable(const NandAddress& at, DWORD unit) {
    // Keyed by physical address, the same six fields UnitStatus() looks up; injecting a unit twice
    // changes nothing.
    uncorrectable_.insert({at.channel, at.ce, at.lun, at.block, at.page, unit});
}

}  // namespace TarqSim::fw
