/*
 * Turns each drive operation into a vendor block, mostly with a sealed 512-byte header and data
 * behind it, and hands it to a worker thread that talks to the drive. A typical read sends a
 * header request, fetches the reply, checks it and copies the payload out; Retry repeats the whole
 * round under one recursive mutex after making sure of vendor mode. Helpers inside a round return
 * 0 or an error code, while the public calls return 1 or 0 and leave the code in the error store.
 * Opening and closing keep a count under a lock of their own, so a stop can cut in while an
 * exchange is running. The device must be open before requests get through, and a time-out or a
 * failed switch to vendor mode closes it again.
 */
#include "deviceio/TarqCMD.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/LeBytes.h"
#include "deviceio/TarqHeader.h"
#include "deviceio/TarqMirrorForm.h"
#include "deviceio/TarqProtocol.h"
#include "platform/clock.h"
#include "platform/logsink.h"

using namespace ZelDeviceIo;
namespace hdr = TarqHeader;

namespace {

std::string HexWord(DWORD v) {
    char b[12];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(v));
    return b;
}

constexpr DWORD kSector = 512;
constexpr BYTE kRead = TarqProtocol::kAtaReadDma;
constexpr BYTE kWrite = TarqProtocol::kAtaWriteDma;
constexpr ULONGLONG kVendorLba = TarqProtocol::kVendorLba;

constexpr int kOpenTries = 3;
constexpr DWORD kOpenPauseMs = 10;
constexpr DWORD kJumpPauseMs = 10;           // after every attempt of WriteBufferEx
constexpr BYTE kJumpGroup = 0x12;            // no normal-mode check after it: the firmware may jump away
constexpr DWORD kMemoryPiece = 0x8000;
// One piece fills one trim list exactly: 0x200000 sectors / 4096 per entry = 512 entries, at 8
// bytes each 4096 list bytes. Changing one of these three constants means changing the others.
constexpr ULONGLONG kTrimPieceSectors = 0x200000;
constexpr DWORD kTrimListBytes = 4096;
constexpr DWORD kTrimEntrySectors = 4096;
constexpr int kRawReadAtaRepeats = 3;        // reads failing with ATA error bit 7
constexpr int kRawReadPassRepeats = 3;       // passing checks before the data is taken
constexpr DWORD kAtaErrorBit7 = DEVIO_ERR_ATA_BIT7;

// The parameter areas of the flash forms.
constexpr DWORD kSub98WriteParams = 272;
// The spare bytes start at offset 16 of the write parameters, which leaves 272 - 16 = 256 bytes
// for those of all pages together.
constexpr DWORD kSub98SpareRoom = 256;
constexpr DWORD kSub98ReadParams = 264;
// An 8-byte head is followed by 8 bytes per page, so (264 - 8) / 8 = 32 pages fit in one read.
constexpr DWORD kSub98MaxReadPages = (kSub98ReadParams - 8) / 8;
// Block bytes 21-22 of a page read: the byte column, in the page's data area,
// of its first unit (a multiple of the unit size). A read of more units than
// one command carries is sent as several commands of the same row, and only
// their unit numbers tell the drive which part of the page each one wants.
constexpr std::size_t kSub98FirstColumn = 21;

using Record15 = std::array<BYTE, 15>;

// The block is built in a local and copied out bytewise, so out needs no alignment, only room for
// the block: a Record15 or the front of a full record. Direction 0 goes with writes and 1 with
// reads.
void PutBlock(BYTE* out, DWORD dir, BYTE ata, BYTE group, BYTE subCode, ULONGLONG lba) {
    _STR_VENDOR_BLOCK b{};
    b.dwDirection = dir;
    b.byAtaCmd = ata;
    b.byGroup = group;
    b.bySubCode = subCode;
    b.ullLba = lba;
    std::memcpy(out, &b, sizeof b);
}

// Rounds up to whole sectors: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
ULONGLONG RoundUp(ULONGLONG n) { return (n + kSector - 1) / kSector * kSector; }
// The sum is done in 64 bits so that it cannot wrap. Only the low byte is kept, so the largest
// length it can express is 255 sectors, or 130560 bytes.
BYTE SectorCount(DWORD n) { return static_cast<BYTE>((static_cast<ULONGLONG>(n) + kSector - 1) / kSector); }
std::intptr_t Arg(const void* p) { return reinterpret_cast<std::intptr_t>(p); }

// The geometry a flash request gives for pages with spare bytes.
struct PageForm {
    bool mode2;
    DWORD pageBytes;   // P
    DWORD spareBytes;  // S
    DWORD statusWords; // m
};

// Byte 287 picks the mode, and the mode decides whether byte 281 or 282 gives the sectors per
// page; 8 there means pages of 4096 bytes. The request must therefore be at least 288 bytes long.
// A page size of 0 comes back as it is, and the callers must refuse it before dividing by it.
PageForm PageFormOf(const BYTE* req) {
    PageForm f;
    f.mode2 = req[287] == 2;
    DWORD sectorsPerPage = f.mode2 ? req[281] : req[282];
    f.pageBytes = kSector * sectorsPerPage;
    f.spareBytes = LeLoad16(req, 23);
    f.statusWords = TarqMirrorForm::SplitStatusWordsOf(!f.mode2);
    return f;
}

}  // namespace

// ---- the factory's init block -------------------------------------------------

DWORD TarqDevIoTypeOfBus(BYTE busKind) {
    // A bus kind without a case of its own is driven as direct SCSI, so the mapping never fails.
    switch (busKind) {
        case 1: return DEVIO_TYPE_SCSI;
        case 3: return DEVIO_TYPE_ATA;
        case 4: return DEVIO_TYPE_ATA_DIRECT;
        default: return DEVIO_TYPE_SCSI_DIRECT;
    }
}

// The block keeps the pointer to driveName and not a copy, so the string must live until Init has
// read it. Null is allowed and means no extra devices. The retry counts give six attempts per
// command and, with the extra one in EnsureVendorMode, four switches to vendor mode.
_STR_TARQ_INIT_BLOCK MakeTarqInitBlock(BYTE busKind, const char* driveName, DWORD lockFlag) {
    _STR_TARQ_INIT_BLOCK b{};
    b.dwDevIoType = TarqDevIoTypeOfBus(busKind);
    b.dw48BitFlag = 0;
    b.dwTimeout = 20;
    b.dwLockFlag = lockFlag;
    b.pszExtraLetters = driveName;
    b.byRetryCount = 6;
    b.byVendorRetry = 3;
    return b;
}

// ---- life ---------------------------------------------------------------------

CTarqCMD::CTarqCMD() : CTarqCMD(DevIoThreadStarter{}) {}

CTarqCMD::CTarqCMD(const DevIoThreadStarter& starter)
    : m_pDevIoThread(std::make_shared<_STR_DEVIO_THREAD>()), m_pErrorCode(std::make_unique<CErrorCode>()) {
    // A channel whose thread did not start refuses every request; Init then fails.
    CreateDevIoThread(m_pDevIoThread, starter);
}

// The order matters: the device is closed and the channel refuses requests before the worker is
// told to stop. The extra devices are closed last, by this object itself.
CTarqCMD::~CTarqCMD() {
    ForceCloseDevice();
    // The worker releases the channel and its device once it is out of any
    // request it is inside.
    StopDevIoThread(m_pDevIoThread);
    ReleaseExtras();
}

// Init calls this too, so a second Init replaces the extra devices and letters of the first
// instead of adding to them.
void CTarqCMD::ReleaseExtras() {
    for (auto& h : m_vecExtraDevIo) {
        if (auto dev = h->Get()) dev->Close();
        h->Set(nullptr);
    }
    m_vecExtraDevIo.clear();
    m_vecExtraLetters.clear();
}

// initBlock must point to a _STR_TARQ_INIT_BLOCK. The retry counts are taken over before anything
// can fail. On a result of 0 the devices created so far stay until the next Init or the
// destructor.
int CTarqCMD::Init(void* initBlock) {
    if (initBlock == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    ReleaseExtras();
    const auto* b = static_cast<const _STR_TARQ_INIT_BLOCK*>(initBlock);
    m_byRetryCount = b->byRetryCount;
    m_byVendorRetry = b->byVendorRetry;
    if (!m_pDevIoThread || !m_pDevIoThread->bThreadRunning) return 0;
    if (!CreateDeviceIo(b->dwDevIoType, m_pDevIoThread->holder, b->dwLockFlag, b->dw48BitFlag, b->dwTimeout))
        return 0;
    // The letters end at the first character that is not one, which includes the closing zero:
    // "D:" gives one extra device, "DE" two, and a null pointer none.
    for (const char* p = b->pszExtraLetters; p != nullptr; ++p) {
        char c = *p;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) break;
        m_vecExtraLetters.push_back(c);
        auto holder = std::make_unique<CDevIoHolder>();
        int ok = CreateDeviceIo(b->dwDevIoType, *holder, b->dwLockFlag, b->dw48BitFlag, b->dwTimeout);
        // The holder is stored before the result is looked at, so ReleaseExtras also finds the one
        // whose creation failed.
        m_vecExtraDevIo.push_back(std::move(holder));
        if (!ok) return 0;
    }
    return 1;
}

