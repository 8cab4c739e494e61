// A simulated main-controller drive behind the pass-through seam. It answers
// the three SATA transports the device-I/O classes use (SAT ATA PASS-THROUGH
// 12 and 16, plain READ(10)/WRITE(10), and the kernel's ATA command ioctl as
// libata carries it) and speaks the controller's vendor
// protocol: the unlock sequence into vendor mode, request headers written to
// LBA 0x55AA, replies read back from it, and the stores behind them.
//
// What the firmware model does with a request (its own protocol choices, on
// top of the header layout that TarqHeader.h fixes; "p[n]" is byte n of the
// header's parameter area):
//   0x10/FE, 0x10/FB  identification in the reply header (Config; the second
//                     firmware text names the running code once a jump started one)
//   0x90/1            first data byte 0xAA when the drive runs the RDT-scan code
//   0x11, 0x12        RAM and jump blocks (sim/fw/RamJumpHandler.h); every
//                     jump's parameter p[0..7] and data are also kept (Jumps);
//                     a jump that starts "CODE" loads the code images the drive
//                     boots (SetCodeImages): the UDP at RAM 0x45A800, the G0 UDP
//                     at 0x45D200 and the newest index copy at its index address;
//                     while "RDT_SCAN" runs, RAM reads show the information area
//                     at 0x453A80 (sim/fw/RdtScanHandler.h)
//   0x75/0, 0x75/1    the RDT-scan firmware's block check and its reply
//                     (sim/fw/RdtScanHandler.h); refused unless "RDT_SCAN" runs
//   0x51              table page forms (the boot index) go to
//                     sim/fw/TableBlockHandler.h, their reads (mirror kind 0,
//                     TarqMirrorForm::IsMirrorForm) to sim/fw/MirrorReadHandler.h;
//                     else a parameter store keyed by p[0..31]
//   0x52/1, 0x52/2    information blocks by sub-code (SetInfoBlock); with
//                     p[282] = 0x60 an erase of the block of page p[0..3] on
//                     channel p[8], CE p[10] whose status is the first data byte
//   0x53, 0x60        small stores behind WriteEx/ReadEx (key p[0..3] / one);
//                     environment sections and the table environment go to
//                     sim/fw/EnvirSectionHandler.h first
//   0x50, 0x52        table block operations (TarqTableBlock::IsTableBlockOp)
//                     go to sim/fw/TableBlockHandler.h, then scan blocks
//                     (TarqEnvir::IsScanBlock) to sim/fw/ScanBlockHandler.h
//   0x50, 0x5A        table page forms (TarqTableBlock::IsTablePageForm) go
//                     to sim/fw/TableBlockHandler.h; reads of the mirror forms
//                     (kind 0 on 0x50, kind 5 on 0x5A, TarqMirrorForm.h) to
//                     sim/fw/MirrorReadHandler.h
//   0x50              flash pages, data only: page p[0..3], channel p[8], CE p[10]
//   0x5A              the same with each page's spare bytes behind its data
//   0x5B/0            the CE's six ID bytes (channel p[8], CE p[10]); multi-address
//                     scan reads (fw::CScanBlockHandler::IsMultiRead) go to the scan handler
//   0x62              pages with spare bytes (WriteSub98/ReadSub98 layout); its
//                     table-cluster form goes to sim/fw/TableBlockHandler.h; reads
//                     of the split-read shape under an analysis environment to
//                     sim/fw/MirrorReadHandler.h
//   0x63              flash pages, data only: page p[8..11], channel p[5], CE p[6]
//   0x61/0            status byte of the last flash operation on channel p[5], CE p[6]
//                     (0x61 to 0x63: once a table environment arrived, the channel
//                     and CE fields are a table block's logical channel and LUN,
//                     sim/fw/TableBlockHandler.h, and 0x63 reads go through the
//                     ECC while the environment's table ECC is on)
//   0xA0              raw sectors: p[28..31] the address, p[32..33] the count
//                     (at least the sectors the data covers), within the
//                     user capacity and the raw area behind it (else the command
//                     fails), shared with
//                     the plain commands; any other shape a store keyed by p[28..33]
//   0x70, 0x71/0      multi-plane lists: kept in arrival order (MultiPlaneLists)
//                     and in the group's store
//   0x56 (once an RDT information area was seeded), and 0x50 scan-block reads
//                     while "RDT_SCAN" runs: the RDT-scan firmware's information
//                     area and pages (sim/fw/RdtScanHandler.h)
//   0x24, 0x58, 0x5F, 0x80, 0x81  vendor requests by number around a scan
//                     (sim/fw/VendorRequestHandler.h)
//   0x54              the SPI NOR flash: program, read, sector erase
//                     (sim/fw/SpiNorHandler.h)
//   any other group   a store per group: writes replace it, reads return it
// Plain sector reads and writes (READ/WRITE DMA and their EXT forms, READ(10)/
// WRITE(10)) reach the user capacity and the kRawAreaSectors behind it, where
// a produced drive keeps its SATA-log area (the IDENTIFY rewrite at capacity
// + 17, the SMART record at capacity + 555). The capacity is the configured
// one until the normal firmware starts (power-on or a jump to "CODE") with
// the G0 UDP of a production, in RAM or in the NAND boot: its IDENTIFY page
// gives it from then on. At power-on the firmware also takes the page at
// capacity + 17 when one is there (not blank, bytes summing to 0) and
// answers IDENTIFY with it until the next power-on; without one, with a page
// of the configured texts and the capacity. A range that runs past the raw
// area is refused whole.
// Power-on (PowerCycle) runs the boot ROM of sim/fw/BootRom.h; the normal
// code it starts on a production's tables keeps its index's run-time words
// (sim/fw/IndexRunTime.h). SMART READ DATA answers with the firmware's SMART
// counts, kept in the SATA-log area (sim/fw/SmartRecord.h), unless a test set
// a vendor data block to answer with.
// Flash "pages" are rows of a CE, split into LUN, block and page by SplitRow. A header with data
// behind it is a write; a header alone asks for the reply that the next read
// of LBA 0x55AA brings, except with sub-code 0 (a write without data) outside
// the reads 0x58, 0x5B and 0x61. A write's data is checked against its
// header's data checksum when one is given; a header that is not signed and
// sealed is refused (ATA abort).
//
// Faults are injected for a number of exchanges (-1: until cleared) and may
// be limited to one command group. Two refusals stand until changed: the
// scan code ("RDT_SCAN") starts only a given number of times more (later
// jumps to it leave the running code as it was), and a RAM write (group
// 0x11) starting at a given address is aborted. A request observer sees
// every request header as it arrives.
//
// A per-command latency (SetCommandLatency) makes every request header cost
// that many microseconds of the station clock: a fake clock in auto-advance
// mode keeps tests fast, the real clock sleeps (in whole milliseconds, the
// rest carried to the next command).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "deviceio/sim/TarqSimNand.h"
#include "deviceio/sim/fw/EnvirSectionHandler.h"
#include "deviceio/sim/fw/IndexRunTime.h"
#include "deviceio/sim/fw/MirrorReadHandler.h"
#include "deviceio/sim/fw/RamJumpHandler.h"
#include "deviceio/sim/fw/RdtScanHandler.h"
#include "deviceio/sim/fw/ScanBlockHandler.h"
#include "deviceio/sim/fw/SmartRecord.h"
#include "deviceio/sim/fw/SpiNorHandler.h"
#include "deviceio/sim/fw/TableBlockHandler.h"
#include "deviceio/sim/fw/VendorRequestHandler.h"
#include "platform/passthrough.h"
#include "platform/threadsafety.h"

