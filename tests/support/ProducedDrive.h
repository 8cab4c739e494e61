// Drives as production leaves them, for the tests that read a produced drive
// back (boot search, UDP and index reads, mirror data): one per example drive
// the table build accepts, made on the simulated main controller the way the
// NAND flows make it.
//
// The build runs the flow's steps in order: the NAND boot of the dual code
// (CS_BT_CORE_TYPE 2, so that both cores have a segment for their UDP), the
// table-building driver (Init and BuildAlgTable over the boot's table-block
// maps and a zone block-count record), BuildFlycode (the built UDP images
// into the two fly-code images, their checksums into every boot table), the
// switch to the table-writing code, the table environment with the UDP's
// inputs, the LDPC coder, and WriteAlgTabEntry of the boot maps and the
// algorithm maps together. What was built is kept beside the drive's NAND.
//
// A drive is produced once per process (GetProducedDrive caches it) in a
// tool root of its own; the process-wide configuration objects (settings,
// MCU and extended flash configuration) and the tool root are released when
// it is done. Call it before the test makes its own tool root and
// configuration, for example from SetUpTestSuite. The produced NAND is shared
// and never changed: MakeSimDrive and CopyNand hand out copies, and the
// rewrite functions work on such a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/RamPindrel/ModelSetup.h"
#include "outside/RamPindrel/NandModel.h"
#include "platform/wintypes.h"
#include "tests/support/ExampleDrives.h"

namespace TarqSim {
class TarqSimDrive;
}

namespace testsupport {

// One table request as the table writer put it on the drive.
struct WrittenPiece {
    std::size_t mapIndex = 0;  // position of its table map in the list written
    DWORD kind = 0;            // 0 boot index, 1 boot table, 2-9 code pages, 11 and above algorithm tables
    BYTE ch = 0, ce = 0, lun = 0, plane = 0;  // the die the request names (as the NAND model's address)
    DWORD block = 0;
    DWORD page = 0;            // page in block
    DWORD column = 0;          // byte offset in the page
    DWORD bootNo = 0;
    WORD pieceCnt = 0;
    WORD pieceNo = 0;
    // A page of table clusters: bytes per cluster and user-data bytes behind
    // each in the request (the page holds the clusters in its data area and
    // their user data, in cluster order, in its spare). 0: the bytes lie in
    // the page as they are, from the column on.
    DWORD clusterBytes = 0;
    DWORD userLen = 0;
    // A code page of one of the two fly-code images: 0 the image that holds
    // the UDP, 1 the one that holds the G0 UDP, -1 another; imageOffset is the
    // image byte the page starts with.
    int flyImage = -1;
    DWORD imageOffset = 0;
    std::vector<BYTE> bytes;   // the request's bytes as written

    pindrel::PageAddr At() const { return {ch, ce, lun, block, page}; }
};

struct ProducedDrive {
    ExampleDrive drive;
    std::uint64_t seed = 0;   // of the drive's defects
    BYTE tabSectors = 0;      // sectors of a table cluster: 2 or 4
    WORD blocksPerLun = 0;    // blocks the build used of every LUN
    pindrel::Geometry geometry;
    pindrel::ModelSetup setup;  // the model's geometry and defects (no bad columns)
    std::string runningCode;    // the code the drive runs when produced

    // The images the build made.
    std::vector<BYTE> g3Udp;       // OriginalUDP.ram (8296 bytes, checksum valid)
    std::vector<BYTE> g0Udp;       // G0OriginalUDP.ram (1024 bytes)
    std::vector<BYTE> index;       // OriginalIndex.bin
    std::vector<BYTE> superIndex;  // OriginalSuperIndex.bin
    // The two fly-code images as written: UDP and G0 UDP at their starts.
    std::vector<BYTE> flyCode[2];
    DWORD flyCodeRam[2] = {};      // RAM address of each image's segment
    DWORD flyCodeCore[2] = {};     // 0 the G3 core's checksum word, 1 the G0 core's
    WORD bootTabDmaLen = 0;        // the boot tables' DMA length (their byte 78)
    // The items of the boot's code, per core (0 G3, 1 G0) in item order, as
    // written: what each boot table's checksum words cover.
    std::vector<std::vector<BYTE>> codeItems[2];

    // Every request written, map by map in map order (the boot maps first,
    // the advance data last).
    std::vector<WrittenPiece> pieces;

    // The advance data the build wrote, as the flow's main and backup
    // managers write it (each an SLC and a TLC unit per channel/CE): per
    // record mode (0 SLC, 1 TLC), channel and CE the plain content of every
    // entry type the units store; type 166 is the SLC unit's advance record.
    struct AdvanceEntry {
        BYTE mode = 0, ch = 0, ce = 0, type = 0;
        std::vector<BYTE> plain;
    };
    std::vector<AdvanceEntry> advance;
    // The pieces of the backup manager's units start at this map.
    std::size_t advanceBackupMap = 0;

    // The pieces of one table kind, in written order.
    std::vector<const WrittenPiece*> Pieces(DWORD kind) const;
    // The stored bytes of the table pages of a kind (the wear tables: 12 and 16).
    std::vector<const WrittenPiece*> TablePages(DWORD kind) const { return Pieces(kind); }

    // A copy of the produced NAND, and a simulated drive on such a copy (its
    // serial that of the port, running the table-writing code).
    std::shared_ptr<pindrel::CNandModel> CopyNand() const;
    std::shared_ptr<TarqSim::TarqSimDrive> MakeSimDrive(BYTE port = 2) const;

    std::shared_ptr<pindrel::CNandModel> nand;  // the produced state; read only
};

// Names of the example drives produced for the tests, in ExampleDrives order:
// B17A with 1 KB table clusters, the others with 2 KB clusters; B27A and the
// N18A drive with an absent channel with a bind map.
std::vector<std::string> ProducibleDriveNames();

// The produced drive of that example drive, built on first use; a failed
// test (and null) when it cannot be produced.
const ProducedDrive* GetProducedDrive(const std::string& name);

// ---- Rewriting what a produced drive stores (on a copy of its NAND) ------

// Reseal::Yes puts the checks that cover the changed bytes right again, so
// that only the change itself is wrong; Reseal::No leaves them as written.
enum class Reseal { No, Yes };

// Replaces bytes of one stored page (raw: data then spare) from offset on.
// False when the page is not programmed or the bytes pass its end.
bool RewriteStoredBytes(pindrel::CNandModel& nand, const pindrel::PageAddr& at, DWORD offset,
                        const std::vector<BYTE>& bytes);

// The 32-byte boot index from offset on, in every slot of every boot-index
// page. Resealed: byte 31, the XOR of bytes 0-30.
bool RewriteBootIndex(const ProducedDrive& d, pindrel::CNandModel& nand, DWORD offset, const std::vector<BYTE>& bytes,
                      Reseal reseal);

// Bytes of every boot table (all copies, all boot points) from offset on.
// Resealed: byte 0, the XOR of the table's other bytes.
bool RewriteBootTable(const ProducedDrive& d, pindrel::CNandModel& nand, DWORD offset, const std::vector<BYTE>& bytes,
                      Reseal reseal);

// Bytes of a fly-code image (0 or 1) from offset on, in every code page of
// every copy that carries them. Resealed: for image 0 a change inside the
// UDP also its checksum; the image's checksum word and byte 0 of every boot
// table.
bool RewriteFlyCode(const ProducedDrive& d, pindrel::CNandModel& nand, int image, DWORD offset,
                    const std::vector<BYTE>& bytes, Reseal reseal);

}  // namespace testsupport