// ---- errors -------------------------------------------------------------------

void CTarqCMD::Record(short code) {
    // The error store has a lock of its own, so another thread can ask for the first error while
    // an exchange holds m_mutex.
    std::lock_guard<std::mutex> lk(m_errLock);
    m_pErrorCode->SetErrorCode(TARQ_CMD_MODULE_KEY, code);
}

WORD CTarqCMD::GetFirstErrorCode() {
    std::lock_guard<std::mutex> lk(m_errLock);
    return static_cast<WORD>(m_pErrorCode->GetFirstErrorCode());
}

std::string CTarqCMD::GetPartNameOfFirstErr() {
    std::lock_guard<std::mutex> lk(m_errLock);
    return m_pErrorCode->GetFirstErrorKey();
}

// ---- opening and closing --------------------------------------------------------

int CTarqCMD::OpenBookkeeping() {
    // The second half of both open calls, run after the device itself has opened. The stop flag is
    // looked at again under m_openLock, because a stop may have come between the first look and
    // the end of the opening.
    NoteChange();  // possibly another drive, or the same one after anything
    std::lock_guard<std::mutex> lk(m_openLock);
    if (m_bRunStopped) {
        // The stop came while the device was being opened: it stays closed.
        if (m_nOpenCount == 0)
            if (auto dev = m_pDevIoThread->holder.Get()) dev->Close();
        return 0;
    }
    // Takes back the refusal that a close has put on the channel. It happens under the same lock
    // as the count, so a close in another thread sees either both changes or neither.
    m_pDevIoThread->nClosed = 0;
    ++m_nOpenCount;
    return 1;
}

bool CTarqCMD::RunStopped() {
    // The answer may be out of date as soon as the lock is released, so it only spares useless
    // work; the test that decides is the one in OpenBookkeeping.
    std::lock_guard<std::mutex> lk(m_openLock);
    return m_bRunStopped;
}

// It takes m_openLock but not m_mutex, so it need not wait for an exchange in another thread.
// Clearing the flag does not reopen anything: the device stays closed until the next open call.
void CTarqCMD::SetRunStopped(bool stopped) {
    if (!m_pDevIoThread) return;
    NoteChange();
    std::lock_guard<std::mutex> lk(m_openLock);
    m_bRunStopped = stopped;
    if (!stopped) return;
    // As CloseDevice at a count of 0, but whatever the count: no error is
    // recorded, the run's own failures tell how far it came.
    m_nOpenCount = 0;
    m_pDevIoThread->nClosed = 1;
    if (auto dev = m_pDevIoThread->holder.Get()) dev->Close();
}

// Makes up to three attempts with 10 ms between them and none before the first. Each success adds
// one to the open count and needs its own CloseDevice.
int CTarqCMD::OpenDevice(int diskNumber, const std::string& /*devicePath*/, int share) {
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    if (!m_pDevIoThread || RunStopped()) return 0;
    auto dev = m_pDevIoThread->holder.Get();
    if (!dev) return 0;
    for (int i = 0; i < kOpenTries; ++i) {
        if (i > 0) plat::Sleep(kOpenPauseMs);
        if (dev->OpenPhysical(diskNumber, share, 1)) return OpenBookkeeping();
    }
    return 0;
}

// The letter is the low byte of driveLetter. Unlike the physical open, this makes a single
// attempt.
int CTarqCMD::OpenLogDevice(int driveLetter, const std::string& /*devicePath*/, int share) {
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    if (!m_pDevIoThread || RunStopped()) return 0;
    auto dev = m_pDevIoThread->holder.Get();
    if (!dev) return 0;
    if (!dev->OpenLogical(static_cast<char>(driveLetter & 0xFF), 1, share)) return 0;
    return OpenBookkeeping();
}

// The handle still belongs to the device object, and a close from another thread can end its life
// while the caller is holding it.
HANDLE CTarqCMD::GetHandle() {
    if (!m_pDevIoThread) return INVALID_HANDLE_VALUE;
    auto dev = m_pDevIoThread->holder.Get();
    return dev ? dev->GetHandle() : INVALID_HANDLE_VALUE;
}

// Undoes one open: after two opens the first call only lowers the count to 1, and the second
// closes the device. A call at a count of 0 does not go below 0 but still runs the close.
void CTarqCMD::CloseDevice() {
    if (!m_pDevIoThread) return;
    NoteChange();
    std::lock_guard<std::mutex> lk(m_openLock);
    if (m_nOpenCount > 0) --m_nOpenCount;
    if (m_nOpenCount != 0) return;
    // Refuse new requests first; a request in flight keeps the device open
    // until it returns.
    m_pDevIoThread->nClosed = 1;
    if (auto dev = m_pDevIoThread->holder.Get()) dev->Close();
}

// Closes whatever the count is. At a count of 0 it returns without recording anything, so repeated
// calls, or a call after SetRunStopped, add no error.
void CTarqCMD::ForceCloseDevice() {
    if (!m_pDevIoThread) return;
    NoteChange();
    {
        std::lock_guard<std::mutex> lk(m_openLock);
        if (m_nOpenCount == 0) return;
        m_nOpenCount = 0;
        m_pDevIoThread->nClosed = 1;
        if (auto dev = m_pDevIoThread->holder.Get()) dev->Close();
    }
    // Recorded after m_openLock has been released, so the open lock and the error lock are not
    // held together here.
    Record(TARQ_ERR_FORCE_CLOSED);
}

// ---- the worker -------------------------------------------------------------------

int CTarqCMD::Submit(DWORD kind, int copy, std::intptr_t a1, std::intptr_t a2, std::intptr_t a3,
                     std::intptr_t a4, bool takeDevIoError) {
    // All requests to the worker pass through here. The result is the worker's own value, with 0
    // for a failure, and copy is 1 for the requests that carry buffers. A time-out is recorded and
    // closes the device at once, so callers need not do either.
    _STR_DEVIO_THREAD* ch = m_pDevIoThread.get();
    if (ch == nullptr) return 0;
    // The channel error speaks of this request only. It is nearly always
    // clear already: looked at first, it costs no locked write per request.
    if (ch->dwChannelError.load(std::memory_order_relaxed) != 0) ch->dwChannelError = 0;
    int r = SubmitDevIoRequest(ch, kind, copy, a1, a2, a3, a4);
    if (r != 0) return r;
    // The device object's first error, when there is one, replaces the channel's own code;
    // RawHeaderRead relies on finding it there. Requests for which 0 may be a plain answer pass
    // false.
    if (takeDevIoError) {
        if (auto dev = ch->holder.Get()) {
            DWORD e = dev->GetFirstError();
            if (e != 0) ch->dwChannelError = e;
        }
    }
    if (ch->dwChannelError == DEVIO_CHANNEL_TIMEOUT) {
        Record(TARQ_ERR_TIMEOUT);
        ForceCloseDevice();
    }
    return 0;
}

// Sends a block, with or without a header behind it, and narrows the result to 1 or 0. The mutex
// is held only for the change count and not for the transfer, so a caller that needs a request and
// its reply kept together must hold it itself.
int CTarqCMD::SendRecord(BYTE* record, DWORD recordLen, BYTE* data, DWORD dataLen) {
    // Counted before it goes: a command that fails half-way may still have
    // changed the drive.
    {
        std::lock_guard<std::recursive_mutex> lk(m_mutex);
        if (m_nReadDepth == 0) NoteChange();
    }
    return Submit(DEVIO_REQ_SEND_RAW, 1, Arg(record), recordLen, Arg(data), dataLen, true) != 0 ? 1 : 0;
}

// A failed hand-over also gives 0, so callers cannot tell it from a drive outside vendor mode, and
// treat both alike.
int CTarqCMD::QueryVendorMode() { return Submit(DEVIO_REQ_IS_VENDOR, 0, 0, 0, 0, 0, true); }

int CTarqCMD::QueryNormalMode() {
    // 0 is an answer here ("vendor mode"): only a failed hand-over is a failure,
    // and a read that fails inside the query already answers 1.
    return Submit(DEVIO_REQ_IS_NORMAL, 0, 0, 0, 0, 0, false);
}