namespace TarqSim {

// Sectors behind the user capacity that the plain commands still reach.
constexpr ULONGLONG kRawAreaSectors = 1024;

struct DriveConfig {
    std::string model = "TARQ5100 SIM";   // IDENTIFY model; identification text at byte 0
    std::string firmware = "TQ1.00.00";   // IDENTIFY firmware; identification text at byte 40
    std::string serial = "TQSIM00000000001";
    ULONGLONG sectors = 0x200000;         // user capacity (1 GiB)
    bool rdtScanCode = false;
    bool leaveVendorModeAfterJump = false;  // the firmware jumps away after a 0x12 write
    std::array<BYTE, 4> identWord = {};     // reply bytes 248 to 251
    std::array<BYTE, 8> identTail = {};     // reply bytes 252 to 259
    std::array<BYTE, 128> fwInfo = {};      // reply bytes 120 to 247 of 0x10/FB
};

enum class Fault : BYTE {
    BadSignature,       // the reply does not start with the reply signature
    BadHeaderChecksum,  // the reply header's checksum is wrong
    BadDataChecksum,    // the reply's data checksum does not match its data
    StatusFailed,       // the reply reports failure in its status word, without data checksum
    SequenceMismatch,   // the reply echoes another sequence value
    LeaveVendorMode,    // the drive drops to normal mode after the exchange
    Hang,               // the request blocks until ReleaseHang (or the drive goes away)
    AtaError,           // the request ends with ATA status 0x51 (InjectAtaError picks the error bits)
    IgnoreUnlock,       // the unlock sequence does not switch to vendor mode
    IgnoreJump,         // a valid jump block is taken but not acted on
    ChangeRamRead,      // a RAM read (one 0x11 reply) comes back with its first byte changed
    ChangeRamReadEnd,   // a RAM read comes back with the last byte of its data changed
};

// A request header as the drive received it.
struct ReceivedHeader {
    BYTE group = 0;
    BYTE subCode = 0;
    BYTE sectors = 0;  // byte 34
    std::array<BYTE, 444> params = {};
    DWORD sequence = 0;
    bool dataSum = false;
    DWORD payload = 0;  // bytes behind the header
};

// A command as it arrived on the transport.
struct ReceivedCommand {
    BYTE ataCmd = 0;  // READ(10)/WRITE(10) show as 0xC8/0xCA
    ULONGLONG lba = 0;
    DWORD length = 0;
    bool in = false;
};

class TarqSimDrive : public std::enable_shared_from_this<TarqSimDrive> {
  public:
    explicit TarqSimDrive(DriveConfig config = DriveConfig(), std::shared_ptr<INandStore> nand = nullptr);
    ~TarqSimDrive();
    TarqSimDrive(const TarqSimDrive&) = delete;
    TarqSimDrive& operator=(const TarqSimDrive&) = delete;

