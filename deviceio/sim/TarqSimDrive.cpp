/*
 * Plays a SATA drive in process: SCSI pass-through requests come in, and sense data, sector
 * contents and vendor replies go out. Exec calls ExecLocked, which decodes the CDB into an Op,
 * logs it, applies injected faults and lets Run pick the work by ATA command. Once the unlock
 * reads have come in order, transfers at the vendor address speak the vendor protocol: a write
 * carries data to HandleWrite or leaves a pending request, which the next read there answers
 * through HandleRead. Drive state is shared under lock_, and latency is slept off after the lock
 * is released. PowerCycle rebuilds RAM from the NAND boot, and TarqSimOpener finds drives by node
 * name.
 */
#include "deviceio/sim/TarqSimDrive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "deviceio/TarqEnvirSections.h"
#include "deviceio/TarqHeader.h"
#include "deviceio/TarqJumpBlock.h"
#include "deviceio/TarqMirrorForm.h"
#include "deviceio/TarqProtocol.h"
#include "deviceio/TarqRamMap.h"
#include "deviceio/TarqRdtForm.h"
#include "deviceio/TarqScrambler.h"
#include "deviceio/TarqTableBlock.h"
#include "deviceio/sim/fw/BootRom.h"
#include "platform/clock.h"
#include "platform/diskguard.h"
#include "platform/driveregistry.h"
#include "platform/sat.h"

namespace TarqSim {

namespace hdr = TarqHeader;
namespace sat = plat::sat;
using plat::PtStatus;

namespace {

// A log limited to n (LimitLog) drops its older half at once when it reaches
// twice that: a vector does not move its entries at every request.
template <class Log>
void KeepLatest(Log& log, std::size_t n) {
    // A limit of 0 keeps everything. With n = 4 the log grows to 7 entries, and the eighth cuts it
    // back to the latest 4, so a reader may see up to 2n - 1 entries.
    if (n != 0 && log.size() >= 2 * n) log.erase(log.begin(), log.end() - static_cast<std::ptrdiff_t>(n));
}

constexpr DWORD kSector = 512;
// Where the normal firmware keeps its UDP and G0 UDP in RAM.
constexpr DWORD kUdpRam = TarqRam::G3_UDP;
constexpr DWORD kG0UdpRam = TarqRam::G0_UDP;
constexpr BYTE kAtaStatusGood = 0x50;
// The good status with bit 0, ERR, set: it tells the host that the error register holds the
// reason.
constexpr BYTE kAtaStatusError = 0x51;
// The ABRT bit of the ATA error register, reported when Run refuses a command and by injected
// errors that name no other value.
constexpr BYTE kAtaAbort = 0x04;
// Compared with parameter byte 282 of a group 0x52 request to tell a plain block erase from an
// information read.
constexpr BYTE kFlashErase = 0x60;

// Builds a map key from request parameter bytes. Writer and reader of a store must take the same
// offset and length, or a stored block is never found again.
std::vector<BYTE> Key(const BYTE* p, std::size_t n) { return std::vector<BYTE>(p, p + n); }

// Copies what fits and leaves the rest of dst as it was, so a short block relies on the caller
// having zeroed the buffer. The n != 0 test keeps an empty vector's possibly null pointer away
// from memcpy.
void CopyOut(BYTE* dst, DWORD room, const std::vector<BYTE>& src) {
    const std::size_t n = std::min<std::size_t>(room, src.size());
    if (n != 0) std::memcpy(dst, src.data(), n);
}

// Where the G0 UDP keeps its IDENTIFY page, and where the SATA-log area keeps
// the page the firmware answers with (from the area's start).
constexpr DWORD kG0UdpIdentify = 512;
// Counted from Capacity(), so the sector has to be looked up after the capacity is settled.
constexpr ULONGLONG kLogIdentifySector = 17;

// An IDENTIFY page: not blank, its 512 bytes summing to 0.
bool IsIdentifyPage(const BYTE* page) {
    BYTE sum = 0;
    bool blank = true;
    for (DWORD i = 0; i < kSector; ++i) {
        sum = static_cast<BYTE>(sum + page[i]);
        blank = blank && page[i] == 0;
    }
    // The blank test is needed because 512 zero bytes also sum to 0: an area nobody wrote would
    // otherwise pass as a page.
    return !blank && sum == 0;
}

// Text into ATA IDENTIFY words: two characters per word, first one high.
void AtaString(BYTE* page, int firstWord, int words, const std::string& text) {
    // The i ^ 1 swaps each pair of bytes: for text "AB" at word 10, 'A' goes to byte 21 and 'B' to
    // byte 20. Short text is padded with spaces and long text is cut at the field's end.
    for (int i = 0; i < words * 2; ++i) {
        char c = i < static_cast<int>(text.size()) ? text[static_cast<std::size_t>(i)] : ' ';
        page[firstWord * 2 + (i ^ 1)] = static_cast<BYTE>(c);
    }
}

// A scan block asking for part of a page (the RDT summary's 1028 bytes): the
// scan code moves whole sectors, so its data length rounds up to the
// transfer; the seed of its row tells it from the older page forms, whose
// CE sits where the scan block keeps its LUN.
bool IsPartScanRead(const BYTE* p, DWORD transfer) {
    // For 1028 bytes the rounding gives (1028 + 511) / 512 * 512 = 1536, so only a transfer of
    // 1536 matches. A length that already fills its sectors fails n < transfer and is left to the
    // other forms. Testing that first also keeps the rounding from overflowing on a huge n.
    const DWORD n = hdr::Get32(p, TarqEnvir::kScanParamDataLen);
    return n != 0 && n < transfer && (n + kSector - 1) / kSector * kSector == transfer &&
           hdr::Get16(p, 18) == TarqScrambler::ScanSeed(hdr::Get32(p, 0));
}

}  // namespace

// One open of the drive.
class SimHandle : public plat::IPassThrough {
  public:
    // The shared pointer keeps the drive alive while a handle is out, even after the opener has
    // dropped it; the count taken here is matched by HandleClosed in the destructor.
    SimHandle(std::shared_ptr<TarqSimDrive> drive, std::string node) : drive_(std::move(drive)), node_(std::move(node)) {
        ++drive_->openHandles_;
    }
    ~SimHandle() override { drive_->HandleClosed(); }
    std::string Node() const override { return node_; }
    void ExecScsi(const plat::ScsiRequest& req, plat::ScsiResult& res) override { drive_->Exec(req, res); }
    // A SATA drive on libata: the kernel carries the command as SAT.
    void ExecDriveCmd(const plat::DriveCmdRequest& req, plat::DriveCmdResult& res) override {
        plat::DriveCmdViaSat(*this, req, res);
    }
    // No volume lies behind the simulated drive, so both locking and unlocking succeed without
    // effect.
    bool LockVolume(bool) override { return true; }
    bool AnswersInProcess() const override { return drive_->AnswersInProcess(); }