// The query comes first, so a drive already in vendor mode costs one request. When every attempt
// fails, the error is recorded and the device closed, and the exchange must not be sent.
bool CTarqCMD::EnsureVendorMode() {
    if (QueryVendorMode() == 1) return true;
    // The count gives the repeats after the first attempt: with 3 the switch is tried up to four
    // times, and each one is confirmed by a query before it counts.
    int tries = static_cast<int>(m_byVendorRetry.load()) + 1;
    for (int i = 0; i < tries; ++i) {
        if (Submit(DEVIO_REQ_ENTER_VENDOR, 0, 0, 0, 0, 0, true) == 0) {
            if (m_pDevIoThread->dwChannelError == DEVIO_CHANNEL_TIMEOUT) return false;  // recorded, closed
            continue;
        }
        if (QueryVendorMode() == 1) return true;
    }
    Record(TARQ_ERR_VENDOR_MODE);
    ForceCloseDevice();
    return false;
}

// The exchange returns 0 for success, kNoRecord for a failure that leaves no error, or a code. The
// mutex is held over all attempts, so no other locked exchange can come between a header request
// and its reply. The whole exchange is repeated, so it must bear being sent more than once.
template <class Exchange>
int CTarqCMD::Retry(Exchange&& exchange) {
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    int tries = m_byRetryCount.load();
    // The test for i == 0 grants one attempt even with a retry count of 0.
    for (int i = 0; i == 0 || i < tries; ++i) {
        if (!EnsureVendorMode()) continue;
        int code = exchange();
        if (code == 0) return 1;
        // Only the code of the last attempt is kept, so a command that succeeds on a repeat leaves
        // none of the earlier codes in the store.
        if (code != kNoRecord && i + 1 >= tries) Record(static_cast<short>(code));
    }
    return 0;
}

// ---- exchanges ----------------------------------------------------------------------

void CTarqCMD::FillHeader(BYTE* h, BYTE group, BYTE subCode, const BYTE* params, DWORD paramLen) const {
    // The header is cleared first, so bytes a request does not set go out as 0. Parameters beyond
    // the parameter area are cut off. The result is not ready to send: the caller still adds the
    // sequence and, last, the seal.
    std::memset(h, 0, hdr::kSize);
    std::memcpy(h + hdr::kOffSignature, TarqProtocol::kRequestSignature.data(), TarqProtocol::kRequestSignature.size());
    h[hdr::kOffGroup] = group;
    h[hdr::kOffSubCode] = subCode;
    h[hdr::kOffSectors] = 1;
    if (params != nullptr && paramLen != 0) std::memcpy(h + hdr::kOffParams, params, std::min(paramLen, hdr::kParamSize));
}

// Sends a request without data, usually the first half of a read. The new sequence number must go
// in before the seal, and CheckReply later compares the reply against it.
int CTarqCMD::HeaderOnly(BYTE group, BYTE subCode, const BYTE* params, DWORD paramLen) {
    // The firmware tells requests apart by this value; it moves on by an
    // amount of this object's own before every header-only request.
    m_dwSequence += static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(this) * 300000u + 1u);
    BYTE rec[hdr::kRecordSize];
    PutBlock(rec, 0, kWrite, group, subCode, kVendorLba);
    BYTE* h = rec + sizeof(_STR_VENDOR_BLOCK);
    FillHeader(h, group, subCode, params, paramLen);
    hdr::Put32(h, hdr::kOffSequence, m_dwSequence);
    hdr::Seal(h);
    return SendRecord(rec, sizeof rec, nullptr, 0) ? 0 : TARQ_ERR_HEADER;
}

// Sends a header and its data in one command. blockGroup goes into the vendor block and group into
// the header; WriteSub99 passes two different values. The sequence number stays that of the last
// header-only request. Null data, or a length of 0, sends the header alone.
int CTarqCMD::WriteWithHeader(BYTE blockGroup, BYTE group, BYTE subCode, const BYTE* params, DWORD paramLen,
                              const BYTE* data, DWORD length, bool dataSum) {
    BYTE rec[hdr::kRecordSize];
    PutBlock(rec, 0, kWrite, blockGroup, subCode, kVendorLba);
    BYTE* h = rec + sizeof(_STR_VENDOR_BLOCK);
    FillHeader(h, group, subCode, params, paramLen);
    // The data padded to whole sectors, in the object's own buffer (under the
    // exchange mutex) rather than a fresh one per write.
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    std::vector<BYTE>& padded = m_padBuffer;
    const std::size_t paddedLen = data != nullptr ? static_cast<std::size_t>(RoundUp(length)) : 0;
    if (data != nullptr) {
        // The buffer only grows, so its size says nothing about this request; paddedLen does.
        if (padded.size() < paddedLen) padded.resize(paddedLen);
        if (length) std::memcpy(padded.data(), data, length);
        // The buffer still holds the data of earlier writes, so the tail must be cleared: 700
        // bytes go out as 1024, the last 324 of them 0. The data sum covers this padding as well.
        std::memset(padded.data() + length, 0, paddedLen - length);
        if (dataSum) {
            DWORD sum = hdr::RequestDataSum(padded.data(), paddedLen);
            hdr::Put32(h, hdr::kOffDataSum, sum);
            hdr::Put32(h, hdr::kOffDataSumNot, ~sum);
        }
    }
    hdr::Put32(h, hdr::kOffSequence, m_dwSequence);
    hdr::Seal(h);
    if (!SendRecord(rec, sizeof rec, paddedLen == 0 ? nullptr : padded.data(), static_cast<DWORD>(paddedLen)))
        return TARQ_ERR_SEND;
    // No reply header is read after a write, so the mode query is the only sign that the firmware
    // dropped the request. Only a clear 1 counts as a failure.
    if (group != kJumpGroup && QueryNormalMode() == 1) return TARQ_ERR_REPLY;  // the drive left vendor mode
    return 0;
}

// Fetches the reply to a request already sent, with its header in front: a length of 8 reads 1024
// bytes, and a length of 0 the header alone. dest may be null when only the checks matter, and it
// is written only when they pass.
int CTarqCMD::ReadWithReply(BYTE group, BYTE subCode, BYTE* dest, DWORD length) {
    ULONGLONG total = RoundUp(static_cast<ULONGLONG>(length) + hdr::kSize);
    if (total > DEVIO_COPY_DATA_SIZE) return TARQ_ERR_SEND;  // the channel would refuse it
    // Every scan page comes through here: one reply buffer per object, as
    // large as the channel carries, made on the first reply and used under
    // the exchange mutex, instead of a fresh one per reply. A reply that
    // arrives fills it whole, and a failed one is never read.
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    if (!m_pReplyBuffer) m_pReplyBuffer = std::make_unique<BYTE[]>(DEVIO_COPY_DATA_SIZE);
    BYTE* buf = m_pReplyBuffer.get();
    Record15 block;
    PutBlock(block.data(), 1, kRead, group, subCode, kVendorLba);
    if (!SendRecord(block.data(), static_cast<DWORD>(block.size()), buf, static_cast<DWORD>(total)))
        return TARQ_ERR_SEND;
    int code = CheckReply(buf, static_cast<DWORD>(total));
    if (code == 0 && length != 0 && dest != nullptr) std::memcpy(dest, buf + hdr::kSize, length);
    return code;
}

// Goes from the cheapest proof to the dearest: mode, signature, header checksum, status word and
// then the data sum. The mode query is a request of its own to the drive. Returns 0 or the code of
// the first check that fails.
int CTarqCMD::CheckReply(const BYTE* reply, DWORD length) {
    if (reply == nullptr || length < hdr::kSize) return TARQ_ERR_SHORT_REPLY;
    // TARQ_ERR_REPLY has three causes; the log line tells them apart.
    if (QueryVendorMode() == 0) {
        plat::WriteLogLine("TarqCMD reply refused: the drive left vendor mode");
        return TARQ_ERR_REPLY;
    }
    if (std::memcmp(reply, TarqProtocol::kReplySignature.data(), 8) != 0) return TARQ_ERR_SIGNATURE;
    if (!hdr::Sealed(reply)) {
        plat::WriteLogLine("TarqCMD reply refused: header checksum " + HexWord(hdr::Get32(reply, hdr::kOffChecksum)) +
                           ", the header sums to " + HexWord(hdr::Checksum(reply)));
        return TARQ_ERR_REPLY;
    }
    // The status word decides whatever the length: a request the firmware
    // refuses only by its status brings no data that could show it.
    DWORD status = hdr::Get32(reply, hdr::kOffStatus);
    // The status word counts only when its complement is stored beside it: a status of 1 needs
    // 0xFFFFFFFE. Without a matching pair the word is passed over and the later checks decide.
    bool statusValid = hdr::Get32(reply, hdr::kOffStatusNot) == static_cast<DWORD>(~status);
    if (statusValid && (status & hdr::kStatusFailed) != 0) return TARQ_ERR_STATUS;
    // A reply that is only a header, or one that carries no data sum, is accepted at this point.
    if (length <= hdr::kSize || !hdr::HasDataSum(reply)) return 0;
    DWORD sum = hdr::ReplyDataSum(reply + hdr::kSize, RoundUp(length - hdr::kSize));
    // The sum alone is not enough: a reply left over from an earlier request can have a correct
    // sum, and only the sequence number shows that it belongs to another one.
    if (sum == hdr::Get32(reply, hdr::kOffDataSum) && hdr::Get32(reply, hdr::kOffSequence) == m_dwSequence) return 0;
    plat::WriteLogLine("TarqCMD reply refused: data sum " + HexWord(hdr::Get32(reply, hdr::kOffDataSum)) +
                       " for data summing to " + HexWord(sum) + ", sequence " +
                       std::to_string(hdr::Get32(reply, hdr::kOffSequence)) + " for request " +
                       std::to_string(m_dwSequence));
    return TARQ_ERR_REPLY;
}