    // A new open of the drive: what an opener hands out for its node.
    std::shared_ptr<plat::IPassThrough> Open(const std::string& node);
    int OpenHandles() const { return openHandles_.load(); }

    // One command from any open handle.
    void Exec(const plat::ScsiRequest& req, plat::ScsiResult& res);
    // CPU time the callers' threads spent inside Exec, nanoseconds: on a
    // real line that work is the drive's firmware and flash, not the
    // station's, so a measure of the station's own CPU takes it off.
    // Counted only while the account is kept (asked for with
    // KeepServedCpuAccount): reading a thread's CPU clock is a system call,
    // twice a command, which a run that nobody asks the account of need not
    // pay. Even asked for, the clock is read around one command in
    // kAccountStride, and the time of those stands for all: the reads cost
    // more amid a run than any calibration of them shows (the kernel takes
    // the CPU's run-queue lock for each, contended on a busy machine), and
    // what they cost outside the measured part would be charged to the
    // station's share. The estimate is unbiased; over the thousands of
    // commands of a run, it is within a few percent.
    std::uint64_t ServedCpuNs() const { return servedCpuNs_.load(std::memory_order_relaxed); }
    // Commands served while the account was kept, and of them those whose
    // CPU was measured.
    std::uint64_t ServedCommands() const { return servedCommands_.load(std::memory_order_relaxed); }
    std::uint64_t MeasuredCommands() const { return measuredCommands_.load(std::memory_order_relaxed); }
    static constexpr std::uint64_t kAccountStride = 8;
    void KeepServedCpuAccount(bool keep) { accountCpu_.store(keep, std::memory_order_relaxed); }
    bool KeepsServedCpuAccount() const { return accountCpu_.load(std::memory_order_relaxed); }

    bool VendorMode() const;
    void SetVendorMode(bool on);
    // Pulled: every request fails with NoDevice and a hung request ends.
    void SetGone(bool gone);
    DriveConfig Config() const;
    void SetConfig(const DriveConfig& config);
    // The serial IDENTIFY answers with now: the configured one, or the one
    // of the IDENTIFY page a production left, taken at the last power-on.
    std::string AnsweredSerial() const;
    INandStore& Nand() { return *nand_; }