  private:
    std::shared_ptr<TarqSimDrive> drive_;
    std::string node_;
};

// One decoded request, in the same terms whichever CDB brought it. The via field is kept because
// it decides the form of the sense data: READ(10) and WRITE(10) have no ATA registers to return.
struct TarqSimDrive::Op {
    enum class Via { Sat12, Sat16, Rw10 } via = Via::Sat12;
    // The host wants the ATA registers back even when the command succeeds.
    bool ckCond = false;
    BYTE ata = 0;
    BYTE features = 0;
    ULONGLONG lba = 0;
    bool in = false;
    // The caller's buffer, not owned. It may be null only with len 0, which Decode enforces.
    BYTE* buf = nullptr;
    // Bytes to move; 0 for a request without a data phase, whatever length that request states.
    DWORD len = 0;
};

// Without a store from the caller the drive makes its own ModelNandStore. A test that passes one
// in shares it with the drive and can look at the flash afterwards.
TarqSimDrive::TarqSimDrive(DriveConfig config, std::shared_ptr<INandStore> nand)
    : config_(std::move(config)), nand_(nand ? std::move(nand) : std::make_shared<ModelNandStore>()) {}

TarqSimDrive::~TarqSimDrive() {
    if (userFd_ >= 0) ::close(userFd_);
}

bool TarqSimDrive::SetUserAreaFile(const std::string& path, std::string& why) {
    plat::MutexLock lk(lock_);
    // Opened without O_TRUNC, so a file that already holds data keeps it and the drive serves it
    // as its sectors.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Sizing to the capacity extends a short file with sectors that read as zeros and cuts a
    // longer one.
    if (::ftruncate(fd, static_cast<off_t>(Capacity() * kSector)) != 0) {
        why = "cannot size " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // The previous file is given up only after the new one is open and sized, so a failure above
    // leaves the drive on its old backing.
    if (userFd_ >= 0) ::close(userFd_);
    userFd_ = fd;
    // Must follow the assignment of userFd_, because StoreSector chooses between file and map by
    // it.
    MoveIntoFile();
    return true;
}

// What the plain commands wrote below the capacity so far is the file's now.
void TarqSimDrive::MoveIntoFile() {
    if (userFd_ < 0) return;
    for (auto it = user_.begin(); it != user_.end();) {
        // The map is ordered by address, so the first sector at or behind the capacity ends the
        // walk. Those sectors belong to the raw area and stay in memory.
        if (it->first >= Capacity()) break;
        StoreSector(it->first, it->second.data(), kSector);
        it = user_.erase(it);
    }
}

// A producedSectors_ of 0 means that no production has set a capacity yet, and the configured one
// counts.
ULONGLONG TarqSimDrive::Capacity() const { return producedSectors_ != 0 ? producedSectors_ : config_.sectors; }

// The file backs just the user area. Sectors behind the capacity live in user_ even when a file is
// set.
bool TarqSimDrive::InFile(ULONGLONG lba) const { return userFd_ >= 0 && lba < Capacity(); }

// Reads the first n bytes of one sector; n must not exceed 512. An address outside the file that
// was never written reads as zeros.
void TarqSimDrive::LoadSector(ULONGLONG lba, BYTE* out, DWORD n) const {
    if (InFile(lba)) {
        // A sector the file does not hold reads as zeros.
        const ssize_t got = ::pread(userFd_, out, n, static_cast<off_t>(lba * kSector));
        // Covers both a short read and a failed one: with n = 512, a got of 100 clears bytes 100
        // to 511, and -1 clears the whole buffer.
        if (got < static_cast<ssize_t>(n)) std::memset(out + std::max<ssize_t>(got, 0), 0, n - std::max<ssize_t>(got, 0));
        return;
    }
    auto it = user_.find(lba);
    if (it == user_.end())
        std::memset(out, 0, n);
    else
        std::memcpy(out, it->second.data(), n);
}

// Replaces the whole sector even when n is below 512: the rest becomes zeros and the former
// contents are not merged in. More than 512 bytes would overrun the local buffer. A write to the
// file that does not take the full sector returns false.
bool TarqSimDrive::StoreSector(ULONGLONG lba, const BYTE* in, DWORD n) {
    std::array<BYTE, 512> s{};
    std::memcpy(s.data(), in, n);
    if (InFile(lba)) return ::pwrite(userFd_, s.data(), kSector, static_cast<off_t>(lba * kSector)) == kSector;
    user_[lba] = s;
    return true;
}

void TarqSimDrive::DropSectors(ULONGLONG lba, ULONGLONG count) {
    if (userFd_ >= 0 && lba < Capacity()) {
        // The file part ends at the capacity. With a capacity of 1000, a trim of 20 sectors from
        // 990 punches 990 to 999 here, and the map erase below takes care of 1000 to 1009.
        const ULONGLONG end = std::min(lba + count, Capacity());
        const std::array<BYTE, 512> zero{};
        // Trimmed sectors read as zeros; where the file system cannot free
        // them they are written so.
        if (::fallocate(userFd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(lba * kSector),
                        static_cast<off_t>((end - lba) * kSector)) != 0)
            for (ULONGLONG s = lba; s < end; ++s)
                (void)::pwrite(userFd_, zero.data(), kSector, static_cast<off_t>(s * kSector));
    }
    // Two lower bounds give the half-open range from lba to lba + count, so neither end needs to
    // be present in the map.
    user_.erase(user_.lower_bound(lba), user_.lower_bound(lba + count));
}

std::shared_ptr<plat::IPassThrough> TarqSimDrive::Open(const std::string& node) {
    {
        plat::MutexLock lk(lock_);
        // A gone drive hands out no new handle. Handles that are already open stay valid and get
        // NoDevice from ExecLocked.
        if (gone_) return nullptr;
    }
    // shared_from_this needs the drive itself to be owned by a shared_ptr, so it cannot be a plain
    // local object.
    return std::make_shared<SimHandle>(shared_from_this(), node);
}

// ---- the transport --------------------------------------------------------------

bool TarqSimDrive::Decode(const plat::ScsiRequest& req, Op& op) const {
    op = Op{};
    op.buf = static_cast<BYTE*>(req.data);
    op.len = req.dir == plat::DataDir::None ? 0 : req.dataLen;
    // A length without a buffer is refused here, so the code behind Decode can use buf whenever
    // len is not 0.
    if (op.len != 0 && op.buf == nullptr) return false;
    const BYTE* c = req.cdb;
    // READ(10) and WRITE(10) are turned into the DMA commands, so logging, faults and Run treat
    // both routes alike.
    if (req.cdbLen == 10 && (c[0] == 0x28 || c[0] == 0x2A)) {
        op.via = Op::Via::Rw10;
        op.in = c[0] == 0x28;
        op.ata = op.in ? TarqProtocol::kAtaReadDma : TarqProtocol::kAtaWriteDma;
        // The address is big-endian in bytes 2 to 5: 00 01 00 00 is sector 65536. The CDB's own
        // transfer length is not looked at; the request's data length counts.
        op.lba = (ULONGLONG{c[2]} << 24) | (ULONGLONG{c[3]} << 16) | (ULONGLONG{c[4]} << 8) | c[5];
        return true;
    }
    sat::AtaPassThroughCdb a;
    if (!sat::DecodeAtaPassThrough(c, req.cdbLen, a)) return false;
    op.via = req.cdbLen == 16 ? Op::Via::Sat16 : Op::Via::Sat12;
    op.ckCond = a.ckCond;
    op.ata = a.current.command;
    op.features = a.current.features;
    op.in = req.dir == plat::DataDir::FromDevice;
    op.lba = ULONGLONG{a.current.lbaLow} | (ULONGLONG{a.current.lbaMid} << 8) | (ULONGLONG{a.current.lbaHigh} << 16);
    if (a.ext48) {
        // A 48-bit command loads each address register twice, and the earlier load holds bits 24
        // to 47.
        op.lba |= (ULONGLONG{a.previous.lbaLow} << 24) | (ULONGLONG{a.previous.lbaMid} << 32) |
                  (ULONGLONG{a.previous.lbaHigh} << 40);
    } else {
        // A 28-bit command keeps address bits 24 to 27 in the low half of the device register; the
        // upper half holds flags and is masked off.
        op.lba |= ULONGLONG{static_cast<BYTE>(a.current.device & 0x0F)} << 24;
    }
    return true;
}

int TarqSimDrive::GroupOf(const Op& op) const {
    // Faults can be aimed at a group, so this must run before Run consumes the pending request. It
    // gives -1 for anything that is not a vendor transfer, and also for a vendor read with nothing
    // pending.
    if (!vendor_ || op.lba != TarqProtocol::kVendorLba) return -1;
    bool write = op.ata == TarqProtocol::kAtaWriteDma;
    bool read = op.ata == TarqProtocol::kAtaReadDma;
    // The length test comes first because the request has not been checked yet and may be too
    // short to hold a group byte.
    if (write && op.len >= hdr::kSize) return op.buf[hdr::kOffGroup];
    if (read && pending_) return pending_->group;
    return -1;
}

// Takes the first fault, in the order of injection, that fits. A negative group or sub-code in the
// fault fits any command, while a fault for group 0x50 passes over a command whose group is -1.
bool TarqSimDrive::TakeFault(Fault fault, int group, BYTE* ataError, bool reply, int subCode) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->fault != fault) continue;
        if (it->group >= 0 && it->group != group) continue;
        if (it->subCode >= 0 && it->subCode != subCode) continue;
        if (it->repliesOnly && !reply) continue;
        if (ataError) *ataError = it->ataError;
        // A positive count runs down: 2 fires twice, then the entry goes. A negative count never
        // reaches 0 and lasts until ClearFaults. The error value is copied out before this, since
        // the erase destroys the entry.
        if (it->times > 0 && --it->times == 0) {
            faults_.erase(it);
            // A used-up hang may have been the last thing that kept the drive from answering in
            // process.
            RefreshInProcess();
        }
        return true;
    }
    return false;
}

namespace {

// CPU time of the calling thread, so time spent sleeping or waiting for a lock is not in it.
std::uint64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// What one read of the thread's CPU clock costs, in nanoseconds of that
// clock: the least of a few rounds, so a round the scheduler broke into does
// not count. The two reads around a command see only their inner halves; the
// outer halves are the account's own cost all the same, which a real line
// does not have and the station's share must not carry.
std::uint64_t ClockReadCostNs() {
    // Measured once, at the first call, and then reused. Exec calls it after taking its own second
    // reading, so these rounds do not count as the command's work.
    static const std::uint64_t cost = [] {
        constexpr int kRounds = 8, kReads = 32;
        std::uint64_t best = ~std::uint64_t{0};
        for (int r = 0; r < kRounds; ++r) {
            const std::uint64_t start = ThreadCpuNs();
            std::uint64_t last = start;
            for (int i = 0; i < kReads; ++i) last = ThreadCpuNs();
            // The start reading is followed by 32 more, which makes 32 full intervals to divide
            // by.
            best = std::min(best, (last - start) / kReads);
        }
        return best;
    }();
    return cost;
}

// Whether the account measures the command of this number: one in
// kAccountStride, picked by a hash of the number so that no repeating pattern
// of a flow's commands falls in step with the choice.
bool AccountMeasures(std::uint64_t number) {
    // The additions and multiplications wrap at 64 bits on purpose; they scatter neighbouring
    // numbers. The result depends on the number alone, so the same run of commands measures the
    // same ones again.
    std::uint64_t z = number + 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    return z % TarqSimDrive::kAccountStride == 0;
}

}  // namespace

void TarqSimDrive::Exec(const plat::ScsiRequest& req, plat::ScsiResult& res) {
    const bool account = accountCpu_.load(std::memory_order_relaxed);
    // The number is drawn only while the account is on, so servedCommands_ does not move for
    // commands served with it off.
    const bool measured =
        account && AccountMeasures(servedCommands_.fetch_add(1, std::memory_order_relaxed));
    const std::uint64_t cpuAtEntry = measured ? ThreadCpuNs() : 0;
    ExecLocked(req, res);
    // The latency is paid outside the lock, in whole milliseconds of the
    // station clock, the rest carried to the next command.
    DWORD ms = 0;
    {
        plat::MutexLock lk(lock_);
        // With 300 microseconds a request, the fourth brings the debt to 1200: this call sleeps 1
        // ms and 200 stay owed. Taking the milliseconds off under the lock keeps two threads from
        // sleeping for the same debt.
        ms = static_cast<DWORD>(owedLatencyUs_ / 1000);
        owedLatencyUs_ %= 1000;
    }
    // Sleeping without the lock leaves the drive's state open to other threads meanwhile.
    if (ms != 0) plat::Sleep(ms);
    if (!measured) return;
    const std::uint64_t inside = ThreadCpuNs() - cpuAtEntry;
    // The reads' inner halves are inside, the account's own cost as their
    // outer halves are: the command's work stands for kAccountStride
    // commands, the reads only for themselves.
    const std::uint64_t read = ClockReadCostNs();
    // Both numbers are unsigned, so a command cheaper than the calibrated clock read would wrap to
    // a huge value without this test.
    const std::uint64_t work = inside > read ? inside - read : 0;
    // If 5000 ns passed inside and a clock read costs 200, the work is 4800: the account grows by
    // kAccountStride times 4800 plus 400 for the two reads.
    servedCpuNs_.fetch_add(kAccountStride * work + 2 * read, std::memory_order_relaxed);
    measuredCommands_.fetch_add(1, std::memory_order_relaxed);
}

void TarqSimDrive::RefreshInProcess() {
    // Has to be called under lock_ after each change to hung_, latencyUs_ or faults_, because the
    // flag is not derived at the time of reading. It is true when no hang is active or waiting and
    // no latency is set. The release store pairs with the acquire load in AnswersInProcess, which
    // takes no lock.
    inProcess_.store(!hung_ && latencyUs_ == 0 &&
                         std::none_of(faults_.begin(), faults_.end(),
                                      [](const ActiveFault& f) { return f.fault == Fault::Hang; }),
                     std::memory_order_release);
}