// The two halves belong together, so callers run this inside Retry, which holds the mutex and
// repeats both when either fails. The read may carry another group or sub-code than the request.
int CTarqCMD::HeaderRead(BYTE group, BYTE subCode, const BYTE* params, DWORD paramLen, BYTE readGroup,
                         BYTE readSubCode, BYTE* dest, DWORD length) {
    int code = HeaderOnly(group, subCode, params, paramLen);
    if (code != 0) return code;
    return ReadWithReply(readGroup, readSubCode, dest, length);
}

// ---- the fixed-command paths and trim -------------------------------------------------

int CTarqCMD::VendorDataIn(BYTE* buffer, DWORD length) {
    // A single attempt with a fixed block: no switch to vendor mode, no reply check and no retry.
    // The buffer must hold at least one sector.
    if (!m_pDevIoThread || buffer == nullptr || length < kSector) return 0;
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    Record15 block;
    PutBlock(block.data(), 1, kRead, 0x10, 0xFE, kVendorLba);
    return Submit(DEVIO_REQ_SMART_READ, 1, Arg(block.data()), 15, Arg(buffer), length, true) != 0 ? 1 : 0;
}

int CTarqCMD::ReadIdentifyData(BYTE* buffer, DWORD length) {
    // Goes straight to Submit and not through SendRecord, so it is not counted as a change to the
    // drive. Like VendorDataIn, it makes one attempt.
    if (!m_pDevIoThread || buffer == nullptr || length < kSector) return 0;
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    Record15 block;
    PutBlock(block.data(), 1, kRead, 0x00, 0x00, kVendorLba);
    return Submit(DEVIO_REQ_IDENTIFY, 1, Arg(block.data()), 15, Arg(buffer), length, true) != 0 ? 1 : 0;
}

// Splits the range into lists of up to 512 entries and sends one request per list. A failure
// returns 0 at once, while the pieces already sent stay trimmed.
int CTarqCMD::TrimSectors(ULONGLONG startLba, ULONGLONG sectorCount) {
    if (!m_pDevIoThread || sectorCount == 0) return 0;
    NoteChange();
    std::vector<BYTE> list(kTrimListBytes);
    ULONGLONG entriesSent = 0;
    ULONGLONG left = sectorCount;
    while (left != 0) {
        ULONGLONG piece = std::min(left, kTrimPieceSectors);
        // The last piece may need fewer entries than the one before; without clearing, the old
        // ranges would still be in the list and be sent again.
        std::fill(list.begin(), list.end(), 0);
        ULONGLONG entries = (piece + kTrimEntrySectors - 1) / kTrimEntrySectors;
        for (ULONGLONG k = 0; k < entries; ++k) {
            // Every piece but the last consists of full entries, so counting entries is enough to
            // find the address. For 5000 sectors from LBA 0 the entries are LBA 0 with 4096
            // sectors and LBA 4096 with 904.
            ULONGLONG lba = startLba + kTrimEntrySectors * (entriesSent + k);
            ULONGLONG len = kTrimEntrySectors;
            if (k + 1 == entries && piece % kTrimEntrySectors != 0) len = piece % kTrimEntrySectors;
            BYTE* e = list.data() + 8 * k;
            // An entry is 8 bytes, little-endian: a 48-bit address followed by a 16-bit sector
            // count.
            for (int b = 0; b < 6; ++b) e[b] = static_cast<BYTE>((lba >> (8 * b)) & 0xFF);
            hdr::Put16(e, 6, static_cast<WORD>(len));
        }
        {
            // The mutex is taken for each piece, so other exchanges can run between the pieces of
            // a long trim.
            std::lock_guard<std::recursive_mutex> lk(m_mutex);
            Record15 block;
            PutBlock(block.data(), 0, kWrite, 0, 0, kVendorLba);
            if (!Submit(DEVIO_REQ_TRIM, 1, Arg(block.data()), 15, Arg(list.data()), kTrimListBytes, true)) return 0;
        }
        entriesSent += entries;
        left -= piece;
    }
    return 1;
}

// ---- identification ----------------------------------------------------------------------

int CTarqCMD::ReadIdentBlock(BYTE subCode, BYTE* reply) {
    // Follows the pattern of Retry but is written out, because a failed send is recorded on every
    // attempt and other failures only on the last. reply must have room for a full header, since
    // the information lies inside the header itself.
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    int tries = m_byRetryCount.load();
    for (int i = 0; i == 0 || i < tries; ++i) {
        if (!EnsureVendorMode()) continue;
        bool last = i + 1 >= tries;
        int code = HeaderOnly(0x10, subCode, nullptr, 0);
        if (code != 0) {
            if (last) Record(static_cast<short>(code));
            continue;
        }
        std::memset(reply, 0, hdr::kSize);
        std::memcpy(reply, TarqProtocol::kReplySignature.data(), TarqProtocol::kReplySignature.size());
        Record15 block;
        PutBlock(block.data(), 1, kRead, 0x10, subCode, kVendorLba);
        if (!SendRecord(block.data(), 15, reply, hdr::kSize)) {
            Record(TARQ_ERR_SEND);  // on every attempt
            continue;
        }
        code = CheckReply(reply, hdr::kSize);
        if (code == 0) return 1;
        if (last) Record(static_cast<short>(code));
    }
    return 0;
}

namespace {

// Copies the bytes [from, from + n) of src to out[at..] as far as out's length goes.
void CopyBounded(BYTE* out, DWORD outLen, DWORD at, const BYTE* src, DWORD n) {
    // Without this test outLen - at would wrap to a huge unsigned number and the copy would run
    // past the buffer.
    if (at >= outLen) return;
    std::memcpy(out + at, src, std::min(n, outLen - at));
}

}  // namespace

// Packs three ranges of the reply together: 80 bytes at 0, 4 at 80 and 8 at 84, 92 bytes in all. A
// shorter buffer gets as much as fits, and the call still returns 1.
int CTarqCMD::IdentifyDevice(BYTE* out, DWORD length) {
    if (!m_pDevIoThread || out == nullptr || length == 0) return 0;
    // The header request of a read travels as a write command; the scope tells SendRecord that it
    // is part of a read and no change to the drive.
    ReadScope read(*this);
    BYTE reply[hdr::kSize];
    if (!ReadIdentBlock(0xFE, reply)) return 0;
    CopyBounded(out, length, 0, reply + 40, 80);
    CopyBounded(out, length, 80, reply + 248, 4);
    CopyBounded(out, length, 84, reply + 252, 8);
    return 1;
}

// A first selector byte of 0xFF takes all 128 bytes from offset 120, and the second byte is then
// not looked at. Otherwise the first picks a group of 32 bytes and the second, unless 0xFF, 8
// bytes within it: 1 and 2 give offset 120 + 32 + 16 = 168.
int CTarqCMD::ReadFwInfo(BYTE* selector, BYTE* out, DWORD length) {
    if (!m_pDevIoThread || selector == nullptr || out == nullptr || length == 0) return 0;
    DWORD from = 120;
    DWORD size = 128;
    if (selector[0] != 0xFF) {
        from = 120 + 32u * selector[0];
        size = 32;
        if (selector[1] != 0xFF) {
            from += 8u * selector[1];
            size = 8;
        }
        if (from + size > hdr::kSize) return 0;  // would point past the reply
    }
    ReadScope read(*this);
    BYTE reply[hdr::kSize];
    if (!ReadIdentBlock(0xFB, reply)) return 0;
    CopyBounded(out, length, 0, reply + from, size);
    // These 8 bytes go to offset 128 whatever was selected; after a short selection the bytes in
    // between keep what the caller had there.
    CopyBounded(out, length, 128, reply + 252, 8);
    return 1;
}

int CTarqCMD::IsRdtScanCode() {
    if (!m_pDevIoThread) return 0;
    // Only a first data byte of 0xAA counts as yes. Any other answer is tried again and ends in 0
    // without an error, so a plain "no" does not fill the error store; a header request that
    // cannot be sent is recorded.
    return Retry([this] {
        int code = HeaderOnly(0x90, 1, nullptr, 0);
        if (code != 0) return code;
        BYTE data[kSector] = {};
        if (ReadWithReply(0x90, 1, data, kSector) != 0) return kNoRecord;
        return data[0] == 0xAA ? 0 : kNoRecord;
    });
}