    // The stores, for tests and the simulation's own set-up.
    void PokeMemory(DWORD address, const std::vector<BYTE>& bytes);
    std::vector<BYTE> PeekMemory(DWORD address, DWORD length) const;
    // The code the drive runs ("BOOT", "CODE", "G3 SCAN", "RDT_SCAN"); empty
    // until a jump started one.
    std::string RunningCode() const;
    void SetRunningCode(const std::string& name);
    void SetInfoBlock(BYTE subCode, std::vector<BYTE> bytes);
    void SetGroupData(BYTE group, std::vector<BYTE> bytes);
    std::vector<BYTE> GroupData(BYTE group) const;
    std::vector<BYTE> ParamBlock(const std::vector<BYTE>& key32) const;
    // The block the SMART path returns in place of the firmware's page; an
    // empty block gives the firmware's page back.
    void SetVendorData(std::vector<BYTE> bytes);
    // Sectors as the plain commands left them (the raw area behind the user
    // capacity included); never-written sectors read as zeros.
    std::vector<BYTE> UserSectors(ULONGLONG lba, DWORD count) const;
    // The user capacity served: the configured one until the normal firmware
    // started with the G0 UDP of a production.
    ULONGLONG UserCapacity() const;
    // Keeps the user capacity's sectors in the file at path from now on (made
    // or cut to the capacity), as a disk's block node holds them: what a
    // program writes to the file the drive reads, and the other way round.
    // The raw area behind the capacity stays in the drive's memory.
    bool SetUserAreaFile(const std::string& path, std::string& why);
    struct Jump {
        std::array<BYTE, 8> param;
        std::vector<BYTE> data;
    };
    std::vector<Jump> Jumps() const;
    // Trimmed ranges {LBA, sectors}, as the range lists gave them.
    std::vector<std::pair<ULONGLONG, DWORD>> Trims() const;

    // Faults.
    // subCode: only replies to requests of that sub-code (of the group) fail.
    void InjectFault(Fault fault, int times = 1, int group = -1, int subCode = -1);
    // repliesOnly: only reads of a reply fail, not the request headers.
    void InjectAtaError(BYTE errorRegister, int times = 1, int group = -1, bool repliesOnly = false);
    // The next page-with-spare read lists these page numbers as failed as well.
    void InjectFailedPages(std::vector<WORD> pages);
    void ClearFaults();
    // Split reads (group 0x62 under an analysis environment) show this unit
    // of the physical page as uncorrectable, until ClearFaults.
    void InjectUncorrectable(const NandAddress& at, DWORD unit);
    // The multi-plane lists (0x70, 0x71/0) received, oldest first.
    std::vector<fw::MultiPlaneList> MultiPlaneLists() const;
    // Every request header costs this many microseconds of the station clock
    // (0: none); the total charged so far.
    void SetCommandLatency(DWORD microseconds);
    ULONGLONG LatencyChargedUs() const;
    // True while a request can neither hang nor wait out a latency here, so
    // the station may run it on its own thread (no hang armed or under way,
    // no latency).
    bool AnswersInProcess() const;
    // The scan code starts at most this many more times (-1: no limit).
    void LimitScanCodeStarts(int starts);
    // RAM writes (group 0x11) starting at this address are aborted; none
    // when empty.
    void RefuseRamWrite(std::optional<DWORD> address);
    // Called under the drive's lock with every request header as it arrives,
    // before the drive acts on it; it must not call the drive. Empty: none.
    void SetRequestObserver(std::function<void(const ReceivedHeader&)> observer);
    // Real-time wait until a request hangs; false after realTimeoutMs.
    bool WaitHung(int realTimeoutMs = 10000);
    void ReleaseHang();