void TarqSimDrive::ExecLocked(const plat::ScsiRequest& req, plat::ScsiResult& res) {
    res = plat::ScsiResult{};
    plat::MutexLock lk(lock_);
    if (gone_) {
        res.status = PtStatus::NoDevice;
        return;
    }
    Op op;
    if (!Decode(req, op)) {
        res.status = PtStatus::Ok;
        res.scsiStatus = plat::kScsiStatusCheckCondition;
        // ASC 0x20 means an invalid command operation code. The transport status stays Ok because
        // the drive did answer; the refusal is in the SCSI status and the sense data. Such a
        // request does not enter the command log.
        res.senseLen = static_cast<BYTE>(sat::EncodeFixedSense(sat::kSenseIllegalRequest, 0x20, 0x00, res.sense,
                                                               plat::kSenseMax));
        return;
    }
    // Logged before any fault is looked at, so commands that hang or abort show up in Commands()
    // too.
    commands_.push_back(ReceivedCommand{op.ata, op.lba, op.len, op.in});
    KeepLatest(commands_, logLimit_);
    int group = GroupOf(op);

    if (TakeFault(Fault::Hang, group)) {
        // Set before the notification, since WaitHung waits for exactly this flag.
        hung_ = true;
        RefreshInProcess();
        hangCv_.notify_all();
        // The wait gives up lock_, which lets another thread call ReleaseHang or SetGone. A
        // released command goes on below and runs as usual; one whose drive has gone ends with
        // NoDevice.
        hangCv_.wait(lk.Native(), [this]() REQUIRES(lock_) { return hangRelease_ || gone_; });
        hung_ = false;
        // Cleared so that the next hang waits for a release of its own.
        hangRelease_ = false;
        RefreshInProcess();
        if (gone_) {
            res.status = PtStatus::NoDevice;
            return;
        }
    }

    BYTE error = kAtaAbort;
    // The last argument is true just for a vendor read that has a reply waiting, which is what a
    // fault limited to replies looks for. An injected error skips Run, so the command changes no
    // sectors or flash.
    bool ok = !TakeFault(Fault::AtaError, group, &error, op.in && group >= 0);
    if (ok) {
        ok = Run(op, group);
        error = kAtaAbort;
    } else if (op.in && group >= 0) {
        pending_.reset();  // the aborted read was the reply
    }

    res.status = PtStatus::Ok;
    if (ok) {
        res.transferred = op.len;
        // An ATA PASS-THROUGH with CK_COND brings its registers back.
        if (op.via != Op::Via::Rw10 && op.ckCond) {
            plat::AtaTaskFile cur;
            cur.command = kAtaStatusGood;
            // Sense data is the way the registers travel back, so even a good command ends in
            // CHECK CONDITION here. The recovered-error key and the ATA information code tell it
            // from an abort.
            res.scsiStatus = plat::kScsiStatusCheckCondition;
            res.senseLen = static_cast<BYTE>(sat::EncodeAtaReturnSense(
                cur, plat::AtaTaskFile{}, false, sat::kSenseRecovered, sat::kAscAtaInfo, sat::kAscqAtaInfo, res.sense,
                plat::kSenseMax));
        }
        return;
    }
    res.transferred = 0;
    // A read may have filled part of the buffer before it failed; clearing it keeps that data from
    // looking like a result.
    if (op.in && op.buf) std::memset(op.buf, 0, op.len);
    res.scsiStatus = plat::kScsiStatusCheckCondition;
    if (op.via == Op::Via::Rw10) {
        res.senseLen = static_cast<BYTE>(sat::EncodeFixedSense(sat::kSenseAborted, 0x00, 0x00, res.sense, plat::kSenseMax));
        return;
    }
    plat::AtaTaskFile cur;
    cur.command = kAtaStatusError;
    // On the way back the features register position holds the ATA error register.
    cur.features = error;
    res.senseLen = static_cast<BYTE>(sat::EncodeAtaReturnSense(cur, plat::AtaTaskFile{}, false, sat::kSenseAborted,
                                                              0x00, 0x00, res.sense, plat::kSenseMax));
}

bool TarqSimDrive::Run(Op& op, int group) {
    switch (op.ata) {
        case 0xC8:
        case 0x25:
        case 0x60:
            // READ DMA, READ DMA EXT and READ FPDMA QUEUED do the same thing here. A request whose
            // data direction does not fit the command is aborted.
            return op.in && ReadSectors(op, group);
        case 0xCA:
        case 0x35:
        case 0x61:
            return !op.in && WriteSectors(op, group);
        case 0xB0:  // SMART READ DATA: a test's vendor data block, else the firmware's counts
            if (op.features != 0xD0 || !op.in) return false;
            std::memset(op.buf, 0, op.len);
            if (vendorData_.empty()) {
                std::array<BYTE, kSector> record{}, page{};
                // The counts are kept in a sector behind the capacity, the same one CountSmart
                // updates.
                LoadSector(Capacity() + fw::kSmartRecordSector, record.data(), kSector);
                fw::MakeSmartDataPage(record.data(), page.data());
                std::memcpy(op.buf, page.data(), std::min<DWORD>(op.len, kSector));
                return true;
            }
            CopyOut(op.buf, op.len, vendorData_);
            return true;
        case 0xEC: {
            // The page found in the SATA-log area at the last power-on goes before the one built
            // from the configuration. A transfer longer than 512 bytes gets zeros after the page.
            if (!op.in || op.len < kSector) return false;
            std::memset(op.buf, 0, op.len);
            if (areaIdentify_)
                std::memcpy(op.buf, areaIdentify_->data(), kSector);
            else
                IdentifyPage(op.buf);
            return true;
        }
        case 0x06: {  // DATA SET MANAGEMENT, TRIM
            if ((op.features & 0x01) == 0 || op.in) return false;
            // Each entry has 6 address bytes and 2 count bytes, little-endian: 00 10 00 00 00 00
            // 08 00 trims 8 sectors from 4096. A tail shorter than 8 bytes is not read.
            for (DWORD at = 0; at + 8 <= op.len; at += 8) {
                const BYTE* e = op.buf + at;
                ULONGLONG lba = 0;
                for (int b = 5; b >= 0; --b) lba = (lba << 8) | e[b];
                DWORD count = hdr::Get16(e, 6);
                // A count of 0 marks an unused entry. It is skipped and the walk goes on, since
                // used entries may follow.
                if (count == 0) continue;
                trims_.emplace_back(lba, count);
                DropSectors(lba, count);
            }
            return true;
        }
        default:
            return false;
    }
}

bool TarqSimDrive::Addressable(ULONGLONG lba, DWORD sectors) const {
    const ULONGLONG end = Capacity() + kRawAreaSectors;
    // Written as a difference so that lba + sectors cannot overflow; the first test guarantees
    // that end - lba is not negative. With an end of 1000, 2 sectors from 998 pass and 3 do not.
    return lba < end && sectors <= end - lba;
}

// The caller passes either in or out, and that choice makes it a write or a read. OtherShape means
// the parameters are not this form, and the caller then goes to a0Store_ instead of failing.
TarqSimDrive::Raw TarqSimDrive::RawSectors(const BYTE* p, const BYTE* in, BYTE* out, DWORD len) {
    // The normal code's raw form: sector address p[28..31], count p[32..33];
    // the data covers whole sectors from the address, the last one filled
    // up with zeros on a write. One the drive cannot reach fails, as on the
    // plain commands.
    const ULONGLONG lba = hdr::Get32(p, 28);
    const DWORD count = static_cast<DWORD>(p[32] | (p[33] << 8));
    // 700 bytes make 2 sectors, the second with 188 bytes. The count in the request may be larger
    // than that; a smaller one marks another form.
    const DWORD sectors = (len + kSector - 1) / kSector;
    if (len == 0 || sectors > count) return Raw::OtherShape;
    if (!Addressable(lba, sectors)) return Raw::Failed;
    for (DWORD i = 0; i < sectors; ++i) {
        const DWORD n = std::min<DWORD>(kSector, len - i * kSector);
        if (in != nullptr) {
            // A failed sector ends the write at once, and the sectors stored before it stay
            // stored.
            if (!StoreSector(lba + i, in + i * kSector, n)) return Raw::Failed;
            continue;
        }
        LoadSector(lba + i, out + i * kSector, n);
    }
    return Raw::Done;
}

bool TarqSimDrive::ReadSectors(Op& op, int group) {
    // Replies and stores fill just what they have, so whatever they leave out must read as zeros
    // and not as the caller's old buffer.
    std::memset(op.buf, 0, op.len);
    if (vendor_ && op.lba == TarqProtocol::kVendorLba) {
        if (pending_) {
            if (vendorReq_.Refuses(pending_->group)) {
                // A refused request is dropped, so the next read of the vendor address gets the
                // vendor-mode answer and does not repeat the refusal.
                pending_.reset();
                return false;
            }
            Reply(op.buf, op.len);
            // Taken after the reply is built: the host still receives this answer, and its next
            // vendor command finds a drive that is locked again.
            if (TakeFault(Fault::LeaveVendorMode, group)) vendor_ = false;
            return true;
        }
        // The proof of vendor mode.
        std::memcpy(op.buf, TarqProtocol::kVendorAnswer.data(),
                    std::min<std::size_t>(op.len, TarqProtocol::kVendorAnswer.size()));
        // The marker takes bytes 256 to 259, hence the limit of 260.
        if (op.len >= 260) hdr::Put32(op.buf, 256, TarqProtocol::kVendorMarker);
        return true;
    }
    if (!vendor_) {
        // Single-sector reads of the unlock addresses, in their order.
        const auto& seq = TarqProtocol::kUnlockLbas;
        if (op.len == kSector && op.lba == seq[unlockStep_]) {
            // The last unlock read switches the mode but still returns its plain sector below, so
            // the host needs another read to see that it worked. With IgnoreUnlock the drive stays
            // locked and the sequence starts over.
            if (++unlockStep_ == seq.size()) {
                unlockStep_ = 0;
                if (!TakeFault(Fault::IgnoreUnlock, -1)) vendor_ = true;
            }
        } else {
            // A wrong read starts over, but a read of the first address counts as step 1: reading
            // it twice and then going on with the second address still unlocks.
            unlockStep_ = (op.len == kSector && op.lba == seq[0]) ? 1 : 0;
        }
    }
    DWORD sectors = (op.len + kSector - 1) / kSector;
    if (!Addressable(op.lba, sectors)) return false;
    for (DWORD i = 0; i < sectors; ++i)
        LoadSector(op.lba + i, op.buf + i * kSector, std::min<DWORD>(kSector, op.len - i * kSector));
    return true;
}

