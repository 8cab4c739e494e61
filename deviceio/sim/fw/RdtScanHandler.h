// The simulated RDT-scan firmware: its information area (one 1688-byte
// information block per channel and CE), the pages its own NAND scan writes,
// and the host's requests that read them back (TarqRdtForm.h gives every
// layout).
//
// Rules this firmware model follows ("p[n]" is byte n of the request
// header's parameter area):
//   - 0x56 read form (sub-code 1; channel p[0], CE p[1]), once an
//     information area was seeded (before, the group keeps its plain store):
//     the information block held for (channel, CE), only while "RDT_SCAN"
//     runs (otherwise the request fails); all 0xFF for a pair that holds
//     none.
//   - 0x56 write form (sub-code 0; channel p[0], CE p[1], row p[4..7]),
//     only while "RDT_SCAN" runs: the record (both tags at 0 and 4, else
//     refused) becomes the one held for (channel, CE) and is programmed at
//     the row (LUN 0 of that CE). A page already holding other bytes refuses
//     the command; the same record again leaves the page as it is. The read
//     form returns it until a simulated scan rewrites it.
//   - RDT page reads (group 0x50, the scan-block shape: data length p[12..15]
//     equal to the transfer) while "RDT_SCAN" runs and no flash-parameter
//     section (0x102) was received (with one, the scan handler serves scan
//     blocks): row p[0..3], channel
//     p[8], CE p[9], LUN p[10]; the seed p[18..19] must be
//     TarqScrambler::ScanSeed of the row's low 16 bits and the LUN field the
//     row's (row / (address step x 2^k)); the page is found by row alone (the
//     block field is not used). The answer is the page's first data bytes.
//   - A simulated RDT scan, on request (Run), over every (channel, CE) that
//     holds an information block, by its parameter block (at 228): SLC loops
//     (16) then TLC loops (18), every block of every LUN per loop: erase
//     (group 1: status 0xE0, 0xE1 when the NAND fails it), program the first
//     and last page with a pattern seeded by the row (group 2: 0xE0 / 0xE1;
//     0xE3 when the parameter block's cache-program byte (79) is set, the
//     cache's previous-page bit with the page's own; 0xEF when the erase
//     failed), read both back (group 3: the larger count
//     of differing bits; 0xF1 above the ECC limit or when the NAND cannot
//     read; 0xEF when not programmed), then erase again (the scan leaves
//     blocks erased). Blocks the bad-block map marks read 0xEF everywhere and
//     are not touched; so are the firmware's own two blocks.
//   - Map pages: those the information block names (map page count at 216,
//     rows at 176), read from the NAND through the ECC; else its own, made from the factory
//     marks the NAND shows before the scan. Either map is written first into
//     the block at 220 after the erase (the host's pages may lie in the
//     firmware's blocks) and the record names those pages.
//   - The firmware's blocks: the two at 220 and 312 (LUN 0); when both are 0
//     it takes the last two good blocks of LUN 0. Into free pages of the block at
//     220: its own map pages, then the final SLC and TLC status pages (the
//     worst value of every loop); of the block at 312: SLC loops 0-2, TLC
//     loops 0-3 (three groups each), the summary page, then the POOL pages
//     (SLC groups 1-3, TLC groups 1-3), whose value is the loop number
//     (1-based) in which the block first failed that group, 0 otherwise.
//   - Then every field the host reads: page-location records, summary row,
//     temperature, scan seconds (from the NAND operations' nominal times),
//     its own version at 316 (kRdtScanFirmwareVersion), in its parameter
//     block the flash clock (52) and the retry switch (70) when the test
//     started from the code's image (RunPrepared), a settable version
//     at 340, end marker 0x5A5A050A and loops done at 386 when the
//     scan stopped early, VDT count at 387, the map's bad blocks of the CE
//     (all its LUNs) at 380; the summary text (summary 196)
//     is settable.
//   - The debug log: the block at 220 also holds, at page 200, a page of
//     9936 bytes (TarqRdtForm::DebugLog): "DEBUGLOG", the CE's channel, its
//     CE, the code of its first failure and the loop it happened in, the
//     rest 0; byte 384 names the block. Read whole by the 20-sector page read of the debug
//     log (data length 9936), served like the RDT page reads. A block with
//     200 pages or fewer carries no debug log (384 stays 0xFFFF).
//   - RAM 0x453A80, while "RDT_SCAN" runs: the information blocks of
//     channels 0-3 and CEs 0-3, block (ch, ce) at ch x 6752 + ce x 1688; a
//     pair without one reads 0 there. Other RAM bytes are the drive's own.
//   - 0x75/0 (the host wrote the RDT-scan UDP image to RAM 0x460000
//     first), only while "RDT_SCAN" runs: per CE the image's presence map
//     (byte 8264 + ch x 4 + ce) names, channels and CEs 0-3, the plane group
//     of the block its per-LUN section names for LUN 0 (u16 at 9238 +
//     2 x (ch x 64 + ce x 4), read as 0 when the section's switch byte 9234
//     is 0) is checked on LUN 0 twice, area 0 then area 1: every plane's
//     block erased, its first page programmed with the scan's pattern and
//     read back, then erased again. 0x75/1 answers the 1024-byte reply of
//     the last check (all 0 before one): per area and CE a 20-byte slot at
//     (ch x 4 + ce) x 20: the planes' block numbers (u16, planes 0-3), then
//     per plane the erase status, the program status (0xE0 good, 0xE1
//     failed; 0xEF not programmed after a failed erase) and the differing
//     bits of the read (0xF1 above the ECC limit or unreadable; 0xEF not
//     read); planes past the flash's (or past 4) stay 0.
//   - At power-on, a boot whose UDP (RAM 0x45A800) carries the RDT-scan
//     kind tag (0x5A0BA05B at 26660) is the RDT-scan code: it runs its test
//     by itself (RunPrepared) on every CE whose information block the host
//     prepared and no test has run on yet (end marker 0x5A5A050A with 0
//     loops done), at the temperature its parameter block asks for (TEMP_TH,
//     when below 0xFF), by the loops of that block and the map
//     of the host's original-bad-block pages, and as every simulated scan it
//     erases every block but its own two and the map's bad ones: the boot
//     that started it among them.
//   - Block faults come from the NAND model (FailNextErase, FailNextProgram,
//     InjectFlip, wear-out); a scan of a geometry whose status groups need
//     more pages than the record's row slots leaves the CE unscanned.
//
// Not thread-safe: the drive calls it under its own lock.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "deviceio/TarqRamMap.h"
#include "deviceio/TarqRdtForm.h"
#include "deviceio/sim/TarqSimNand.h"