    std::vector<ReceivedHeader> Headers() const;
    std::vector<ReceivedCommand> Commands() const;
    std::size_t Replies() const;
    void ClearLog();
    // Keeps at least the latest n request headers, transport commands and
    // environment receipts, and at most twice as many, so that a drive that
    // serves run after run keeps flat memory (0, as a new drive has it:
    // every one of the drive's life, for tests to read). Replies() and the
    // latest environment section of each type are not affected.
    void LimitLog(std::size_t n);
    // The latest environment section of a type (the table environment under
    // its type), and every accepted receipt, oldest first.
    std::optional<std::vector<BYTE>> EnvirSection(WORD type) const;
    std::vector<fw::EnvirReceipt> EnvirReceipts() const;
    // Erases the scan and table firmware ran on the block.
    DWORD EraseCount(BYTE ch, BYTE ce, BYTE lun, DWORD block) const;
    // The answers and receipts of the vendor requests by number.
    fw::VendorRequestState VendorRequests() const;
    void SetVendorRequests(const fw::VendorRequestState& state);
    // Runs fn on the scan firmware under the drive's lock (its faults and figures).
    void WithScanFirmware(const std::function<void(fw::CScanBlockHandler&)>& fn);
    // Runs fn on the RDT-scan firmware under the drive's lock (its
    // information area, its scan).
    void WithRdtFirmware(const std::function<void(fw::CRdtScanHandler&)>& fn);
    // Runs fn on the SPI NOR flash under the drive's lock (its image, faults
    // and counts).
    void WithSpiFlash(const std::function<void(fw::CSpiNorHandler&)>& fn);
    // What the normal firmware copies into RAM when a jump starts it: the UDP
    // and G0 UDP of the fly code it boots, the newest index copy and the super
    // index. Empty images are not loaded.
    struct CodeImages {
        std::vector<BYTE> udp;    // to RAM 0x45A800
        std::vector<BYTE> g0Udp;  // to RAM 0x45D200
        std::vector<BYTE> index;  // to RAM indexAddr
        DWORD indexAddr = 0;
        std::vector<BYTE> superIndex;  // to RAM superIndexAddr
        DWORD superIndexAddr = 0;
    };
    void SetCodeImages(CodeImages images);
    // Unplugged and plugged in again: what the controller held is lost (RAM
    // and the code running in it, vendor mode, a pending reply, the
    // environments the host sent, the code images given before); the NAND
    // and the user area stay. The boot ROM then starts the boot it finds in
    // the NAND (sim/fw/BootRom.h): the boot's items go to their RAM
    // addresses, the UDP and G0 UDP of the fly code among them, and the
    // normal code runs; on a production's tables it first brings its index's
    // run-time words current (sim/fw/IndexRunTime.h). A boot of the RDT-scan
    // code runs that code instead, which first runs the test the host
    // prepared (sim/fw/RdtScanHandler.h); a test that ran erased that boot,
    // and the drive comes up as powered on again after it. False, and why,
    // when no boot loaded: the drive then runs no code.
    bool PowerCycle(std::string* why = nullptr);
    // What the controller keeps over a power cycle beside the NAND and the
    // user-area file (sim/TarqSimKept.cpp): its identity, the produced
    // capacity, the sectors it keeps in memory (the SATA-log area), the
    // parameter, information and small stores, the SPI NOR flash and the RDT
    // information area. TakeKeptState puts them back into a drive that is as
    // built (call before the user-area file is set and before PowerCycle);
    // false with why for bytes that are not a whole kept state, the drive
    // then unchanged.
    std::string KeptState() const;
    bool TakeKeptState(const std::string& bytes, std::string& why);

  private:
    friend class SimHandle;
    struct Op;
    struct Pending {
        BYTE group = 0;
        BYTE subCode = 0;
        std::array<BYTE, 444> params = {};
        DWORD sequence = 0;
    };
    struct ActiveFault {
        Fault fault;
        int times;
        int group;
        BYTE ataError;
        bool repliesOnly;
        int subCode = -1;
    };