bool TarqSimDrive::WriteSectors(Op& op, int group) {
    if (vendor_ && op.lba == TarqProtocol::kVendorLba) {
        if (!VendorRequest(op.buf, op.len)) return false;
        // A bare header leaves this fault alone, so that it can strike when the reply is read; a
        // request with data has no reply and takes it here.
        if (op.len > hdr::kSize && TakeFault(Fault::LeaveVendorMode, group)) vendor_ = false;
        return true;
    }
    // A plain write between the unlock reads breaks the sequence.
    unlockStep_ = 0;
    DWORD sectors = (op.len + kSector - 1) / kSector;
    if (!Addressable(op.lba, sectors)) return false;
    for (DWORD i = 0; i < sectors; ++i)
        if (!StoreSector(op.lba + i, op.buf + i * kSector, std::min<DWORD>(kSector, op.len - i * kSector))) return false;
    // Counts just the sectors inside the user area: with a capacity of 1000, a write of 8 from 996
    // counts 4, and one that starts in the raw area counts none.
    if (op.lba < Capacity()) CountSmart(fw::kSmartHostWrites, std::min<ULONGLONG>(sectors, Capacity() - op.lba));
    return true;
}

void TarqSimDrive::CountSmart(BYTE id, ULONGLONG n) {
    std::array<BYTE, kSector> record{};
    // The record's place depends on the capacity, so after a capacity change the counts are looked
    // for somewhere else. StoreSector is used because WriteSectors would count this write as the
    // host's.
    const ULONGLONG at = Capacity() + fw::kSmartRecordSector;
    LoadSector(at, record.data(), kSector);
    fw::AddSmartCount(record.data(), id, n);
    StoreSector(at, record.data(), kSector);
}

// ---- the vendor protocol -------------------------------------------------------------

bool TarqSimDrive::VendorRequest(const BYTE* buf, DWORD len) {
    // The checks go from length to signature, header seal and data sum. A request that fails one
    // aborts the ATA command, is not logged and leaves an earlier pending request in place.
    if (len < hdr::kSize) return false;
    if (std::memcmp(buf, TarqProtocol::kRequestSignature.data(), TarqProtocol::kRequestSignature.size()) != 0)
        return false;
    if (!hdr::Sealed(buf)) return false;
    const BYTE* data = buf + hdr::kSize;
    DWORD dataLen = len - hdr::kSize;
    // The data sum is optional: a header that carries none has its data accepted unchecked.
    bool dataSum = hdr::HasDataSum(buf);
    if (dataSum && hdr::RequestDataSum(data, dataLen) != hdr::Get32(buf, hdr::kOffDataSum)) return false;

    ReceivedHeader h;
    h.group = buf[hdr::kOffGroup];
    h.subCode = buf[hdr::kOffSubCode];
    h.sectors = buf[hdr::kOffSectors];
    std::memcpy(h.params.data(), buf + hdr::kOffParams, hdr::kParamSize);
    h.sequence = hdr::Get32(buf, hdr::kOffSequence);
    h.dataSum = dataSum;
    h.payload = dataLen;
    headers_.push_back(h);
    KeepLatest(headers_, logLimit_);
    // The observer runs with lock_ held, so other users of the drive wait for it, and it must not
    // wait for them.
    if (observer_) observer_(h);
    // Any other group between the 0x5A requests ends the raw run that the mirror handler follows.
    if (h.group != 0x5A) mirror_.EndRawRun();
    // The first sum is a debt that Exec sleeps off; the second is never reduced and is what
    // LatencyChargedUs reports.
    owedLatencyUs_ += latencyUs_;
    latencyChargedUs_ += latencyUs_;

    // A header alone asks for the reply that the next read of the vendor
    // address brings, unless it is a write that carries no data: sub-code 0
    // outside the reads that use it.
    bool readsWithSubCode0 = h.group == 0x58 || h.group == 0x5B || h.group == 0x61;
    // A lone 0x50 header with sub-code 1 waits for a read, as does a lone 0x58 with sub-code 0,
    // while a lone 0x50 with sub-code 0 goes on to HandleWrite with no data. A new request
    // replaces one whose reply was never fetched.
    if (dataLen == 0 && (h.subCode != 0 || readsWithSubCode0)) {
        Pending p;
        p.group = h.group;
        p.subCode = h.subCode;
        p.params = h.params;
        p.sequence = h.sequence;
        pending_ = p;
        return true;
    }
    // A write makes a reply that is still waiting void, so a later read cannot pick up an answer
    // to an older request.
    pending_.reset();
    if (!HandleWrite(h.group, h.subCode, h.params.data(), data, dataLen)) return false;
    // Depends on the request's group alone, so it also applies when the jump block was not valid
    // or the jump was ignored.
    if (h.group == 0x12 && config_.leaveVendorModeAfterJump) vendor_ = false;
    return true;
}

void TarqSimDrive::Reply(BYTE* buf, DWORD len) {
    // Copied and cleared before the work, so each request is answered once.
    Pending req = *pending_;
    pending_.reset();
    ++replies_;
    const int g = req.group;
    const int sub = req.subCode;
    BYTE* data = buf + hdr::kSize;
    DWORD dataLen = len > hdr::kSize ? len - hdr::kSize : 0;
    // Must come before the header is filled: group 0x10 writes into the header area itself, and
    // the signature, sequence, sums and status are then laid over it.
    bool ok = HandleRead(req, buf, data, dataLen);

    std::memcpy(buf, TarqProtocol::kReplySignature.data(), TarqProtocol::kReplySignature.size());
    DWORD seq = req.sequence;
    if (TakeFault(Fault::SequenceMismatch, g, nullptr, false, sub)) seq += 1;
    hdr::Put32(buf, hdr::kOffSequence, seq);
    // A failed read is still a good ATA command: the failure stands in the reply's status words.
    // This differs from a failed write, which aborts the command.
    if (ok && !TakeFault(Fault::StatusFailed, g, nullptr, false, sub)) {
        if (dataLen != 0) {
            DWORD sum = hdr::ReplyDataSum(data, dataLen);
            if (TakeFault(Fault::BadDataChecksum, g, nullptr, false, sub)) sum ^= 0x1;
            hdr::Put32(buf, hdr::kOffDataSum, sum);
            // Sum and status are each stored a second time inverted, so the host can check one
            // against the other.
            hdr::Put32(buf, hdr::kOffDataSumNot, ~sum);
        }
        hdr::Put32(buf, hdr::kOffStatus, 0);
        hdr::Put32(buf, hdr::kOffStatusNot, ~DWORD{0});
    } else {
        hdr::Put32(buf, hdr::kOffDataSum, 0);
        hdr::Put32(buf, hdr::kOffDataSumNot, 0);
        hdr::Put32(buf, hdr::kOffStatus, hdr::kStatusFailed);
        hdr::Put32(buf, hdr::kOffStatusNot, ~hdr::kStatusFailed);
    }
    // Sealing covers the injected sequence, data sum and status errors, so each shows up as that
    // error alone. The two faults below are applied afterwards because sealing would put the
    // header checksum right again.
    hdr::Seal(buf);
    if (TakeFault(Fault::BadHeaderChecksum, g, nullptr, false, sub)) buf[hdr::kOffChecksum] ^= 0x01;
    if (TakeFault(Fault::BadSignature, g, nullptr, false, sub)) buf[0] ^= 0xFF;
}