// ---- memory, parameters, information ------------------------------------------------------

int CTarqCMD::MemoryTransfer(bool write, BYTE* address, BYTE* data, DWORD length) {
    // Cuts the transfer into pieces of 0x8000 bytes, each with its own retries. A length of 0x9000
    // gives 64 sectors at the base address and 8 sectors at base + 0x8000. When a piece fails, the
    // earlier ones have already been transferred. The mutex spans all pieces, so other locked
    // exchanges wait.
    if (!m_pDevIoThread || address == nullptr || data == nullptr || length == 0) return 0;
    DWORD base = hdr::Get32(address, 0);
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    for (DWORD off = 0; off < length; off += kMemoryPiece) {
        DWORD piece = std::min(kMemoryPiece, length - off);
        BYTE params[8] = {};
        hdr::Put32(params, 0, base + off);  // 32-bit controller address
        hdr::Put16(params, 4, static_cast<WORD>((piece + kSector - 1) / kSector));
        BYTE* p = data + off;
        int ok = write ? Retry([&] { return WriteWithHeader(0x11, 0x11, 0, params, 8, p, piece); })
                       : Retry([&] { return HeaderRead(0x11, 1, params, 8, 0x11, 1, p, piece); });
        if (!ok) return 0;
    }
    return 1;
}

int CTarqCMD::WriteBuffer(BYTE* address, BYTE* data, DWORD length) { return MemoryTransfer(true, address, data, length); }

int CTarqCMD::ReadBuffer(BYTE* address, BYTE* buffer, DWORD length) {
    ReadScope read(*this);
    return MemoryTransfer(false, address, buffer, length);
}

// Reads 8 parameter bytes from the caller. The check after the write is skipped for this group, so
// a result of 1 says only that the request was sent, not what the firmware did with it.
int CTarqCMD::WriteBufferEx(BYTE* parameter, BYTE* data, DWORD length) {
    if (!m_pDevIoThread || parameter == nullptr || data == nullptr || length == 0) return 0;
    return Retry([&] {
        int code = WriteWithHeader(kJumpGroup, kJumpGroup, 0, parameter, 8, data, length);
        plat::Sleep(kJumpPauseMs);
        return code;
    });
}

// Byte 0 of the request is not sent; the 32 parameter bytes follow it, so the request must be at
// least 33 bytes long.
int CTarqCMD::WriteParam(BYTE* request, BYTE* data, DWORD length) {
    if (!m_pDevIoThread || request == nullptr || data == nullptr || length == 0) return 0;
    return Retry([&] { return WriteWithHeader(0x51, 0x51, 0, request + 1, 32, data, length); });
}

int CTarqCMD::ReadParam(BYTE* request, BYTE* buffer, DWORD length) {
    if (!m_pDevIoThread || request == nullptr || buffer == nullptr || length == 0) return 0;
    ReadScope read(*this);
    return Retry([&] { return HeaderRead(0x51, 1, request + 1, 32, 0x51, 1, buffer, length); });
}

// Sends 288 parameter bytes from request + 1, so 289 bytes must be readable whatever the block
// asked for.
int CTarqCMD::ReadInfoBlock(BYTE* request, BYTE* buffer, DWORD length) {
    if (!m_pDevIoThread || request == nullptr || buffer == nullptr || length == 0) return 0;
    ReadScope read(*this);
    return Retry([&] { return HeaderRead(0x52, 1, request + 1, 288, 0x52, 1, buffer, length); });
}

// Differs from ReadInfoBlock only in sub-code 2, which must be the same in the request and in the
// read that follows.
int CTarqCMD::ReadInfoBlockEx(BYTE* request, BYTE* buffer, DWORD length) {
    if (!m_pDevIoThread || request == nullptr || buffer == nullptr || length == 0) return 0;
    ReadScope read(*this);
    return Retry([&] { return HeaderRead(0x52, 2, request + 1, 288, 0x52, 2, buffer, length); });
}

// Byte 2 of the header picks the form. With 0 the caller's first four bytes go out as parameters;
// otherwise nothing of the header is sent, only the sector count of the data, such as 8 for 4096
// bytes.
int CTarqCMD::WriteEx(BYTE* header, BYTE* data, DWORD length) {
    if (!m_pDevIoThread || header == nullptr || data == nullptr || length == 0) return 0;
    if (header[2] == 0) return Retry([&] { return WriteWithHeader(0x53, 0x53, 0, header, 4, data, length); });
    BYTE params[4] = {SectorCount(length), 0, 0, 0};
    return Retry([&] { return WriteWithHeader(0x60, 0x60, 0, params, 4, data, length); });
}

int CTarqCMD::ReadEx(BYTE* header, BYTE* buffer, DWORD length) {
    if (!m_pDevIoThread || header == nullptr || buffer == nullptr || length == 0) return 0;
    ReadScope read(*this);
    if (header[2] == 0) return Retry([&] { return HeaderRead(0x53, 1, header, 4, 0x53, 1, buffer, length); });
    BYTE params[4] = {SectorCount(length), 0, 0, 0};
    return Retry([&] { return HeaderRead(0x60, 1, params, 4, 0x60, 1, buffer, length); });
}

// ---- flash ----------------------------------------------------------------------------

int CTarqCMD::WriteFlash(BYTE* request, BYTE* data, DWORD length) {
    // Byte 0 of the request picks the form, and an unknown value returns 0 without touching the
    // drive or recording an error. ReadFlash knows one form more, 6, which has no write beside it.
    if (request == nullptr) return 0;
    switch (request[0]) {
        case 0: return WriteSub80(request, data, length);
        case 1: return WriteSub80Long(request, data, length);
        case 2:
        case 3: return WriteSub98(request, data, length);
        case 4: return WriteSub99(request, data, length);
        case 5: return WriteSub90(request, data, length);
        default: return 0;
    }
}

int CTarqCMD::ReadFlash(BYTE* request, BYTE* buffer, DWORD length) {
    if (request == nullptr) return 0;
    ReadScope read(*this);
    switch (request[0]) {
        case 0: return ReadSub80(request, buffer, length);
        case 1: return ReadSub80Long(request, buffer, length);
        case 2:
        case 3: return ReadSub98(request, buffer, length);
        case 4: return ReadSub99(request, buffer, length);
        case 5: return ReadSub90(request, buffer, length);
        case 6: return ReadSub91(request, buffer, length);
        default: return 0;
    }
}

// There is no read scope here, unlike in ReadFlash, so these requests count as changes to the
// drive although they fetch a reply.
int CTarqCMD::ExecFlashCmd(BYTE* request, BYTE* status, DWORD length) {
    if (request == nullptr) return 0;
    if (request[0] == 2 || request[0] == 3) return ReadSub97(request, status, length);
    return ReadSub82(request, status, length);
}

// The short form: 24 parameter bytes after the form byte, where the long form sends 288 in the
// same group. The request buffer must be as long as its form says, 25 or 289 bytes.
int CTarqCMD::WriteSub80(BYTE* request, BYTE* data, DWORD length) {
    if (!HasArgs(request, data, length)) return 0;
    return Retry([&] { return WriteWithHeader(0x50, 0x50, 0, request + 1, 24, data, length); });
}

int CTarqCMD::ReadSub80(BYTE* request, BYTE* buffer, DWORD length) {
    if (!HasArgs(request, buffer, length)) return 0;
    return Retry([&] { return HeaderRead(0x50, 1, request + 1, 24, 0x50, 1, buffer, length); });
}

int CTarqCMD::WriteSub80Long(BYTE* request, BYTE* data, DWORD length) {
    if (!HasArgs(request, data, length)) return 0;
    return Retry([&] { return WriteWithHeader(0x50, 0x50, 0, request + 1, 288, data, length); });
}

int CTarqCMD::ReadSub80Long(BYTE* request, BYTE* buffer, DWORD length) {
    if (!HasArgs(request, buffer, length)) return 0;
    return Retry([&] { return HeaderRead(0x50, 1, request + 1, 288, 0x50, 1, buffer, length); });
}

int CTarqCMD::WriteSub90(BYTE* request, BYTE* data, DWORD length) {
    if (!HasArgs(request, data, length)) return 0;
    return Retry([&] { return WriteWithHeader(0x5A, 0x5A, 0, request + 1, 24, data, length); });
}

int CTarqCMD::ReadSub90(BYTE* request, BYTE* buffer, DWORD length) {
    if (!HasArgs(request, buffer, length)) return 0;
    return Retry([&] { return HeaderRead(0x5A, 1, request + 1, 24, 0x5A, 1, buffer, length); });
}

// Carries the longest parameters of the flash forms: 436 bytes, so the request must hold 437.
int CTarqCMD::ReadSub91(BYTE* request, BYTE* buffer, DWORD length) {
    if (!HasArgs(request, buffer, length)) return 0;
    return Retry([&] { return HeaderRead(0x5B, 0, request + 1, 436, 0x5B, 0, buffer, length); });
}