    void HandleClosed() { --openHandles_; }
    void LoadCodeImages() REQUIRES(lock_);
    void ExecLocked(const plat::ScsiRequest& req, plat::ScsiResult& res) EXCLUDES(lock_);
    // Recomputes inProcess_ after hung_, faults_ or latencyUs_ changed.
    void RefreshInProcess() REQUIRES(lock_);
    bool Decode(const plat::ScsiRequest& req, Op& op) const REQUIRES(lock_);
    int GroupOf(const Op& op) const REQUIRES(lock_);
    bool TakeFault(Fault fault, int group, BYTE* ataError = nullptr, bool reply = false, int subCode = -1)
        REQUIRES(lock_);
    bool Run(Op& op, int group) REQUIRES(lock_);
    bool ReadSectors(Op& op, int group) REQUIRES(lock_);
    bool WriteSectors(Op& op, int group) REQUIRES(lock_);
    // Adds n to the firmware's SMART count of attribute id (fw/SmartRecord.h).
    void CountSmart(BYTE id, ULONGLONG n) REQUIRES(lock_);
    bool VendorRequest(const BYTE* buf, DWORD len) REQUIRES(lock_);
    void Reply(BYTE* buf, DWORD len) REQUIRES(lock_);
    bool HandleWrite(BYTE group, BYTE subCode, const BYTE* p, const BYTE* data, DWORD len) REQUIRES(lock_);
    bool HandleRead(const Pending& req, BYTE* reply, BYTE* data, DWORD len) REQUIRES(lock_);
    // tableRows: the channel and CE fields and rows of groups 0x61 to 0x63
    // (fw::CTableBlockHandler::RowAddress), else a physical CE's rows.
    bool WriteFlashPages(DWORD row, BYTE ch, BYTE ce, const BYTE* data, DWORD len, bool withSpare,
                         bool tableRows = false) REQUIRES(lock_);
    bool ReadFlashPages(DWORD row, BYTE ch, BYTE ce, BYTE* data, DWORD len, bool withSpare, bool tableRows = false)
        REQUIRES(lock_);
    bool RowAt(bool tableRows, BYTE ch, BYTE ce, DWORD row, NandAddress& at) const REQUIRES(lock_);
    // False for a logical address the table environment's maps do not name.
    bool ReadPagesWithSpare(const BYTE* p, BYTE* data, DWORD len) REQUIRES(lock_);
    bool WritePagesWithSpare(const BYTE* p, const BYTE* data, DWORD len) REQUIRES(lock_);
    void WaitReady(BYTE ch, BYTE ce) REQUIRES(lock_);
    void IdentifyPage(BYTE* page) const REQUIRES(lock_);
    bool Addressable(ULONGLONG lba, DWORD sectors) const REQUIRES(lock_);
    // One sector of the user capacity or the raw area (n bytes of it), in
    // the user-area file or in memory.
    bool InFile(ULONGLONG lba) const REQUIRES(lock_);
    ULONGLONG Capacity() const REQUIRES(lock_);
    void MoveIntoFile() REQUIRES(lock_);
    void TakeProduction() REQUIRES(lock_);
    void TakeProducedCapacity() REQUIRES(lock_);
    void LoadSector(ULONGLONG lba, BYTE* out, DWORD n) const REQUIRES(lock_);
    bool StoreSector(ULONGLONG lba, const BYTE* in, DWORD n) REQUIRES(lock_);
    void DropSectors(ULONGLONG lba, ULONGLONG count) REQUIRES(lock_);
    // The 0xA0 raw form on the sectors (a write with in, a read into out);
    // false when its fields do not name them.
    enum class Raw { Done, Failed, OtherShape };
    Raw RawSectors(const BYTE* p, const BYTE* in, BYTE* out, DWORD len) REQUIRES(lock_);

    mutable plat::Mutex lock_;
    std::condition_variable hangCv_;
    std::atomic<int> openHandles_{0};
    std::atomic<std::uint64_t> servedCpuNs_{0};
    std::atomic<std::uint64_t> servedCommands_{0};
    std::atomic<std::uint64_t> measuredCommands_{0};
    std::atomic<bool> accountCpu_{false};
    // AnswersInProcess without the lock: asked before every request, it
    // changes only when a hang, a fault list or a latency does.
    std::atomic<bool> inProcess_{true};
    DriveConfig config_ GUARDED_BY(lock_);
    std::shared_ptr<INandStore> nand_;

    bool vendor_ GUARDED_BY(lock_) = false;
    std::size_t unlockStep_ GUARDED_BY(lock_) = 0;
    bool gone_ GUARDED_BY(lock_) = false;
    bool hung_ GUARDED_BY(lock_) = false;
    bool hangRelease_ GUARDED_BY(lock_) = false;
    std::optional<Pending> pending_ GUARDED_BY(lock_);
    std::vector<ActiveFault> faults_ GUARDED_BY(lock_);
    std::vector<WORD> extraFailedPages_ GUARDED_BY(lock_);
    int scanStartsLeft_ GUARDED_BY(lock_) = -1;
    std::optional<DWORD> refusedRamWrite_ GUARDED_BY(lock_);
    std::function<void(const ReceivedHeader&)> observer_ GUARDED_BY(lock_);