// False aborts the ATA command. A case that ends in break falls through to groups_, where the read
// side finds the bytes again by group.
bool TarqSimDrive::HandleWrite(BYTE group, BYTE subCode, const BYTE* p, const BYTE* data, DWORD len) {
    std::vector<BYTE> bytes(data, data + len);
    switch (group) {
        case 0x11:
            if (refusedRamWrite_ && hdr::Get32(p, 0) == *refusedRamWrite_) return false;
            // The shorter of the payload and the sector count in parameter bytes 4 and 5 wins: a
            // count of 2 with 1536 bytes sent loads 1024.
            ram_.Download(hdr::Get32(p, 0), data, std::min<DWORD>(len, DWORD{hdr::Get16(p, 4)} * kSector));
            return true;
        case 0x12: {
            // The validity test comes first, so a malformed jump block does not use up an
            // IgnoreJump fault.
            if (fw::CRamJumpHandler::IsValidJump(data, len) && !TakeFault(Fault::IgnoreJump, group)) {
                const std::string before = ram_.Running();
                ram_.Jump(data, len);
                // After LimitScanCodeStarts(1) the first jump into the scan code runs and the
                // second is undone by restoring the earlier name. A negative value sets no limit.
                if (ram_.Running() == TarqJump::kNameScan && scanStartsLeft_ >= 0) {
                    if (scanStartsLeft_ == 0)
                        ram_.SetRunning(before);
                    else
                        --scanStartsLeft_;
                }
                // The images must be in RAM before the capacity is taken, because it is read from
                // the IDENTIFY page in one of them.
                if (ram_.Running() == TarqJump::kNameCode) {
                    LoadCodeImages();
                    TakeProducedCapacity();
                }
            }
            // Each jump request is recorded, also one that was ignored or not valid.
            Jump j;
            std::memcpy(j.param.data(), p, 8);
            j.data = std::move(bytes);
            jumps_.push_back(std::move(j));
            return true;
        }
        case 0x51:
            if (TarqTableBlock::IsTablePageForm(p, len)) return table_.WriteIndex(p, data, len);
            params_[Key(p, 32)] = std::move(bytes);
            return true;
        case 0x53:
            if (envir_.Section(p, data, len) == fw::CEnvirSectionHandler::Take::Refused) return false;
            exStore_[Key(p, 4)] = std::move(bytes);
            return true;
        case 0x60:
            envir_.TableEnvir(data, len);
            ex2Store_ = std::move(bytes);
            return true;
        case 0xA0:
            // Sector form first; other parameters make it a block stored under the six bytes from
            // 28 on.
            if (const Raw r = RawSectors(p, data, nullptr, len); r != Raw::OtherShape) return r == Raw::Done;
            a0Store_[Key(p + 28, 6)] = std::move(bytes);
            return true;
        case 0x70:
        case 0x71:
            // The list is interpreted by the mirror handler and, through the break, also kept as
            // raw bytes for the group.
            mirror_.KeepList(group, p, data, len);
            break;
        case 0x50:
            // The more specific forms are tested first. The plain row write at the end accepts any
            // parameters, so a new form has to be placed before it.
            if (TarqTableBlock::IsTableBlockOp(p)) return table_.Write(p, true, data, len);
            if (TarqEnvir::IsScanBlock(p, len)) return scan_.Write(p, data, len);
            if (TarqTableBlock::IsTablePageForm(p, len)) return table_.WriteIndex(p, data, len);
            return WriteFlashPages(hdr::Get32(p, 0), p[8], p[10], data, len, false);
        case 0x5A:
            if (TarqTableBlock::IsTablePageForm(p, len)) return table_.Write(p, false, data, len);
            return WriteFlashPages(hdr::Get32(p, 0), p[8], p[10], data, len, true);
        // This group addresses table rows by logical number, which RowAt translates, and keeps its
        // parameters at other offsets than 0x50 does.
        case 0x63: return WriteFlashPages(hdr::Get32(p, 8), p[5], p[6], data, len, false, true);
        case fw::CSpiNorHandler::kGroup: return spi_.Write(subCode, p, data, len);
        case TarqRdtForm::kInfoRequest:
            // Without running scan code and without an information block, the request is stored as
            // plain group data.
            if (ram_.RdtScanRunning() || rdt_.HasInfo()) return rdt_.WriteInfo(p, data, len, ram_.RdtScanRunning());
            break;
        case fw::CRdtScanHandler::kBlockCheckGroup: {
            if (subCode != 0 || !ram_.RdtScanRunning()) return false;
            // The check works on the settings block as it stands in RAM now, so whatever the host
            // last wrote there counts.
            std::vector<BYTE> image(fw::CRdtScanHandler::kScanUdpSize);
            ram_.Read(fw::CRdtScanHandler::kScanUdpRam, image.data(), static_cast<DWORD>(image.size()), false);
            return rdt_.BlockCheck(image.data(), static_cast<DWORD>(image.size()));
        }
        case 0x62:
            if (subCode != 0) break;
            if (table_.IsClusterForm(p)) {
                // The cluster form fails the command on a failed program and,
                // like the page forms, leaves the die's status for 0x61.
                const bool ok = table_.WriteClusters(p, data, len);
                NandAddress at;
                // Stored under the translated channel and CE, not the numbers in the request,
                // because the 0x61 read translates its numbers the same way.
                if (table_.RowAddress(p[9], p[10], hdr::Get32(p, 12), at)) flashStatus_[{at.channel, at.ce}] = ok ? 0 : 1;
                return ok;
            }
            return WritePagesWithSpare(p, data, len);
        default:
            // Refusal is asked before the handler sees the data; groups it does not take end up in
            // groups_.
            if (vendorReq_.RefusesWrite(group)) return false;
            if (vendorReq_.Write(group, data, len)) return true;
            break;
    }
    groups_[group] = std::move(bytes);
    return true;
}

bool TarqSimDrive::HandleRead(const Pending& req, BYTE* reply, BYTE* data, DWORD len) {
    const BYTE* p = req.params.data();
    switch (req.group) {
        case 0x10: {
            auto text = [&](DWORD at, const std::string& s) {
                std::memcpy(reply + at, s.data(), std::min<std::size_t>(s.size(), 40));
            };
            // Texts are cut at 40 bytes and get no terminator of their own; shorter ones are
            // followed by the zeros from ReadSectors.
            if (req.subCode == 0xFE) {
                text(40, config_.model);
                text(80, ram_.Running().empty() ? config_.firmware : ram_.Running());
                std::memcpy(reply + 248, config_.identWord.data(), 4);
            } else if (std::any_of(config_.fwInfo.begin(), config_.fwInfo.end(), [](BYTE b) { return b != 0; })) {
                std::memcpy(reply + 120, config_.fwInfo.data(), config_.fwInfo.size());
            } else {
                // The flash-ID block: 16 IDs of 8 bytes, channel k / 4 and CE
                // k % 4, from the NAND; an absent die reads 0xFF.
                for (BYTE k = 0; k < 16; ++k) {
                    BYTE id[6];
                    // For k = 5 this is channel 1, CE 1 at byte 160. Sixteen entries end at byte
                    // 247, just before the identification word. A present die fills 6 of its 8
                    // bytes and the other 2 stay zero.
                    BYTE* at = reply + 120 + 8 * k;
                    if (nand_->ReadId(static_cast<BYTE>(k / 4), static_cast<BYTE>(k % 4), id)) std::memcpy(at, id, 6);
                    else std::memset(at, 0xFF, 8);
                }
            }
            std::memcpy(reply + 252, config_.identTail.data(), 8);
            return true;
        }
        case 0x90:
            if (len) data[0] = config_.rdtScanCode || ram_.RdtScanRunning() ? 0xAA : 0x00;
            return true;
        case 0x11: {
            // One read uses up at most one of the two faults: the second is not tried when the
            // first was taken.
            const bool first = TakeFault(Fault::ChangeRamRead, req.group);
            const bool last = !first && TakeFault(Fault::ChangeRamReadEnd, req.group);
            const DWORD n = std::min<DWORD>(len, DWORD{hdr::Get16(p, 4)} * kSector);
            ram_.Read(hdr::Get32(p, 0), data, n, first || last, last);
            // Laid over the data after the RAM read, since the read would overwrite it.
            if (ram_.RdtScanRunning() && rdt_.HasInfo()) rdt_.OverlayInfoRam(hdr::Get32(p, 0), data, n);
            return true;
        }
        case 0x51: {
            if (TarqMirrorForm::IsMirrorForm(p, len)) return mirror_.ReadAtColumn(p, data, len);
            // A key that was never written is no error: the reply is good and its data zeros. The
            // other keyed stores answer the same way.
            auto it = params_.find(Key(p, 32));
            if (it != params_.end()) CopyOut(data, len, it->second);
            return true;
        }
        case 0x52: {
            if (TarqTableBlock::IsTableBlockOp(p)) return table_.Erase(p, data, len);
            if (TarqEnvir::IsScanBlock(p, len)) return scan_.Exec(p, data, len);
            if (p[282] == kFlashErase) {
                BYTE ch = p[8], ce = p[10];
                WaitReady(ch, ce);
                NandAddress at = SplitRow(nand_->Geometry(), ch, ce, hdr::Get32(p, 0));
                NandResult r = nand_->Erase(ch, ce, at.block, at.lun);
                // A failed erase is reported in the reply's data and kept for a later 0x61 read;
                // the reply itself still has good status.
                BYTE status = r == NandResult::Ok ? 0 : 1;
                flashStatus_[{ch, ce}] = status;
                if (len) data[0] = status;
                return true;
            }
            auto it = info_.find(req.subCode);
            if (it != info_.end()) CopyOut(data, len, it->second);
            return true;
        }
        case 0x53: {
            auto it = exStore_.find(Key(p, 4));
            if (it != exStore_.end()) CopyOut(data, len, it->second);
            return true;
        }
        case 0x60: CopyOut(data, len, ex2Store_); return true;
        case 0xA0: {
            // Tried in the same order as on the write side, so a request shape reaches the same
            // store in both directions.
            if (const Raw r = RawSectors(p, nullptr, data, len); r != Raw::OtherShape) return r == Raw::Done;
            auto it = a0Store_.find(Key(p + 28, 6));
            if (it != a0Store_.end()) CopyOut(data, len, it->second);
            return true;
        }
        case 0x50:
            // As on the write side, special forms come before the plain row read, which takes
            // whatever is left.
            if (TarqTableBlock::IsTableBlockOp(p)) return table_.Read(p, true, data, len);
            // The scan code serves its scan blocks by the flash-parameter
            // section it was sent; without one, a block of that shape is an
            // RDT page read.
            if (TarqEnvir::IsScanBlock(p, len) || IsPartScanRead(p, len)) {
                if (ram_.RdtScanRunning() && !envir_.Latest(TarqEnvir::kFlashParamSection))
                    return rdt_.ReadPage(p, data, len);
                return scan_.Read(p, data, len);
            }
            if (TarqMirrorForm::IsMirrorForm(p, len)) return mirror_.ReadAtColumn(p, data, len);
            return ReadFlashPages(hdr::Get32(p, 0), p[8], p[10], data, len, false);
        case 0x5A:
            if (TarqMirrorForm::IsRawForm(p, len)) return mirror_.ReadRawPiece(p, data, len);
            if (TarqTableBlock::IsTablePageForm(p, len)) return table_.Read(p, false, data, len);
            return ReadFlashPages(hdr::Get32(p, 0), p[8], p[10], data, len, true);
        case 0x63: return ReadFlashPages(hdr::Get32(p, 8), p[5], p[6], data, len, false, true);
        case fw::CSpiNorHandler::kGroup: return spi_.Read(req.subCode, p, data, len);
        case 0x5B: {
            if (fw::CScanBlockHandler::IsMultiRead(p, len)) return scan_.ReadMulti(p, data, len);
            BYTE id[6];
            // An absent die fails this read, whereas the ID block of group 0x10 shows it as 0xFF
            // bytes.
            if (!nand_->ReadId(p[8], p[10], id)) return false;
            std::memcpy(data, id, std::min<DWORD>(len, 6));
            return true;
        }
        case 0x62:
            if (mirror_.IsSplitRead(p)) return mirror_.ReadSplit(p, data, len);
            if (table_.IsClusterForm(p)) return table_.ReadClusters(p, data, len);
            return ReadPagesWithSpare(p, data, len);
        case 0x61: {
            NandAddress at;
            // Row 0 serves only to translate the logical channel and CE into the die under which
            // the writers left their status. A die without an entry reads as 0, good.
            if (!table_.RowAddress(p[5], p[6], 0, at)) return false;
            WaitReady(at.channel, at.ce);
            auto it = flashStatus_.find({at.channel, at.ce});
            if (len) data[0] = it == flashStatus_.end() ? 0 : it->second;
            return true;
        }
        case TarqRdtForm::kInfoRequest:
            if (req.subCode == 1 && rdt_.HasInfo()) return rdt_.ReadInfo(p, data, len, ram_.RdtScanRunning());
            break;
        case fw::CRdtScanHandler::kBlockCheckGroup:
            if (req.subCode != 1 || !ram_.RdtScanRunning()) return false;
            rdt_.BlockCheckReply(data, len);
            return true;
        default:
            if (fw::CVendorRequestHandler::IsMine(req.group)) {
                vendorReq_.Read(req.group, req.params.data(), data, len);
                return true;
            }
            break;
    }
    // The fallback for groups without a handler of their own: it returns what was last written or
    // set by SetGroupData, or zeros.
    auto it = groups_.find(req.group);
    if (it != groups_.end()) CopyOut(data, len, it->second);
    return true;
}

