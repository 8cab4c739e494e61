/*
 * Answers scan page and block commands by turning a parameter area into a NAND address and driving
 * the simulated NAND store. Write, Read and Exec go through Address first, which refuses a request
 * whose fields disagree; ReadMulti decodes its own packed entries, with IsMultiRead meant to be
 * asked beforehand. Geometry, ECC and erase flags are looked up in the received sections on each
 * call, so a newly received section takes effect at the next command. The fault maps and erase
 * counts outlive single commands.
 */
#include "deviceio/sim/fw/ScanBlockHandler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/LeBytes.h"
#include "deviceio/TarqEnvirSections.h"
#include "deviceio/TarqScrambler.h"

namespace TarqSim::fw {

namespace {

WORD Get16(const BYTE* p) { return LeLoad16(p, 0); }
DWORD Get32(const BYTE* p) { return LeLoad32(p, 0); }

constexpr DWORD kSector = 512;
constexpr DWORD kMaxMultiAddresses = TarqEnvir::kMultiMaxAddr;
using TarqEnvir::kMultiEntries;
using TarqEnvir::kMultiEntrySize;
using TarqEnvir::kMultiSlots;

// A slot of a multi-address entry: data offset at 4 + k, sector count at 8 + k.
bool SlotUsed(const BYTE* entry, DWORD k) { return entry[4 + k] != 0xFF && entry[8 + k] != 0xFF; }

// n bytes of the raw page from offset on; past the page's spare they read 0xFF.
void CopyPastPage(const std::vector<BYTE>& page, DWORD offset, BYTE* out, DWORD n) {
    std::memset(out, 0xFF, n);
    // An offset at or past the end of the page copies nothing and leaves the whole output 0xFF.
    if (offset < page.size()) std::memcpy(out, page.data() + offset, std::min<std::size_t>(n, page.size() - offset));
}

constexpr WORD kRegCfgType = 0x100;
// Bit 0 of the register section's ECC control word switches the controller's
// ECC on for page reads.
constexpr DWORD kEccCtrlWord = 84;
constexpr WORD kFlashParamType = 0x102;
constexpr WORD kFlashOpType = 0x101;
// The presence map: byte channel x 4 + CE is 1 for a die the station uses.
constexpr WORD kFlashModelType = 0x10B;

}  // namespace

// Fills at and planes as it goes, so both may hold partial values when it returns false; callers
// use them only after true.
bool CScanBlockHandler::Address(const BYTE* p, NandAddress& at, DWORD& planes) const {
    const auto param = envir_.Latest(kFlashParamType);
    if (!param) return false;
    const DWORD r = Get16(param->data() + 8);
    // At least 1, because the plane checks here and in Exec divide by it.
    planes = std::max<DWORD>((*param)[5], 1);
    if (r == 0) return false;
    at.channel = p[8];
    at.ce = p[9];
    at.lun = p[10];
    // The row names the page. The block field is a 16-bit copy of its block:
    // the block itself, or, in the RDT page read, the block of the row's low
    // 16 bits, which is another block once a LUN's rows pass 65535.
    const DWORD row = Get32(p);
    const DWORD lunRows = Get32(param->data() + 16);
    // Multiplied in 64 bits so a large LUN number cannot wrap. With 0 rows per LUN the start is 0
    // and the upper bound is not checked.
    const ULONGLONG lunStart = ULONGLONG{lunRows} * at.lun;
    if (row < lunStart || (lunRows != 0 && row - lunStart >= lunRows)) return false;
    const DWORD inLun = static_cast<DWORD>(row - lunStart);
    at.block = inLun / r;
    at.page = inLun % r;
    const WORD field = Get16(p + 4);
    // With R = 256, row 70000 of LUN 0 is block 273, page 112. The field may be 273, or 17, since
    // the row's low 16 bits are 4464 and 4464 / 256 = 17.
    if (field != static_cast<WORD>(at.block) && field != (row & 0xFFFFu) / r) return false;
    if (Get16(p + 6) != at.page || p[11] != field % planes) return false;
    // The seed follows the row within the LUN, so the same block and page need the same seed in
    // every LUN.
    return Get16(p + 18) == TarqScrambler::ScanSeed(inLun);
}

bool CScanBlockHandler::EccOn() const {
    const std::vector<BYTE>* reg = envir_.Find(kRegCfgType);
    return reg != nullptr && reg->size() >= kEccCtrlWord + 4 && (Get32(reg->data() + kEccCtrlWord) & 1u) != 0;
}

// raw must hold pageBytes + spareBytes, as the spare lands directly behind the data.
NandResult CScanBlockHandler::ReadPage(const NandAddress& at, BYTE* raw) {
    const DWORD pageBytes = nand_.Geometry().pageBytes;
    return EccOn() ? nand_.ReadDecoded(at, raw, raw + pageBytes) : nand_.Read(at, raw, raw + pageBytes);
}

// A short buffer leaves the rest of the page and spare 0xFF, and bytes beyond the spare are
// dropped. With 16384 page bytes, a len of 16640 puts the last 256 bytes in the spare.
bool CScanBlockHandler::Write(const BYTE* p, const BYTE* data, DWORD len) {
    NandAddress at;
    DWORD planes = 1;
    if (!Address(p, at, planes)) return false;
    const NandGeometry g = nand_.Geometry();
    std::vector<BYTE> page(g.pageBytes, 0xFF), spare(g.spareBytes, 0xFF);
    WaitReady(nand_, at.channel, at.ce);
    const DWORD inData = std::min(len, g.pageBytes);
    std::memcpy(page.data(), data, inData);
    if (len > inData) std::memcpy(spare.data(), data + inData, std::min(len - inData, g.spareBytes));
    return nand_.Program(at, page.data(), spare.data()) == NandResult::Ok;
}

bool CScanBlockHandler::Read(const BYTE* p, BYTE* data, DWORD len) {
    NandAddress at;
    DWORD planes = 1;
    if (!Address(p, at, planes)) return false;
    const NandGeometry g = nand_.Geometry();
    std::vector<BYTE> page(g.pageBytes + g.spareBytes);
    WaitReady(nand_, at.channel, at.ce);
    const NandResult res = ReadPage(at, page.data());
    // Applied after the ECC read, so the decoder cannot correct these bits away. The length given
    // is the data area's, which keeps the spare untouched.
    ApplyZeroBits(at, page.data(), g.pageBytes);
    CopyPastPage(page, 0, data, len);
    return res == NandResult::Ok || res == NandResult::Failed;
}

BYTE CScanBlockHandler::EraseOne(BYTE ch, BYTE ce, BYTE lun, DWORD block, bool& hung) {
    // The one-shot fault is used up here, before the wait: the block is neither erased nor
    // counted, and hung stays as it was, so the command itself can still succeed.
    auto held = notReady_.find({ch, ce, lun, block});
    if (held != notReady_.end()) {
        notReady_.erase(held);
        return 0x60;
    }
    if (!WaitReady(nand_, ch, ce)) {
        hung = true;
        return 0x60;
    }
    BYTE s = 0xE0;
    if (nand_.Erase(ch, ce, block, lun) != NandResult::Ok) s |= 1;
    // Counted whatever the NAND answered, so a failed erase (status 0xE1) adds one too.
    ++erases_[{ch, ce, lun, block}];
    return s;
}

bool CScanBlockHandler::Exec(const BYTE* p, BYTE* status, DWORD len) {
    NandAddress at;
    DWORD planes = 1;
    if (!Address(p, at, planes)) return false;
    const auto op = envir_.Latest(kFlashOpType);
    // A missing or short section reads as all flags off, which leaves a plain erase of one block.
    auto flag = [&](std::size_t i) { return op && op->size() > i && (*op)[i] != 0; };
    const bool multiPlane = flag(0), interleave = flag(1), multiChannel = flag(2);
    const NandGeometry g = nand_.Geometry();
    // A multi-plane erase names its plane group's first block.
    if (multiPlane && at.block % planes != 0) return false;
    const DWORD first = at.block;
    const DWORD count = multiPlane ? planes : 1;
    // The ranges are half open. Without the flag they hold just the addressed unit: CE 2 gives 2
    // to 3, one pass.
    const BYTE ceFirst = interleave ? 0 : at.ce, ceEnd = interleave ? g.cesPerChannel : at.ce + 1;
    const BYTE lunFirst = interleave ? 0 : at.lun, lunEnd = interleave ? g.lunsPerCe : at.lun + 1;
    const BYTE chFirst = multiChannel ? 0 : at.channel, chEnd = multiChannel ? g.channels : at.channel + 1;
    // A spread erase reaches only the dies the station's presence map lists
    // (when it sent one): a channel or CE it switched off stays untouched.
    const auto model = envir_.Latest(kFlashModelType);
    auto listed = [&](BYTE ch, BYTE ce) {
        const std::size_t slot = std::size_t{ch} * 4 + ce;
        return !model || (ch < 4 && ce < 4 && slot < model->size() && (*model)[slot] == 1);
    };
    DWORD i = 0;
    bool hung = false;
    for (BYTE ce = ceFirst; ce < ceEnd; ++ce) {
        for (BYTE lun = lunFirst; lun < lunEnd; ++lun) {
            for (BYTE ch = chFirst; ch < chEnd; ++ch) {
                BYTE id[6];
                // A die skipped here takes no status byte, since i does not advance: if channel 0
                // is left out, the first status belongs to channel 1. A plain single-die erase is
                // not filtered by the map or by ReadId.
                if ((interleave || multiChannel) && (!listed(ch, ce) || !nand_.ReadId(ch, ce, id))) continue;
                for (DWORD k = 0; k < count; ++k, ++i) {
                    const BYTE s = EraseOne(ch, ce, lun, first + k, hung);
                    // Only the status is dropped when the buffer is too short; the erase has
                    // already been done.
                    if (i < len) status[i] = s;
                }
            }
        }
    }
    // A die that never came ready leaves the command unfinished: the host
    // sees it fail, whatever the statuses say.
    return !hung;
}

// The count is checked before any entry is touched, which bounds how far into p the loop reads.
bool CScanBlockHandler::IsMultiRead(const BYTE* p, DWORD len) {
    const DWORD count = p[0];
    if (len == 0 || count == 0 || count > kMaxMultiAddresses) return false;
    DWORD sectors = 0;
    for (DWORD i = 0; i < count; ++i) {
        const BYTE* e = p + kMultiEntries + i * kMultiEntrySize;
        for (DWORD k = 0; k < kMultiSlots; ++k)
            if (SlotUsed(e, k)) sectors += e[8 + k];
    }
    // One address with two used slots of 8 sectors each gives 16 sectors, so it matches only a len
    // of 8192.
    return sectors * kSector == len;
}

// Slots are packed into data back to back through pos. A failure part way leaves the earlier
// slots' bytes in data, and the counters at the end change only after a complete transfer.
bool CScanBlockHandler::ReadMulti(const BYTE* p, BYTE* data, DWORD len) {
    const auto param = envir_.Latest(kFlashParamType);
    if (!param) return false;
    const DWORD r = Get16(param->data() + 8);
    if (r == 0) return false;
    const DWORD planes = std::max<DWORD>((*param)[5], 1);
    const NandGeometry g = nand_.Geometry();
    std::vector<BYTE> page(g.pageBytes + g.spareBytes);
    const DWORD count = p[0];
    DWORD pos = 0;
    for (DWORD i = 0; i < count; ++i) {
        const BYTE* e = p + kMultiEntries + i * kMultiEntrySize;
        // Example with R = 256 and 2 planes: 0x12345 has low byte 0x45, so channel 5, CE 0, LUN 0,
        // plane 1. The page address 0x123 is 291, so block 1, page 35, and 1 mod 2 agrees with the
        // plane.
        const DWORD word = Get32(e);
        NandAddress at;
        at.channel = static_cast<BYTE>(word & 7);
        at.ce = static_cast<BYTE>(word >> 3 & 3);
        at.lun = static_cast<BYTE>(word >> 5 & 1);
        at.block = (word >> 8) / r;
        at.page = (word >> 8) % r;
        // The plane field has two bits, so the block's plane is cut to mod 4 before comparing.
        if ((word >> 6 & 3) != at.block % planes % 4) return false;
        WaitReady(nand_, at.channel, at.ce);
        const NandResult res = ReadPage(at, page.data());
        if (res != NandResult::Ok && res != NandResult::Failed) return false;
        ApplyZeroBits(at, page.data(), g.pageBytes);
        for (DWORD k = 0; k < kMultiSlots; ++k) {
            if (!SlotUsed(e, k)) continue;
            const DWORD n = DWORD{e[8 + k]} * kSector;
            // Checked before the copy, so a transfer never writes past len even when IsMultiRead
            // was not asked.
            if (pos + n > len) return false;
            CopyPastPage(page, DWORD{e[4 + k]} * kSector, data + pos, n);
            pos += n;
        }
    }
    ++multiReads_;
    maxMultiAddresses_ = std::max(maxMultiAddresses_, count);
    maxMultiBytes_ = std::max(maxMultiBytes_, len);
    return true;
}

void CScanBlockHandler::ApplyZeroBits(const NandAddress& at, BYTE* data, DWORD len) const {
    if (zeroBits_.empty()) return;
    auto it = zeroBits_.find({at.channel, at.ce, at.lun, at.block, at.page});
    if (it == zeroBits_.end()) return;
    const DWORD bits = std::min(it->second, len * 8);
    std::memset(data, 0, bits / 8);
    // Bits count from bit 0 of each byte: for 10 bits, byte 0 becomes 0 and byte 1 is masked with
    // 0xFC. When the count is capped at len x 8 the remainder is 0, so this never touches
    // data[len].
    if (bits % 8 != 0) data[bits / 8] &= static_cast<BYTE>(0xFF << (bits % 8));
}

void CScanBlockHandler::SetZeroBits(BYTE ch, BYTE ce, BYTE lun, DWORD block, DWORD page, DWORD bits) {
    // A later call for the same page replaces the count, and 0 makes reads show the flash again.
    zeroBits_[{ch, ce, lun, block, page}] = bits;
}

void CScanBlockHandler::NotReadyOnce(BYTE ch, BYTE ce, BYTE lun, DWORD block) {
    // One entry per block: two calls before an erase still cause a single refusal.
    notReady_[{ch, ce, lun, block}] = true;
}

DWORD CScanBlockHandler::EraseCount(BYTE ch, BYTE ce, BYTE lun, DWORD block) const {
    auto it = erases_.find({ch, ce, lun, block});
    return it == erases_.end() ? 0 : it->second;
}

}  // namespace TarqSim::fw
