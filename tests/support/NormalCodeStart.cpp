/*
 * Rebuilds the images from the simulated NAND, then hands them to the drive model and jumps to the
 * normal code. Fly-code images are put together by byte offset, while tables are put together by
 * piece number with their user data left out. Each read goes through the piece records for its
 * address and through the drive's NAND for its bytes. A step that fails sets why and ends the
 * chain, so the jump comes only after all four images were read.
 */
#include "tests/support/NormalCodeStart.h"

#include <algorithm>
#include <map>

#include "OfficialAlg/TabFormat.h"
#include "deviceio/BasicCMD.h"
#include "deviceio/TarqJumpBlock.h"
#include "deviceio/sim/TarqSimDrive.h"

namespace testsupport {

namespace {

// The stored page of a piece: data then spare.
bool ReadPage(TarqSim::TarqSimDrive& drive, const WrittenPiece& p, std::vector<BYTE>& data,
              std::vector<BYTE>& spare, std::string& why) {
    const TarqSim::NandGeometry g = drive.Nand().Geometry();
    // Both buffers take the full page size, so callers can index the data by a piece's column.
    data.assign(g.pageBytes, 0);
    spare.assign(g.spareBytes, 0);
    TarqSim::NandAddress at;
    at.channel = p.ch;
    at.ce = p.ce;
    at.lun = p.lun;
    at.block = p.block;
    at.page = p.page;
    if (drive.Nand().Read(at, data.data(), spare.data()) != TarqSim::NandResult::Ok) {
        why = "page " + std::to_string(p.page) + " of block " + std::to_string(p.block) + " does not read";
        return false;
    }
    return true;
}

// A fly-code image's first n bytes from its code pages (the first copy that
// carries each offset).
bool ReadFlyImage(const ProducedDrive& d, TarqSim::TarqSimDrive& drive, int image, std::size_t n,
                  std::vector<BYTE>& out, std::string& why) {
    out.assign(n, 0);
    std::vector<bool> have(n, false);
    std::vector<BYTE> data, spare;
    for (const WrittenPiece& p : d.pieces) {
        // A piece whose first byte is already filled is a further copy, so its page is not read.
        if (p.flyImage != image || p.imageOffset >= n || have[p.imageOffset]) continue;
        if (!ReadPage(drive, p, data, spare, why)) return false;
        // The copy ends at the piece, the requested length or the page, whichever comes first:
        // with n 5000, a 4096-byte piece at offset 4096 gives at most 904 bytes.
        const std::size_t take = std::min<std::size_t>({p.bytes.size(), n - p.imageOffset, data.size() - p.column});
        std::copy_n(data.begin() + p.column, take, out.begin() + p.imageOffset);
        std::fill_n(have.begin() + p.imageOffset, take, true);
    }
    // A single byte that no piece covered fails the read, so zeros from the initial fill never
    // pass as stored code.
    if (std::find(have.begin(), have.end(), false) != have.end()) {
        why = "fly-code image " + std::to_string(image) + " is not stored whole";
        return false;
    }
    return true;
}

// A table's clusters from the first map that holds the kind, in piece order;
// the user data behind each cluster stays in the spare.
bool ReadTable(const ProducedDrive& d, TarqSim::TarqSimDrive& drive, DWORD kind, std::size_t n,
               std::vector<BYTE>& out, std::string& why) {
    out.clear();
    std::vector<const WrittenPiece*> pieces = d.Pieces(kind);
    if (pieces.empty()) {
        why = "no table of kind " + std::to_string(kind);
        return false;
    }
    const std::size_t map = pieces.front()->mapIndex;
    // Pieces of the same kind in other maps would be appended as a second table, so only the first
    // map's stay.
    std::erase_if(pieces, [&](const WrittenPiece* p) { return p->mapIndex != map; });
    // The clusters are simply appended, so the pieces must be in number order.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const WrittenPiece* a, const WrittenPiece* b) { return a->pieceNo < b->pieceNo; });
    std::vector<BYTE> data, spare;
    for (const WrittenPiece* p : pieces) {
        if (!ReadPage(drive, *p, data, spare, why)) return false;
        // A piece shorter than one cluster (the super index) lies in the
        // page as it is.
        if (p->clusterBytes == 0 || p->bytes.size() < p->clusterBytes + p->userLen) {
            out.insert(out.end(), data.begin() + p->column, data.begin() + p->column + p->bytes.size());
            continue;
        }
        // A piece's length counts user data, but the page's data area holds clusters back to back:
        // 8224 bytes with 2048-byte clusters and 8 user bytes are 4 clusters, read at 0, 2048,
        // 4096 and 6144.
        const std::size_t clusters = p->bytes.size() / (p->clusterBytes + p->userLen);
        for (std::size_t i = 0; i < clusters && (i + 1) * p->clusterBytes <= data.size(); ++i)
            out.insert(out.end(), data.begin() + i * p->clusterBytes, data.begin() + (i + 1) * p->clusterBytes);
    }
    if (out.size() < n) {
        why = "table of kind " + std::to_string(kind) + " holds " + std::to_string(out.size()) + " bytes";
        return false;
    }
    // Whatever the last pages hold beyond the table's length is cut off.
    out.resize(n);
    return true;
}

}  // namespace

bool ReadNormalCodeImages(const ProducedDrive& d, TarqSim::TarqSimDrive& drive, NormalCodeImages& out,
                          std::string& why) {
    // The first failure stops the chain and leaves its reason in why; images read before it stay
    // in out.
    return ReadFlyImage(d, drive, 0, d.g3Udp.size(), out.udp, why) &&
           ReadFlyImage(d, drive, 1, d.g0Udp.size(), out.g0Udp, why) &&
           ReadTable(d, drive, TAB_KIND_INDEX, d.index.size(), out.index, why) &&
           ReadTable(d, drive, TAB_KIND_SUPER_INDEX, d.superIndex.size(), out.superIndex, why);
}

bool StartProducedNormalCode(const ProducedDrive& d, TarqSim::TarqSimDrive& drive, CBasicCMD* cmd,
                             std::string& why) {
    NormalCodeImages images;
    if (!ReadNormalCodeImages(d, drive, images, why)) return false;
    TarqSim::TarqSimDrive::CodeImages ram;
    ram.udp = std::move(images.udp);
    ram.g0Udp = std::move(images.g0Udp);
    ram.index = std::move(images.index);
    ram.indexAddr = kNormalCodeIndexRam;
    ram.superIndex = std::move(images.superIndex);
    ram.superIndexAddr = kNormalCodeSuperIndexRam;
    // The model must have the images before the jump starts the code. A null cmd is found only
    // afterwards, so that failure leaves them set.
    drive.SetCodeImages(std::move(ram));
    if (cmd == nullptr) {
        why = "no command set";
        return false;
    }
    auto header = TarqJump::RamHeader(0, TarqJump::kRamSector);
    auto block = TarqJump::Build(0, TarqJump::kModeNormal);
    if (cmd->WriteBufferEx(header.data(), block.data(), TarqJump::kBlockSize) == 0) {
        why = "the jump was refused";
        return false;
    }
    // An accepted write alone does not count as a start; the drive must also report the expected
    // code name.
    if (drive.RunningCode() != TarqJump::kNameCode) {
        why = "the drive runs \"" + drive.RunningCode() + "\"";
        return false;
    }
    return true;
}

}  // namespace testsupport