// ---- flash -----------------------------------------------------------------------------

void TarqSimDrive::WaitReady(BYTE ch, BYTE ce) {
    // A die still busy after the wait refuses the operation that follows.
    TarqSim::WaitReady(*nand_, ch, ce);
}

bool TarqSimDrive::WriteFlashPages(DWORD row, BYTE ch, BYTE ce, const BYTE* data, DWORD len, bool withSpare,
                                   bool tableRows) {
    NandGeometry g = nand_->Geometry();
    // With spare bytes, the data is a run of page plus spare pieces, so the stride grows by the
    // spare size.
    DWORD stride = g.pageBytes + (withSpare ? g.spareBytes : 0);
    bool ok = true;
    std::vector<BYTE> page(g.pageBytes + g.spareBytes);
    // Set before the loop so that a request without data still records its status for the die it
    // names.
    NandAddress where = SplitRow(g, ch, ce, row);
    for (DWORD at = 0, i = 0; at < len; at += stride, ++i) {
        // 0xFF is the erased state, so cells the data does not reach stay unprogrammed. With
        // 16384-byte pages and no spare, 20000 bytes put 3616 into the second page and leave its
        // rest at 0xFF.
        std::fill(page.begin(), page.end(), 0xFF);
        std::memcpy(page.data(), data + at, std::min(stride, len - at));
        DWORD r = row + i;
        if (!RowAt(tableRows, ch, ce, r, where)) return false;
        WaitReady(where.channel, where.ce);
        NandResult res = nand_->Program(where, page.data(), withSpare ? page.data() + g.pageBytes : nullptr);
        // A failed page does not stop the ones after it; one failure is enough to make the common
        // status bad.
        if (res != NandResult::Ok) ok = false;
    }
    flashStatus_[{where.channel, where.ce}] = ok ? 0 : 1;
    return true;  // the outcome is the status byte, read with 0x61
}

bool TarqSimDrive::RowAt(bool tableRows, BYTE ch, BYTE ce, DWORD row, NandAddress& at) const {
    // Just the table translation can fail. The plain split takes the channel and CE as they are.
    if (tableRows) return table_.RowAddress(ch, ce, row, at);
    at = SplitRow(nand_->Geometry(), ch, ce, row);
    return true;
}

// Pages are read to the end even after an error, so the buffer holds the data of the good ones;
// the false result then sets the failed status in the reply.
bool TarqSimDrive::ReadFlashPages(DWORD row, BYTE ch, BYTE ce, BYTE* data, DWORD len, bool withSpare,
                                  bool tableRows) {
    NandGeometry g = nand_->Geometry();
    DWORD stride = g.pageBytes + (withSpare ? g.spareBytes : 0);
    std::vector<BYTE> page(g.pageBytes + g.spareBytes);
    // Table pieces read by logical address come through the table ECC the
    // table environment switches on, as the table firmware reads them.
    const std::vector<BYTE>* tabEnvir = tableRows ? envir_.Find(TarqEnvir::kTableEnvirType) : nullptr;
    // The size is tested before the byte is read, as the section may be shorter. A 0 in this byte
    // means the table ECC is on; without the section the pages are read undecoded.
    const bool decoded = tabEnvir != nullptr && tabEnvir->size() > TarqTableBlock::Envir::TAB_ECC_OFF &&
                         (*tabEnvir)[TarqTableBlock::Envir::TAB_ECC_OFF] == 0;
    bool ok = true;
    for (DWORD at = 0, i = 0; at < len; at += stride, ++i) {
        DWORD r = row + i;
        NandAddress where;
        if (!RowAt(tableRows, ch, ce, r, where)) return false;
        WaitReady(where.channel, where.ce);
        NandResult res = decoded ? nand_->ReadDecoded(where, page.data(), page.data() + g.pageBytes)
                                 : nand_->Read(where, page.data(), page.data() + g.pageBytes);
        if (res != NandResult::Ok) ok = false;
        // The page buffer holds main data and then spare, so a stride without spare copies just
        // the main part.
        std::memcpy(data + at, page.data(), std::min(stride, len - at));
    }
    return ok;
}

bool TarqSimDrive::WritePagesWithSpare(const BYTE* p, const BYTE* data, DWORD len) {
    NandGeometry g = nand_->Geometry();
    BYTE ch = p[9], ce = p[10];
    DWORD row = hdr::Get32(p, 12);
    // Whole pages only: bytes left over after the last full page are not programmed.
    DWORD pages = len / g.pageBytes;
    bool ok = true;
    std::vector<BYTE> spare(g.spareBytes, 0xFF);
    NandAddress where = SplitRow(g, ch, ce, row);
    for (DWORD i = 0; i < pages; ++i) {
        std::fill(spare.begin(), spare.end(), 0xFF);
        // The spare bytes travel in the parameters from byte 16 on. With 16 spare bytes a page,
        // page 2 takes bytes 48 to 63. Pages whose spare would start behind the parameter area are
        // programmed with 0xFF.
        DWORD from = 16 + i * g.spareBytes;
        if (from < hdr::kParamSize) std::memcpy(spare.data(), p + from, std::min(g.spareBytes, hdr::kParamSize - from));
        if (!table_.RowAddress(ch, ce, row + i, where)) return false;
        WaitReady(where.channel, where.ce);
        if (nand_->Program(where, data + i * g.pageBytes, spare.data()) != NandResult::Ok) ok = false;
    }
    // Recorded for the die of the last page, and bad if any page of the request failed.
    flashStatus_[{where.channel, where.ce}] = ok ? 0 : 1;
    return true;
}

bool TarqSimDrive::ReadPagesWithSpare(const BYTE* p, BYTE* data, DWORD len) {
    NandGeometry g = nand_->Geometry();
    DWORD pages = p[0];
    // The 54 page entries of 8 bytes from byte 8 on end at byte 440. A count outside the range
    // gets a good reply with zeros.
    if (pages == 0 || pages > 54) return true;
    // Parameter bytes 2 and 3 hold the data size of all pages together: 0x8000 for 4 pages makes
    // 8192 each.
    DWORD pageBytes = hdr::Get16(p, 2) / pages;
    DWORD statusWords = p[8] == 1 ? 1 : 2;
    std::vector<BYTE> page(g.pageBytes + g.spareBytes);
    std::vector<WORD> failed;
    // Places a piece at its computed offset and clips it to the reply, so a host that asks for
    // less simply gets the front of the layout.
    auto put = [&](DWORD at, const BYTE* src, DWORD n) {
        if (at < len) std::memcpy(data + at, src, std::min(n, len - at));
    };
    // The reply holds the pages' data, their spares, the status words and then the list of failed
    // pages. For 2 pages of 8192 with 16 spare bytes and one status word each, these start at 0,
    // 16384, 16416 and 16420.
    DWORD spareAt = pages * pageBytes;
    DWORD statusAt = spareAt + pages * g.spareBytes;
    for (DWORD i = 0; i < pages; ++i) {
        const BYTE* e = p + 8 + 8 * i;
        NandAddress where;
        // Byte 3 of the entry is a page offset added to the row in its last four bytes.
        if (!table_.RowAddress(e[1], e[2], hdr::Get32(e, 4) + e[3], where)) return false;
        WaitReady(where.channel, where.ce);
        NandResult res = nand_->Read(where, page.data(), page.data() + g.pageBytes);
        // Limited to the real page size, so that a larger requested size does not copy spare bytes
        // as page data.
        put(i * pageBytes, page.data(), std::min(pageBytes, g.pageBytes));
        put(spareAt + i * g.spareBytes, page.data() + g.pageBytes, g.spareBytes);
        WORD status = res == NandResult::Ok ? 0 : 1;
        for (DWORD j = 0; j < statusWords; ++j)
            put(statusAt + (i * statusWords + j) * 2, reinterpret_cast<const BYTE*>(&status), 2);
        if (res != NandResult::Ok) failed.push_back(static_cast<WORD>(i));
    }
    // Injected pages appear in the list but not in the status words, and they are used up by this
    // one read.
    failed.insert(failed.end(), extraFailedPages_.begin(), extraFailedPages_.end());
    extraFailedPages_.clear();
    // The list of failed pages: a count in its second word, one page number
    // every two words from the third on.
    DWORD listAt = statusAt + pages * statusWords * 2;
    WORD count = static_cast<WORD>(failed.size());
    put(listAt + 2, reinterpret_cast<const BYTE*>(&count), 2);
    for (std::size_t k = 0; k < failed.size(); ++k)
        put(listAt + 4 + 4 * static_cast<DWORD>(k), reinterpret_cast<const BYTE*>(&failed[k]), 2);
    return true;
}

// ---- ATA IDENTIFY ----------------------------------------------------------------------

void TarqSimDrive::IdentifyPage(BYTE* page) const {
    // The caller must pass a zeroed page: words that are not set here are left alone, and the
    // checksum at the end covers them too.
    auto word = [page](int w, WORD v) { hdr::Put16(page, static_cast<DWORD>(w * 2), v); };
    word(0, 0x0040);
    AtaString(page, 10, 10, config_.serial);
    AtaString(page, 23, 4, config_.firmware);
    AtaString(page, 27, 20, config_.model);
    word(49, 0x0300);            // LBA and DMA
    word(83, 0x4400);            // 48-bit addressing
    word(86, 0x0400);
    ULONGLONG n = Capacity();
    // The 28-bit field stops at 0x0FFFFFFF on larger drives; the full capacity stands in words 100
    // to 103.
    DWORD n28 = n > 0x0FFFFFFF ? 0x0FFFFFFF : static_cast<DWORD>(n);
    word(60, static_cast<WORD>(n28 & 0xFFFF));
    word(61, static_cast<WORD>(n28 >> 16));
    for (int i = 0; i < 4; ++i) word(100 + i, static_cast<WORD>((n >> (16 * i)) & 0xFFFF));
    word(169, 0x0001);           // TRIM supported
    page[510] = 0xA5;
    BYTE sum = 0;
    for (int i = 0; i < 511; ++i) sum = static_cast<BYTE>(sum + page[i]);
    // Makes the 512 bytes sum to 0: if the first 511 sum to 0x30, this byte is 0xD0. The 0xA5
    // before it marks the checksum as present.
    page[511] = static_cast<BYTE>(-sum);
}