// The caller's buffer holds each page followed by its spare bytes; the drive wants all page data
// together and the spare bytes in the parameters. Four pages of 4096 + 32 bytes make 16512 bytes:
// 16384 go out as data and 128 as parameters from offset 16.
int CTarqCMD::WriteSub98(BYTE* request, BYTE* data, DWORD length) {
    if (!HasArgs(request, data, length)) return 0;
    PageForm f = PageFormOf(request);
    if (f.pageBytes == 0) return 0;
    // Divides by the page size alone, which is right as long as all spare bytes together are less
    // than one page. Beyond that the count comes out too high, and the layout check below refuses
    // the request.
    DWORD pages = length / f.pageBytes;
    if (pages > 0xFF) return 0;                                  // the page count is one byte
    if (pages * f.spareBytes > kSub98SpareRoom) return 0;        // spare bytes beyond the parameter area
    ULONGLONG layout = static_cast<ULONGLONG>(pages) * (f.pageBytes + f.spareBytes);
    if (layout > length) return 0;                               // the buffer does not hold the pages
    DWORD dataLen = length - pages * f.spareBytes;
    if (dataLen > 0xFFFF) return 0;                              // the data length is 16 bits

    // The layout check makes dataLen at least pages * pageBytes, so the copies below stay inside.
    // Bytes behind the last full page are not taken from the caller and go out as 0.
    std::vector<BYTE> gathered(dataLen, 0);
    BYTE params[kSub98WriteParams] = {};
    params[0] = 1;
    params[1] = SectorCount(dataLen);
    params[8] = f.mode2 ? 1 : 0;
    params[9] = request[9];
    params[10] = request[11];
    std::memcpy(params + 12, request + 1, 4);
    for (DWORD i = 0; i < pages; ++i) {
        const BYTE* page = data + static_cast<std::size_t>(i) * (f.pageBytes + f.spareBytes);
        std::memcpy(gathered.data() + static_cast<std::size_t>(i) * f.pageBytes, page, f.pageBytes);
        std::memcpy(params + 16 + i * f.spareBytes, page + f.pageBytes, f.spareBytes);
    }
    return Retry([&] {
        return WriteWithHeader(0x62, 0x62, 0, params, sizeof params, gathered.data(), dataLen);
    });
}

// The reverse of WriteSub98, with the status words of the pages added behind them. The answer
// arrives as all page data, all spare bytes and then the status words, and is put back page by
// page. The request must be at least 289 bytes long, since byte 288 is sent too.
int CTarqCMD::ReadSub98(BYTE* request, BYTE* buffer, DWORD length) {
    if (!HasArgs(request, buffer, length)) return 0;
    PageForm f = PageFormOf(request);
    if (f.pageBytes == 0) return 0;
    // Spare bytes, status words and whatever else the buffer has room for must together stay below
    // one page, or this counts a page too many.
    DWORD pages = length / f.pageBytes;
    if (pages > kSub98MaxReadPages) return 0;                    // page entries beyond the parameter area
    DWORD pageStride = f.pageBytes + f.spareBytes;
    ULONGLONG layout = static_cast<ULONGLONG>(pages) * pageStride;
    if (layout > length) return 0;                               // the buffer does not hold the pages
    DWORD pageData = pages * f.pageBytes;
    if (pageData > 0xFFFF) return 0;                             // the data length is 16 bits
    // Covers data and spare bytes: two pages of 4096 + 32 make 8256 bytes, which is 17 sectors.
    ULONGLONG sectors = (layout + kSector - 1) / kSector;
    if (sectors > 0xFF) return 0;                                // the sector count is one byte
    const DWORD firstColumn = hdr::Get16(request, kSub98FirstColumn);
    if (firstColumn % f.pageBytes != 0) return 0;                // not at a unit's start
    // With pages of 4096 bytes a first column of 8192 gives unit 2, and the entries below then ask
    // for units 2, 3 and so on.
    const DWORD firstUnit = firstColumn / f.pageBytes;  // at most 127 + 31 entries: one byte holds it

    BYTE params[kSub98ReadParams] = {};
    params[0] = static_cast<BYTE>(pages);
    params[1] = static_cast<BYTE>(sectors);
    hdr::Put16(params, 2, static_cast<WORD>(pageData));
    params[4] = request[288];
    for (DWORD i = 0; i < pages; ++i) {
        BYTE* e = params + 8 + 8 * i;
        e[0] = f.mode2 ? 1 : 0;
        e[1] = request[9];
        e[2] = request[11];
        e[3] = static_cast<BYTE>(firstUnit + i);
        std::memcpy(e + 4, request + 1, 4);
    }
    // Makes room for the status words even when the caller's buffer has none. The factor 2 turns
    // words into bytes.
    DWORD answerLen = std::max<DWORD>(length, pages * (f.spareBytes + f.pageBytes + 2 * f.statusWords));
    // Every page read of a scan comes through here: the answer goes to the
    // object's own buffer, under the exchange mutex until it is copied out. A
    // reply that passes its checks fills all answerLen bytes; a failed one is
    // never read.
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    std::vector<BYTE>& answer = m_gatherBuffer;
    if (answer.size() < answerLen) answer.resize(answerLen);
    if (!Retry([&] { return HeaderRead(0x62, 1, params, sizeof params, 0x62, 1, answer.data(), answerLen); }))
        return 0;

    for (DWORD i = 0; i < pages; ++i) {
        BYTE* out = buffer + static_cast<std::size_t>(i) * pageStride;
        std::memcpy(out, answer.data() + static_cast<std::size_t>(i) * f.pageBytes, f.pageBytes);
        // In the answer the spare bytes start behind the data of all pages: with two pages of 4096
        // + 32, those of page 0 move from offset 8192 to 4096.
        std::memcpy(out + f.pageBytes, answer.data() + pageData + i * f.spareBytes, f.spareBytes);
    }
    DWORD statusAt = static_cast<DWORD>(layout);
    DWORD statusLen = pages * f.statusWords * 2;
    // The caller left no room for the status words: the pages are delivered, and that is a
    // success.
    if (length < statusAt + statusLen) return 1;
    std::memcpy(buffer + statusAt, answer.data() + statusAt, statusLen);
    if (answerLen < statusAt + 132) return 1;
    // The list of failed pages behind the status words: a count in its second
    // word, then one page number every two words. Pages outside this request
    // are the drive's mistake and are passed over.
    DWORD listAt = statusAt + statusLen;
    DWORD listEnd = answerLen;
    if (listEnd < listAt + 4) return 1;
    WORD count = hdr::Get16(answer.data(), listAt + 2);
    for (DWORD k = 0; k < count; ++k) {
        DWORD at = listAt + 4 + 4 * k;
        // The count comes from the drive and may claim more entries than the answer holds, so the
        // end of the buffer stops the loop.
        if (at + 2 > listEnd) break;
        WORD page = hdr::Get16(answer.data(), at);
        if (page >= pages) continue;
        for (DWORD j = 0; j < f.statusWords; ++j) {
            DWORD w = statusAt + (page * f.statusWords + j) * 2;
            // Sets the top two bits in every status word of the failed page and keeps the rest:
            // 0x0005 becomes 0xC005. Doing it twice for a page listed twice changes nothing.
            hdr::Put16(buffer, w, static_cast<WORD>(hdr::Get16(buffer, w) | 0xC000));
        }
    }
    return 1;
}

namespace {

// Shared by the write and the read so that both address the page alike: the sector count in byte 0
// and request bytes 1-4 in 8-11. Bytes without a source stay 0.
void Sub99Params(const BYTE* request, DWORD length, BYTE params[12]) {
    std::memset(params, 0, 12);
    params[0] = SectorCount(length);
    params[5] = request[9];
    params[6] = request[11];
    std::memcpy(params + 8, request + 1, 4);
}

}  // namespace

int CTarqCMD::WriteSub99(BYTE* request, BYTE* data, DWORD length) {
    if (!HasArgs(request, data, length)) return 0;
    BYTE params[12];
    Sub99Params(request, length, params);
    return Retry([&] { return WriteWithHeader(0x62, 0x63, 0, params, 12, data, length); });
}

int CTarqCMD::ReadSub99(BYTE* request, BYTE* buffer, DWORD length) {
    if (!HasArgs(request, buffer, length)) return 0;
    BYTE params[12];
    Sub99Params(request, length, params);
    return Retry([&] { return HeaderRead(0x63, 1, params, 12, 0x63, 1, buffer, length); });
}

// The same exchange as ReadInfoBlock, reached through ExecFlashCmd for every form other than 2 and
// 3.
int CTarqCMD::ReadSub82(BYTE* request, BYTE* buffer, DWORD length) {
    if (!HasArgs(request, buffer, length)) return 0;
    return Retry([&] { return HeaderRead(0x52, 1, request + 1, 288, 0x52, 1, buffer, length); });
}