    fw::CRamJumpHandler ram_ GUARDED_BY(lock_);
    fw::CEnvirSectionHandler envir_ GUARDED_BY(lock_);
    fw::CScanBlockHandler scan_ GUARDED_BY(lock_) {*nand_, envir_};
    fw::CVendorRequestHandler vendorReq_ GUARDED_BY(lock_);
    fw::CRdtScanHandler rdt_ GUARDED_BY(lock_) {*nand_};
    fw::CSpiNorHandler spi_ GUARDED_BY(lock_);
    fw::CTableBlockHandler table_ GUARDED_BY(lock_) {*nand_, envir_};
    fw::CMirrorReadHandler mirror_ GUARDED_BY(lock_) {*nand_, envir_, table_};
    DWORD latencyUs_ GUARDED_BY(lock_) = 0;
    ULONGLONG owedLatencyUs_ GUARDED_BY(lock_) = 0;
    ULONGLONG latencyChargedUs_ GUARDED_BY(lock_) = 0;
    std::map<ULONGLONG, std::array<BYTE, 512>> user_ GUARDED_BY(lock_);
    int userFd_ GUARDED_BY(lock_) = -1;  // the user-area file, when one is set
    ULONGLONG producedSectors_ GUARDED_BY(lock_) = 0;  // the production's capacity; 0: the configured one
    std::optional<std::array<BYTE, 512>> areaIdentify_ GUARDED_BY(lock_);  // taken from the SATA-log area
    std::map<std::vector<BYTE>, std::vector<BYTE>> params_ GUARDED_BY(lock_);
    std::map<std::vector<BYTE>, std::vector<BYTE>> exStore_ GUARDED_BY(lock_);
    std::vector<BYTE> ex2Store_ GUARDED_BY(lock_);
    std::map<std::vector<BYTE>, std::vector<BYTE>> a0Store_ GUARDED_BY(lock_);
    std::map<BYTE, std::vector<BYTE>> groups_ GUARDED_BY(lock_);
    std::map<BYTE, std::vector<BYTE>> info_ GUARDED_BY(lock_);
    std::map<std::pair<BYTE, BYTE>, BYTE> flashStatus_ GUARDED_BY(lock_);
    std::vector<BYTE> vendorData_ GUARDED_BY(lock_);
    std::vector<Jump> jumps_ GUARDED_BY(lock_);
    CodeImages codeImages_ GUARDED_BY(lock_);
    std::vector<std::pair<ULONGLONG, DWORD>> trims_ GUARDED_BY(lock_);

    // Every header of the drive's life, for tests to read: in pieces, so
    // that growing never moves (copies and faults in again) those kept.
    std::deque<ReceivedHeader> headers_ GUARDED_BY(lock_);
    std::vector<ReceivedCommand> commands_ GUARDED_BY(lock_);
    std::size_t logLimit_ GUARDED_BY(lock_) = 0;  // LimitLog's n
    std::size_t replies_ GUARDED_BY(lock_) = 0;
};

// Opens simulated drives by node name; other nodes go to the fallback opener
// (none: not found).
class TarqSimOpener : public plat::IDeviceOpener {
  public:
    explicit TarqSimOpener(std::shared_ptr<plat::IDeviceOpener> fallback = nullptr);
    DWORD Open(const std::string& node, const plat::OpenOptions& opt,
               std::shared_ptr<plat::IPassThrough>& out) override;

    void Add(const std::string& node, std::shared_ptr<TarqSimDrive> drive);
    void Remove(const std::string& node);
    // Puts the drive under disk number n: node "tarqsim<n>" here and in the
    // process's drive registry. Returns the node.
    std::string AttachDisk(int number, std::shared_ptr<TarqSimDrive> drive);

  private:
    std::shared_ptr<plat::IDeviceOpener> fallback_;
    mutable plat::Mutex lock_;
    std::map<std::string, std::shared_ptr<TarqSimDrive>> drives_ GUARDED_BY(lock_);
};

// A 512-byte SMART page for SetVendorData: one 12-byte entry per pair from
// byte 2 on ({id, 2 flag bytes, value, worst, 6 raw bytes, 1 reserved}), the
// raw value's low 48 bits little-endian; at most 42 entries are kept.
std::vector<BYTE> MakeSmartPage(const std::vector<std::pair<BYTE, ULONGLONG>>& attrs);

}  // namespace TarqSim