// ---- state, stores, faults, log --------------------------------------------------------

bool TarqSimDrive::VendorMode() const {
    plat::MutexLock lk(lock_);
    return vendor_;
}

void TarqSimDrive::SetVendorMode(bool on) {
    plat::MutexLock lk(lock_);
    vendor_ = on;
    // A half-finished unlock and an unread reply belong to the old mode and are dropped with it.
    unlockStep_ = 0;
    pending_.reset();
}

void TarqSimDrive::SetGone(bool gone) {
    plat::MutexLock lk(lock_);
    gone_ = gone;
    // Wakes a command that hangs, which then sees gone_ and ends with NoDevice. Setting false
    // makes the drive answer again.
    hangCv_.notify_all();
}

DriveConfig TarqSimDrive::Config() const {
    plat::MutexLock lk(lock_);
    return config_;
}

void TarqSimDrive::SetConfig(const DriveConfig& config) {
    plat::MutexLock lk(lock_);
    // A capacity taken from a production stays in force and goes before the sector count given
    // here.
    config_ = config;
}

void TarqSimDrive::PokeMemory(DWORD address, const std::vector<BYTE>& bytes) {
    plat::MutexLock lk(lock_);
    ram_.Poke(address, bytes.data(), static_cast<DWORD>(bytes.size()));
}

std::vector<BYTE> TarqSimDrive::PeekMemory(DWORD address, DWORD length) const {
    plat::MutexLock lk(lock_);
    std::vector<BYTE> out(length, 0);
    ram_.Read(address, out.data(), length, false);
    return out;
}

void TarqSimDrive::WithRdtFirmware(const std::function<void(fw::CRdtScanHandler&)>& fn) {
    plat::MutexLock lk(lock_);
    // Runs under lock_, so fn must not call methods of the drive that take it, nor keep the
    // reference after it returns.
    fn(rdt_);
}

void TarqSimDrive::WithSpiFlash(const std::function<void(fw::CSpiNorHandler&)>& fn) {
    plat::MutexLock lk(lock_);
    fn(spi_);
}

void TarqSimDrive::SetCodeImages(CodeImages images) {
    plat::MutexLock lk(lock_);
    // Nothing is loaded yet: the images go into RAM at the next jump to the normal code, and a
    // power cycle discards them.
    codeImages_ = std::move(images);
}

bool TarqSimDrive::PowerCycle(std::string* why) {
    plat::MutexLock lk(lock_);
    // Limits the test to one run per power cycle, so the loop makes at most two passes.
    bool tested = false;
    for (;;) {
        // What a real drive loses without power is reset here. Flash contents, user sectors and
        // the SMART record are left as they are.
        ram_ = fw::CRamJumpHandler();
        vendor_ = false;
        unlockStep_ = 0;
        pending_.reset();
        envir_ = fw::CEnvirSectionHandler();
        exStore_.clear();
        ex2Store_.clear();
        mirror_.EndRawRun();
        codeImages_ = CodeImages{};
        fw::BootLoad boot;
        std::string reason;
        // Without a boot in the NAND the drive stays with cleared RAM and no running code. The
        // reason is handed out only if the caller gave a place for it.
        if (!fw::FindNandBoot(*nand_, boot, reason)) {
            if (why != nullptr) *why = reason;
            return false;
        }
        for (const auto& [address, bytes] : boot.items)
            ram_.Poke(address, bytes.data(), static_cast<DWORD>(bytes.size()));
        // Long enough for the RDT-scan code's UDP, which is longer than the normal code's.
        std::vector<BYTE> udp(std::max<std::size_t>(fw::kG3UdpBytes, fw::CRdtScanHandler::kScanUdpSize));
        ram_.Read(kUdpRam, udp.data(), static_cast<DWORD>(udp.size()), false);
        if (fw::CRdtScanHandler::IsRdtScanUdp(udp.data(), static_cast<DWORD>(udp.size()))) {
            // The RDT-scan code runs the test the host prepared, at once here
            // where a drive takes hours. The test erases every block but its
            // records, its own boot among them: the drive is then as it is
            // when powered on again after its test, up from its boot ROM.
            const fw::RdtScanSettings run = fw::CRdtScanHandler::SettingsOfUdp(udp.data(), static_cast<DWORD>(udp.size()));
            // If no test was prepared, or it already ran in this cycle, the drive stays in the
            // scan code below.
            if (!tested && rdt_.RunPrepared(run)) {
                // The pass that ran the test counts as a power-on of its own, so a cycle with a
                // test adds 2 when the drive then finds a boot.
                CountSmart(fw::kSmartPowerCycles, 1);
                tested = true;
                continue;
            }
            ram_.SetRunning(std::string(TarqJump::kNameScan));
            TakeProduction();
            CountSmart(fw::kSmartPowerCycles, 1);
            return true;
        }
        ram_.SetRunning(std::string(TarqJump::kNameCode));
        // Comes before the SMART count, because the record's place depends on the capacity taken
        // here.
        TakeProduction();
        CountSmart(fw::kSmartPowerCycles, 1);
        // Started on a production's tables, the code brings its index's
        // run-time words current before it serves the host.
        if (producedSectors_ != 0) (void)fw::KeepIndexRunTimeWords(*nand_, udp.data(), producedSectors_);
        return true;
    }
}

// At power-on the firmware takes its capacity and then the IDENTIFY page of
// the SATA-log area behind it, which it answers with until the next power-on.
void TarqSimDrive::TakeProduction() {
    // Dropped first, so a drive whose area holds no valid page goes back to the page built from
    // its configuration.
    areaIdentify_.reset();
    TakeProducedCapacity();
    std::array<BYTE, kSector> page{};
    LoadSector(Capacity() + kLogIdentifySector, page.data(), kSector);
    if (IsIdentifyPage(page.data())) areaIdentify_ = page;
}

// The normal firmware, as it starts, takes the user capacity of its G0 UDP's
// IDENTIFY page: the one in RAM (a test's code images, the boot just
// loaded), else the one of the NAND boot a production left. A drive without
// either keeps the capacity it was made with.
void TarqSimDrive::TakeProducedCapacity() {
    std::array<BYTE, kSector> page{};
    ram_.Read(kG0UdpRam + kG0UdpIdentify, page.data(), kSector, false);
    if (!IsIdentifyPage(page.data())) {
        fw::BootLoad boot;
        std::string why;
        if (!fw::FindNandBoot(*nand_, boot, why)) return;
        for (const auto& [address, bytes] : boot.items) {
            const ULONGLONG at = ULONGLONG{kG0UdpRam} + kG0UdpIdentify;
            // An item counts only if it contains the whole 512-byte page. The 64-bit sums keep an
            // item near the top of the 32-bit address range from wrapping.
            if (address <= at && at + kSector <= address + ULONGLONG{bytes.size()})
                std::memcpy(page.data(), bytes.data() + (at - address), kSector);
        }
        if (!IsIdentifyPage(page.data())) return;
    }
    ULONGLONG sectors = 0;
    // Words 100 to 103 are bytes 200 to 207, joined from the highest down: 0x7470 in word 101 and
    // 0x6DB0 in word 100 give 0x74706DB0, or 1953525168 sectors.
    for (int w = 3; w >= 0; --w) sectors = (sectors << 16) | hdr::Get16(page.data(), static_cast<DWORD>(200 + 2 * w));
    if (sectors == 0 || sectors == producedSectors_) return;
    // Set before the file is resized and the sectors moved, since both InFile and MoveIntoFile go
    // by Capacity().
    producedSectors_ = sectors;
    if (userFd_ >= 0 && ::ftruncate(userFd_, static_cast<off_t>(sectors * kSector)) != 0) return;
    // When the capacity grows, sectors that used to lie in the raw area fall below it and move
    // from the map into the file.
    MoveIntoFile();
}

void TarqSimDrive::LoadCodeImages() {
    // An empty image leaves the RAM at its address untouched, so a test need set just the images
    // it cares about.
    const auto load = [&](DWORD at, const std::vector<BYTE>& image) REQUIRES(lock_) {
        if (!image.empty()) ram_.Poke(at, image.data(), static_cast<DWORD>(image.size()));
    };
    load(kUdpRam, codeImages_.udp);
    load(kG0UdpRam, codeImages_.g0Udp);
    load(codeImages_.indexAddr, codeImages_.index);
    load(codeImages_.superIndexAddr, codeImages_.superIndex);
}

std::string TarqSimDrive::AnsweredSerial() const {
    // Chooses the page as the IDENTIFY command does, but sends no command, so nothing is logged.
    // The serial is picked out of a local copy after the lock is released.
    std::array<BYTE, kSector> page{};
    {
        plat::MutexLock lk(lock_);
        if (areaIdentify_)
            page = *areaIdentify_;
        else
            IdentifyPage(page.data());
    }
    return plat::IdentifySerial(page.data());
}

std::string TarqSimDrive::RunningCode() const {
    plat::MutexLock lk(lock_);
    return ram_.Running();
}

void TarqSimDrive::SetRunningCode(const std::string& name) {
    plat::MutexLock lk(lock_);
    ram_.SetRunning(name);
}

void TarqSimDrive::SetInfoBlock(BYTE subCode, std::vector<BYTE> bytes) {
    plat::MutexLock lk(lock_);
    info_[subCode] = std::move(bytes);
}

void TarqSimDrive::SetGroupData(BYTE group, std::vector<BYTE> bytes) {
    plat::MutexLock lk(lock_);
    // Visible to reads of groups that end in the fallback of HandleRead; groups with a full
    // handler do not look here.
    groups_[group] = std::move(bytes);
}

std::vector<BYTE> TarqSimDrive::GroupData(BYTE group) const {
    plat::MutexLock lk(lock_);
    auto it = groups_.find(group);
    return it == groups_.end() ? std::vector<BYTE>() : it->second;
}