int CTarqCMD::ReadSub97(BYTE* request, BYTE* buffer, DWORD length) {
    if (!HasArgs(request, buffer, length)) return 0;
    BYTE params[8] = {request[283], 1, 1, 0, static_cast<BYTE>(request[287] == 2 ? 1 : 0), request[9], request[11], 0};
    return Retry([&] {
        int code = HeaderRead(0x61, 0, params, 8, 0x61, 0, buffer, length);
        if (code != 0) return code;
        // The exchange can succeed while the flash command has failed: a first status byte other
        // than 0 makes Retry run the command again, and after the last attempt TARQ_ERR_STATUS is
        // recorded. The buffer then still holds the status of that attempt.
        return buffer[0] == 0 ? 0 : static_cast<int>(TARQ_ERR_STATUS);
    });
}

// ---- raw commands ------------------------------------------------------------------------

namespace {

// Moves raw bytes 8-11 to 28-31, and bytes 12 and 13 to 32 and 33. Only a read sets bytes 20 and
// 34.
void SubA0Params(const BYTE* raw, bool read, BYTE params[36]) {
    std::memset(params, 0, 36);
    std::memcpy(params + 28, raw + 8, 4);
    params[32] = raw[12];
    params[33] = raw[13];
    if (read) {
        params[20] = 1;
        params[34] = 1;
    }
}

}  // namespace

// The first four bytes decide: any of them other than 0 means the vendor form, while all zero
// means a plain sector write at the address in bytes 8-11.
int CTarqCMD::WriteRawCmd(BYTE* rawCommand, BYTE* data, DWORD length) {
    if (rawCommand == nullptr) return 0;
    return hdr::Get32(rawCommand, 0) != 0 ? WriteSubA0(rawCommand, data, length)
                                          : WriteRawBlock(rawCommand, data, length);
}

int CTarqCMD::ReadRawCmd(BYTE* rawCommand, BYTE* buffer, DWORD length) {
    if (rawCommand == nullptr) return 0;
    return hdr::Get32(rawCommand, 0) != 0 ? ReadSubA0(rawCommand, buffer, length)
                                          : ReadRawBlock(rawCommand, buffer, length);
}

int CTarqCMD::WriteSubA0(BYTE* rawCommand, BYTE* data, DWORD length) {
    if (!HasArgs(rawCommand, data, length)) return 0;
    BYTE params[36];
    SubA0Params(rawCommand, false, params);
    return Retry([&] { return WriteWithHeader(0xA0, 0xA0, 0, params, 36, data, length); });
}

int CTarqCMD::ReadSubA0(BYTE* rawCommand, BYTE* buffer, DWORD length) {
    if (!HasArgs(rawCommand, buffer, length)) return 0;
    BYTE params[36];
    SubA0Params(rawCommand, true, params);
    return Retry([&] { return HeaderRead(0xA0, 1, params, 36, 0xA0, 1, buffer, length); });
}

// A failed transfer is sent again up to the retry count, and the data goes out with the length
// given, without padding. No error is recorded for a failure, except by Submit after a time-out.
int CTarqCMD::RawBlock(bool write, BYTE* rawCommand, BYTE* data, DWORD length) {
    if (!HasArgs(rawCommand, data, length)) return 0;
    // Plain sectors at the caller's address: no mutex, no vendor-mode check.
    Record15 block;
    PutBlock(block.data(), write ? 0 : 1, write ? kWrite : kRead, 0, 0, hdr::Get32(rawCommand, 8));
    int tries = m_byRetryCount.load();
    for (int i = 0; i == 0 || i < tries; ++i)
        if (SendRecord(block.data(), 15, data, length)) return 1;
    return 0;
}

int CTarqCMD::WriteRawBlock(BYTE* rawCommand, BYTE* data, DWORD length) {
    return RawBlock(true, rawCommand, data, length);
}

int CTarqCMD::ReadRawBlock(BYTE* rawCommand, BYTE* buffer, DWORD length) {
    return RawBlock(false, rawCommand, buffer, length);
}

// ---- volume and reopen --------------------------------------------------------------------

int CTarqCMD::LockVolume(int lock) {
    // Waits for a running exchange, as it takes the same mutex. The device object's error is not
    // fetched on a failure, so the caller learns only the 0.
    if (!m_pDevIoThread) return 0;
    NoteChange();
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    return Submit(DEVIO_REQ_LOCK_VOLUME, 0, lock, 0, 0, 0, false) != 0 ? 1 : 0;
}

// Only the low 16 bits of target are passed on. A stopped run is refused, as in the open calls,
// but this method does not change the open count, so it needs no extra CloseDevice.
int CTarqCMD::ReopenDevice(DWORD target, DWORD flags, int logical) {
    if (!m_pDevIoThread || RunStopped()) return 0;
    NoteChange();
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    return Submit(DEVIO_REQ_REOPEN, 0, static_cast<std::intptr_t>(target & 0xFFFF), static_cast<std::intptr_t>(flags),
                  logical, 1, false) != 0
               ? 1
               : 0;
}

// ---- the general vendor command -----------------------------------------------------------

namespace {

// The kind decides what ExecVendorCmd demands of the buffer and which exchange it runs. A new kind
// needs a look at both switches there, since the first one treats unknown kinds as needing data.
enum class VKind : BYTE { CountedWrite, Write, OptionalWrite, HeaderRead, RawHeader, WriteReadBack };

// Cannot be mistaken for a real variant, which is a byte from 0 to 255.
constexpr int kAnyVariant = -1;
constexpr int kCountParam = -1;  // the one-byte sector count of the data

// One row describes one vendor command. The read fields are used only by header reads, whose reply
// may be fetched under another group or sub-code than the request.
struct VendorOp {
    BYTE code;
    int variant;
    VKind kind;
    BYTE subCode;    // header sub-code of a header read
    int params;      // record bytes from offset 4, or kCountParam
    BYTE readGroup;
    BYTE readSubCode;
};

// The first matching row wins, so a row for any variant must not stand before rows for single
// variants of the same code. A code listed by variant refuses the others: 0x22 knows 0 and 1, and
// a 2 finds no row.
constexpr VendorOp kVendorOps[] = {
    {0x20, kAnyVariant, VKind::CountedWrite, 0, kCountParam, 0, 0},
    {0x21, kAnyVariant, VKind::HeaderRead, 1, kCountParam, 0x21, 0},
    {0x22, 0, VKind::CountedWrite, 0, kCountParam, 0, 0},
    {0x22, 1, VKind::HeaderRead, 1, 8, 0x22, 0},
    {0x23, kAnyVariant, VKind::CountedWrite, 0, kCountParam, 0, 0},
    {0x24, kAnyVariant, VKind::HeaderRead, 1, 0, 0x24, 0},
    {0x30, 0, VKind::Write, 0, 14, 0, 0},
    {0x30, 1, VKind::HeaderRead, 1, 14, 0x30, 1},
    {0x54, 0, VKind::Write, 0, 8, 0, 0},
    {0x54, 1, VKind::HeaderRead, 1, 8, 0x54, 1},
    {0x54, 2, VKind::HeaderRead, 2, 8, 0x54, 2},
    {0x56, 0, VKind::Write, 0, 8, 0, 0},
    {0x56, 1, VKind::HeaderRead, 1, 8, 0x56, 0},
    {0x57, 0, VKind::Write, 0, 4, 0, 0},
    {0x57, 1, VKind::HeaderRead, 1, 4, 0x57, 0},
    {0x58, kAnyVariant, VKind::HeaderRead, 0, 1, 0x58, 0},
    {0x59, kAnyVariant, VKind::HeaderRead, 1, 0, 0x59, 0},
    {0x5C, kAnyVariant, VKind::CountedWrite, 0, kCountParam, 0, 0},
    {0x5D, kAnyVariant, VKind::HeaderRead, 1, kCountParam, 0x5D, 1},
    {0x5E, kAnyVariant, VKind::HeaderRead, 1, 0, 0x00, 0},
    {0x5F, kAnyVariant, VKind::HeaderRead, 1, 0, 0x5F, 0},
    {0x64, 0, VKind::RawHeader, 0, 0, 0, 0},
    {0x64, 1, VKind::RawHeader, 1, 0, 0, 0},
    {0x65, kAnyVariant, VKind::HeaderRead, 1, 264, 0x65, 1},
    {0x70, kAnyVariant, VKind::OptionalWrite, 0, 4, 0, 0},
    {0x71, 0, VKind::Write, 0, 4, 0, 0},
    {0x71, 1, VKind::HeaderRead, 1, 4, 0x71, 0},
    {0x72, 0, VKind::Write, 0, 4, 0, 0},
    {0x72, 1, VKind::HeaderRead, 1, 4, 0x72, 0},
    {0x74, kAnyVariant, VKind::CountedWrite, 0, kCountParam, 0, 0},
    {0x75, 0, VKind::CountedWrite, 0, kCountParam, 0, 0},
    {0x75, 1, VKind::HeaderRead, 1, kCountParam, 0x75, 0},
    {0x80, kAnyVariant, VKind::CountedWrite, 0, kCountParam, 0, 0},
    {0x81, kAnyVariant, VKind::HeaderRead, 1, kCountParam, 0x81, 0},
    {0x85, kAnyVariant, VKind::HeaderRead, 1, 28, 0x85, 0},
    {0x86, kAnyVariant, VKind::WriteReadBack, 0, 8, 0, 0},
    {0x8A, kAnyVariant, VKind::HeaderRead, 1, 4, 0x8A, 0},
};

const VendorOp* FindVendorOp(BYTE code, BYTE variant) {
    for (const VendorOp& op : kVendorOps)
        if (op.code == code && (op.variant == kAnyVariant || op.variant == variant)) return &op;
    return nullptr;
}

}  // namespace