namespace TarqSim::fw {

// The simulated RDT-scan firmware's own version, which it puts at the head of
// the bytes its result header carries (information 316..339, NUL-ended): the
// station shows it as the RDT firmware version of every result it reads.
constexpr char kRdtScanFirmwareVersion[] = "RDTSCAN V1.00";

struct RdtScanSettings {
    BYTE temperature = 45;
    BYTE vdtCount = 0;
    int stopAfterLoop = -1;    // the scan ends after loop k (0-based over SLC then TLC); -1: all loops
    std::string version;       // the 16-byte version text at 340 (kept when empty)
    std::array<BYTE, 32> summaryText{};
    DWORD eccLimit = 0x60;     // differing bits above this read as uncorrectable (0xF1)
    // What the code's parameter image set the test to, which the firmware
    // keeps in each CE's parameter block (the bytes the host leaves to it):
    // the flash interface clock in MHz and whether reads retry. Unset: the
    // block keeps what the host wrote.
    std::optional<WORD> flashClockMhz;
    std::optional<BYTE> scanRetry;
};

// The flash interface clock, in whole MHz, of a clock source code and divider
// (sources 8, 4, 2 and 1 run at 200, 187.5, 166.67 and 125 MHz);
// TarqRdtForm::Param::kFlashClockUnknown for a code it has no source for or
// a divider of 0.
WORD FlashClockMhz(BYTE source, BYTE divider);

class CRdtScanHandler {
  public:
    explicit CRdtScanHandler(INandStore& nand) : nand_(nand) {}

    // The information area.
    void SetInfoBlock(BYTE ch, BYTE ce, const std::vector<BYTE>& block);
    std::vector<BYTE> InfoBlock(BYTE ch, BYTE ce) const;
    bool HasInfo() const { return !info_.empty(); }
    std::map<std::pair<BYTE, BYTE>, std::vector<BYTE>> InfoBlocks() const { return info_; }

    // 0x56 (running: the RDT-scan code runs).
    bool ReadInfo(const BYTE* p, BYTE* data, DWORD len, bool running) const;
    bool WriteInfo(const BYTE* p, const BYTE* data, DWORD len, bool running);
    // A page read of the RDT shape; false when the request is refused.
    bool ReadPage(const BYTE* p, BYTE* data, DWORD len);

    // The scan over every CE that holds an information block.
    void Run(const RdtScanSettings& s);
    // The test the RDT-scan code runs after power-on, over the CEs whose
    // record the host prepared and no test ran on; false when there is none.
    bool RunPrepared(const RdtScanSettings& s);
    // Whether a UDP image (the one the boot loaded) is the RDT-scan code's.
    static bool IsRdtScanUdp(const BYTE* udp, DWORD len);
    // The settings of the test the RDT-scan code starts from its image: the
    // flash clock of its register block and the retry switch of its RDT
    // parameter block (both unset for an image too short to hold them).
    static RdtScanSettings SettingsOfUdp(const BYTE* udp, DWORD len);
    static constexpr DWORD kUdpKindTagAt = TarqRdtForm::ScanUdp::KIND_TAG;
    static constexpr DWORD kUdpKindRdt = TarqRdtForm::ScanUdp::KIND_TAG_RDT;
    DWORD PageReads() const { return pageReads_; }

    // Where the information blocks show in RAM, and how long that area is.
    static constexpr DWORD kInfoRam = TarqRam::RDT_INFO;
    static constexpr DWORD kInfoRamSize = 16 * 1688;
    // Where the host puts the RDT-scan UDP image for the block check.
    static constexpr DWORD kScanUdpRam = 0x460000;
    static constexpr DWORD kScanUdpSize = TarqRdtForm::ScanUdp::SIZE;
    static constexpr BYTE kBlockCheckGroup = 0x75;
    // Lays the information area over out, the RAM read of n bytes at address.
    void OverlayInfoRam(DWORD address, BYTE* out, DWORD n) const;
    // 0x75/0 on the image read from RAM; false for an image shorter than 27256 bytes.
    bool BlockCheck(const BYTE* image, DWORD len, DWORD eccLimit = RdtScanSettings().eccLimit);
    // 0x75/1: the reply of the last check (len bytes, at most 1024 of them).
    void BlockCheckReply(BYTE* data, DWORD len) const;

  private:
    using Ce = std::pair<BYTE, BYTE>;
    void ScanCe(BYTE ch, BYTE ce, std::vector<BYTE>& info, const RdtScanSettings& s);

    INandStore& nand_;
    std::map<Ce, std::vector<BYTE>> info_;
    DWORD pageReads_ = 0;
    std::vector<BYTE> page_;  // a page read for a transfer shorter than the page
    std::array<BYTE, 1024> checkReply_{};
};

}  // namespace TarqSim::fw