std::vector<BYTE> TarqSimDrive::ParamBlock(const std::vector<BYTE>& key32) const {
    plat::MutexLock lk(lock_);
    // The key is the first 32 parameter bytes of the 0x51 write. An empty result can mean an
    // unknown key or an empty block.
    auto it = params_.find(key32);
    return it == params_.end() ? std::vector<BYTE>() : it->second;
}

void TarqSimDrive::SetVendorData(std::vector<BYTE> bytes) {
    plat::MutexLock lk(lock_);
    // An empty vector brings back the page made from the firmware's own counts.
    vendorData_ = std::move(bytes);
}

ULONGLONG TarqSimDrive::UserCapacity() const {
    plat::MutexLock lk(lock_);
    return Capacity();
}

std::vector<BYTE> TarqSimDrive::UserSectors(ULONGLONG lba, DWORD count) const {
    plat::MutexLock lk(lock_);
    std::vector<BYTE> out(static_cast<std::size_t>(count) * kSector, 0);
    // Goes straight to the stores without a range check or a log entry; sectors behind the
    // capacity can be read too, and unwritten ones are zeros.
    for (DWORD i = 0; i < count; ++i) LoadSector(lba + i, out.data() + i * kSector, kSector);
    return out;
}

std::vector<TarqSimDrive::Jump> TarqSimDrive::Jumps() const {
    plat::MutexLock lk(lock_);
    return jumps_;
}

std::vector<std::pair<ULONGLONG, DWORD>> TarqSimDrive::Trims() const {
    plat::MutexLock lk(lock_);
    return trims_;
}

void TarqSimDrive::InjectFault(Fault fault, int times, int group, int subCode) {
    plat::MutexLock lk(lock_);
    // An entry with 0 times would never run down in TakeFault and so act like an endless one; it
    // is therefore not stored.
    if (times == 0) return;
    faults_.push_back(ActiveFault{fault, times, group, kAtaAbort, false, subCode});
    RefreshInProcess();
}

void TarqSimDrive::InjectAtaError(BYTE errorRegister, int times, int group, bool repliesOnly) {
    plat::MutexLock lk(lock_);
    if (times == 0) return;
    faults_.push_back(ActiveFault{Fault::AtaError, times, group, errorRegister, repliesOnly});
    RefreshInProcess();
}

void TarqSimDrive::InjectFailedPages(std::vector<WORD> pages) {
    plat::MutexLock lk(lock_);
    // Replaces a list that has not been used yet; the next successful group 0x62 page read takes
    // it.
    extraFailedPages_ = std::move(pages);
}

void TarqSimDrive::LimitScanCodeStarts(int starts) {
    plat::MutexLock lk(lock_);
    scanStartsLeft_ = starts < 0 ? -1 : starts;
}

void TarqSimDrive::RefuseRamWrite(std::optional<DWORD> address) {
    plat::MutexLock lk(lock_);
    // Compared with the start address of a group 0x11 write, so a write that merely runs across it
    // is taken. An empty value lifts the refusal.
    refusedRamWrite_ = address;
}

void TarqSimDrive::SetRequestObserver(std::function<void(const ReceivedHeader&)> observer) {
    plat::MutexLock lk(lock_);
    observer_ = std::move(observer);
}

void TarqSimDrive::ClearFaults() {
    plat::MutexLock lk(lock_);
    // A command that already hangs has used its fault and keeps waiting; it needs ReleaseHang or
    // SetGone.
    faults_.clear();
    RefreshInProcess();
    extraFailedPages_.clear();
    mirror_.ClearUncorrectable();
}

void TarqSimDrive::InjectUncorrectable(const NandAddress& at, DWORD unit) {
    plat::MutexLock lk(lock_);
    mirror_.InjectUncorrectable(at, unit);
}

std::vector<fw::MultiPlaneList> TarqSimDrive::MultiPlaneLists() const {
    plat::MutexLock lk(lock_);
    return mirror_.Lists();
}

bool TarqSimDrive::AnswersInProcess() const { return inProcess_.load(std::memory_order_acquire); }

void TarqSimDrive::SetCommandLatency(DWORD microseconds) {
    plat::MutexLock lk(lock_);
    // Charged per accepted vendor request, not per ATA command. Any value but 0 also makes
    // AnswersInProcess false.
    latencyUs_ = microseconds;
    RefreshInProcess();
}

ULONGLONG TarqSimDrive::LatencyChargedUs() const {
    plat::MutexLock lk(lock_);
    return latencyChargedUs_;
}

bool TarqSimDrive::WaitHung(int realTimeoutMs) {
    plat::MutexLock lk(lock_);
    // Returns at once if a command already hangs, and false when the time runs out first. The
    // limit is real time, not the station clock.
    return hangCv_.wait_for(lk.Native(), std::chrono::milliseconds(realTimeoutMs),
                            [this]() REQUIRES(lock_) { return hung_; });
}

void TarqSimDrive::ReleaseHang() {
    plat::MutexLock lk(lock_);
    // Without a hung command the flag must stay clear, or the next hang would pass straight
    // through.
    if (hung_) hangRelease_ = true;
    hangCv_.notify_all();
}

std::vector<ReceivedHeader> TarqSimDrive::Headers() const {
    plat::MutexLock lk(lock_);
    return {headers_.begin(), headers_.end()};
}

std::vector<ReceivedCommand> TarqSimDrive::Commands() const {
    plat::MutexLock lk(lock_);
    return commands_;
}

std::size_t TarqSimDrive::Replies() const {
    plat::MutexLock lk(lock_);
    return replies_;
}

std::optional<std::vector<BYTE>> TarqSimDrive::EnvirSection(WORD type) const {
    plat::MutexLock lk(lock_);
    return envir_.Latest(type);
}

DWORD TarqSimDrive::EraseCount(BYTE ch, BYTE ce, BYTE lun, DWORD block) const {
    plat::MutexLock lk(lock_);
    // Scan and table handlers each count the erases they carry out, so the sum is needed; plain
    // erases through group 0x52 are not passed to either.
    return scan_.EraseCount(ch, ce, lun, block) + table_.EraseCount(ch, ce, lun, block);
}

fw::VendorRequestState TarqSimDrive::VendorRequests() const {
    plat::MutexLock lk(lock_);
    return vendorReq_.State();
}

void TarqSimDrive::SetVendorRequests(const fw::VendorRequestState& state) {
    plat::MutexLock lk(lock_);
    vendorReq_.State() = state;
}

void TarqSimDrive::WithScanFirmware(const std::function<void(fw::CScanBlockHandler&)>& fn) {
    plat::MutexLock lk(lock_);
    fn(scan_);
}

std::vector<fw::EnvirReceipt> TarqSimDrive::EnvirReceipts() const {
    plat::MutexLock lk(lock_);
    return envir_.Receipts();
}

void TarqSimDrive::LimitLog(std::size_t n) {
    plat::MutexLock lk(lock_);
    // A limit of 0 lets the header and command logs grow without bound; they are cut at once if
    // they already hold twice the new limit.
    logLimit_ = n;
    KeepLatest(headers_, n);
    KeepLatest(commands_, n);
    envir_.LimitReceipts(n);
}

void TarqSimDrive::ClearLog() {
    plat::MutexLock lk(lock_);
    // Clears the logs and the reply counter. Recorded jumps and trims, stored blocks and active
    // faults stay.
    envir_.ClearLog();
    headers_.clear();
    commands_.clear();
    replies_ = 0;
}

// ---- the opener ------------------------------------------------------------------------

TarqSimOpener::TarqSimOpener(std::shared_ptr<plat::IDeviceOpener> fallback) : fallback_(std::move(fallback)) {}

DWORD TarqSimOpener::Open(const std::string& node, const plat::OpenOptions& opt,
                          std::shared_ptr<plat::IPassThrough>& out) {
    std::shared_ptr<TarqSimDrive> drive;
    {
        plat::MutexLock lk(lock_);
        auto it = drives_.find(node);
        // Copying the shared pointer lets the lock go before the drive is opened and keeps the
        // drive alive if it is removed in between.
        if (it != drives_.end()) drive = it->second;
    }
    // Nodes that are not simulated go to the fallback opener; without one they do not exist.
    if (!drive) return fallback_ ? fallback_->Open(node, opt, out) : ERROR_FILE_NOT_FOUND;
    out = drive->Open(node);
    // A drive that is gone looks like a missing node, and the fallback is not asked for it.
    return out ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

void TarqSimOpener::Add(const std::string& node, std::shared_ptr<TarqSimDrive> drive) {
    plat::MutexLock lk(lock_);
    // Replaces a drive already under this node; handles opened on the old one keep working with
    // it.
    drives_[node] = std::move(drive);
}

void TarqSimOpener::Remove(const std::string& node) {
    plat::MutexLock lk(lock_);
    // Ends new opens only: existing handles hold the drive and go on answering. SetGone is the way
    // to make those fail.
    drives_.erase(node);
}

std::string TarqSimOpener::AttachDisk(int number, std::shared_ptr<TarqSimDrive> drive) {
    std::string node = "tarqsim" + std::to_string(number);
    // Added before the disk number is registered, so whoever looks the number up finds a node that
    // can be opened. Number 3 becomes "tarqsim3".
    Add(node, std::move(drive));
    plat::Drives().SetPhysical(number, node);
    return node;
}

std::vector<BYTE> MakeSmartPage(const std::vector<std::pair<BYTE, ULONGLONG>>& attrs) {
    constexpr std::size_t kFirst = 2, kEntry = 12, kPage = 512;
    std::vector<BYTE> page(kPage, 0);
    std::size_t at = kFirst;
    for (const auto& [id, raw] : attrs) {
        // Entries of 12 bytes from byte 2 on leave room for 42, the last ending at byte 505;
        // further attributes are dropped.
        if (at + kEntry > kPage) break;
        page[at] = id;
        // The normalised current value, followed by the worst one; both are fixed at 100 because
        // just the raw counts vary here.
        page[at + 3] = 100;
        page[at + 4] = 100;
        // The raw value has six bytes, lowest first, so bits from 48 up are cut off: 0x1234 is
        // stored as 34 12 00 00 00 00.
        for (int i = 0; i < 6; ++i) page[at + 5 + i] = static_cast<BYTE>(raw >> (8 * i));
        at += kEntry;
    }
    return page;
}

}  // namespace TarqSim