// Byte 0 of the request is the code, byte 1 the variant, and the parameters start at byte 4. The
// caller must supply as many as the row says: code 0x65 copies 264, so its request must be at
// least 268 bytes long.
int CTarqCMD::ExecVendorCmd(BYTE* request, BYTE* data, DWORD length) {
    if (!m_pDevIoThread || request == nullptr) return 0;
    const VendorOp* op = FindVendorOp(request[0], request[1]);
    if (op == nullptr) return 0;

    bool hasData = data != nullptr && length != 0;
    switch (op->kind) {
        case VKind::RawHeader:
            // Length is not checked here because it counts only the bytes behind the caller's
            // header; the buffer itself holds that header and may not be null.
            if (data == nullptr) return 0;
            return op->subCode == 0 ? RawHeaderWrite(data, length) : RawHeaderRead(data, length);
        case VKind::OptionalWrite:
            // Data and length must be given together or both left out; a buffer with a length of 0
            // is refused, and so is a length without a buffer.
            if (!hasData && !(data == nullptr && length == 0)) return 0;
            break;
        case VKind::HeaderRead:
            // 0x58 may come without a buffer when nothing is to be read; the
            // SPI sector erase (0x54/2) reads a reply without data, whatever
            // buffer its caller hands along with a length of 0.
            if (!hasData && !(op->code == 0x58 && data == nullptr && length == 0) &&
                !(op->code == 0x54 && op->subCode == 2 && length == 0))
                return 0;
            break;
        default:
            if (!hasData) return 0;
            break;
    }

    BYTE params[hdr::kParamSize] = {};
    DWORD paramLen = 0;
    if (op->params == kCountParam) {
        params[0] = SectorCount(length);
        // A counted write sends the whole parameter area with only byte 0 set, a header read just
        // the one byte.
        paramLen = op->kind == VKind::CountedWrite ? hdr::kParamSize : 1;
    } else if (op->params > 0) {
        paramLen = static_cast<DWORD>(op->params);
        std::memcpy(params, request + 4, paramLen);
    }
    BYTE g = op->code;

    switch (op->kind) {
        case VKind::CountedWrite:
        case VKind::Write:
            return Retry([&] { return WriteWithHeader(g, g, 0, params, paramLen, data, length); });
        case VKind::OptionalWrite:
            return Retry([&] { return WriteWithHeader(g, g, 0, params, paramLen, hasData ? data : nullptr, length); });
        case VKind::HeaderRead:
            return Retry([&] {
                return HeaderRead(g, op->subCode, paramLen ? params : nullptr, paramLen, op->readGroup,
                                  op->readSubCode, data, length);
            });
        case VKind::WriteReadBack:
            return WriteReadBack(params, data, length);
        case VKind::RawHeader:
            // Already answered in the first switch; the case stands here so that the switch names
            // every kind.
            break;
    }
    return 0;
}

// Writes the data, asks for it back and puts the reply in the same buffer, so the caller's bytes
// are replaced by what the drive returned; comparing them needs a copy made beforehand. The write
// goes out without a data sum. A failed write ends the call, while a failed request or read starts
// the round again.
int CTarqCMD::WriteReadBack(const BYTE* params, BYTE* data, DWORD length) {
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    int tries = m_byRetryCount.load();
    for (int i = 0; i == 0 || i < tries; ++i) {
        if (!EnsureVendorMode()) continue;
        if (WriteWithHeader(0x86, 0x86, 0, params, 8, data, length, false) != 0) return 0;
        if (HeaderOnly(0x86, 1, params, 8) != 0) continue;
        if (ReadWithReply(0x86, 1, data, length) != 0) continue;
        if (QueryNormalMode() == 0) return 1;
    }
    return 0;
}

namespace {

// The caller's header, signed and sealed, behind its vendor block.
void BuildRawRecord(const BYTE* callerHeader, DWORD dir, BYTE ata, BYTE rec[hdr::kRecordSize]) {
    // The vendor block must name the same group and sub-code as the header, so both are taken from
    // there. Signature and seal go into the copy in rec, which leaves the caller's header as it
    // was.
    BYTE group = callerHeader[hdr::kOffGroup];
    BYTE subCode = callerHeader[hdr::kOffSubCode];
    PutBlock(rec, dir, ata, group, subCode, kVendorLba);
    BYTE* h = rec + sizeof(_STR_VENDOR_BLOCK);
    std::memcpy(h, callerHeader, hdr::kSize);
    std::memcpy(h, TarqProtocol::kRequestSignature.data(), TarqProtocol::kRequestSignature.size());
    hdr::Seal(h);
}

}  // namespace

// Here the sector field counts the header too: 1000 payload bytes take 2 sectors, so 3 is stored.
// It is written into the caller's own buffer before the record is built, because the seal must
// cover it.
int CTarqCMD::RawHeaderWrite(BYTE* data, DWORD length) {
    // The caller's buffer: its 512-byte header, then length payload bytes.
    data[hdr::kOffSectors] = static_cast<BYTE>((static_cast<ULONGLONG>(length) + kSector - 1) / kSector + 1);
    data[hdr::kOffSectors + 1] = 0;
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    int tries = m_byRetryCount.load();
    for (int i = 0; i == 0 || i < tries; ++i) {
        if (!EnsureVendorMode()) continue;
        BYTE rec[hdr::kRecordSize];
        BuildRawRecord(data, 0, kWrite, rec);
        if (!SendRecord(rec, sizeof rec, length ? data + hdr::kSize : nullptr, length)) continue;
        auto dev = m_pDevIoThread->holder.Get();
        if (!dev || dev->IsNormalMode() == 0) return 1;
    }
    return 0;
}

// Each round sends the caller's header, reads the reply and checks it. The three counters belong
// to the call and not to the round, so even a mix of ATA errors, passing checks and lost vendor
// mode ends after a bounded number of rounds.
int CTarqCMD::RawHeaderRead(BYTE* data, DWORD length) {
    // The caller's buffer: its 512-byte header, then room for length bytes.
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    int tries = m_byRetryCount.load();
    int ataRepeats = 0;
    int passRepeats = 0;
    int outOfVendor = 0;
    std::vector<BYTE> buf(static_cast<std::size_t>(length) + hdr::kSize);
    for (;;) {
        data[hdr::kOffSectors] = 1;
        data[hdr::kOffSectors + 1] = 0;
        for (int i = 0; i == 0 || i < tries; ++i) {
            if (!EnsureVendorMode()) continue;
            BYTE rec[hdr::kRecordSize];
            BuildRawRecord(data, 0, kWrite, rec);
            if (SendRecord(rec, sizeof rec, nullptr, 0)) break;
        }
        // The buffer serves every round; clearing it keeps bytes of an earlier reply from being
        // taken for part of this one.
        std::fill(buf.begin(), buf.end(), 0);
        Record15 block;
        PutBlock(block.data(), 1, kRead, 0, 0, kVendorLba);
        if (!SendRecord(block.data(), 15, buf.data(), static_cast<DWORD>(buf.size()))) {
            // The channel error now holds the device-I/O object's first error.
            if (m_pDevIoThread->dwChannelError == kAtaErrorBit7 && ataRepeats < kRawReadAtaRepeats) {
                ++ataRepeats;
                continue;
            }
            return 0;
        }
        if (QueryVendorMode() == 0) {
            // The drive keeps dropping out of vendor mode: give up after as
            // many rounds as any command gets attempts.
            if (++outOfVendor >= std::max(tries, 1)) return 0;
            continue;
        }
        int code = CheckReply(buf.data(), static_cast<DWORD>(buf.size()));
        // The first three passing replies are thrown away and the request is sent again; with
        // nothing but passing replies the data comes from the fourth round.
        if (code == 0 && passRepeats < kRawReadPassRepeats) {
            ++passRepeats;
            continue;
        }
        if (length) std::memcpy(data + hdr::kSize, buf.data() + hdr::kSize, length);
        return 1;
    }
}
