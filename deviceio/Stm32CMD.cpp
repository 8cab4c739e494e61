/*
 * Drives NAND flash and its controller through a board that is reached as a file on a drive
 * letter. Each operation writes one command text, polls for a text reply and picks named fields
 * such as "state:" and "data:" out of it. Direct board commands format their own text, while
 * controller commands go through Passthrough, which wraps a command block in an envelope and
 * decodes the Base64 reply, and Deliver, which hands it to the caller. The request's first word
 * selects the operation in several entry points, and m_flashCmdMode, set by WriteEx, switches
 * others between controller and board commands. Exchanges run one at a time under m_exchangeLock,
 * and failures return 0, often with a status code in the first byte of the caller's buffer.
 */
#include "deviceio/Stm32CMD.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "deviceio/Base64.h"

using ZelDeviceIo::AlignedBuffer;
using ZelDeviceIo::Base64Decode;
using ZelDeviceIo::Base64EncodedLen;
using ZelDeviceIo::Base64Encode;
using ZelDeviceIo::kBase64Rejected;
using namespace ZelDeviceIo::Board;

namespace {

// Caller-built records are read field by field, little-endian, never overlaid.
BYTE R8(const BYTE* r, std::size_t at) { return r[at]; }
// The copy allows any alignment of the caller's record.
WORD R16(const BYTE* r, std::size_t at) {
    WORD v;
    std::memcpy(&v, r + at, 2);
    return v;
}
DWORD R32(const BYTE* r, std::size_t at) {
    DWORD v;
    std::memcpy(&v, r + at, 4);
    return v;
}

// Overwrites the first byte of whatever buffer the caller gave, which for some commands is the
// data just sent; a null or empty buffer gets no status.
void Status(BYTE* buf, DWORD len, BYTE value) {
    if (buf && len > 0) buf[0] = value;
}

// A value buffer of the reply parser holds 511 characters and a zero.
constexpr std::size_t kValueMax = 511;
std::string Capped(const std::string& v, std::size_t max = kValueMax) { return v.size() > max ? v.substr(0, max) : v; }

const char* Text(const AlignedBuffer& reply) { return reinterpret_cast<const char*>(reply.data()); }

// True when the board answered; a time-out or an I/O failure is reported in
// the status byte instead.
bool Replied(ExchangeResult result, BYTE* buf, DWORD len) {
    // On a reply the buffer is left alone, so the caller still has to judge the state field.
    switch (result) {
        case ExchangeResult::Timeout:
            Status(buf, len, STM32_STATUS_TIMEOUT);
            return false;
        case ExchangeResult::IoFailure:
            Status(buf, len, STM32_STATUS_FAILED);
            return false;
        case ExchangeResult::Reply:
            break;
    }
    return true;
}

// The outcome of a NAND erase or program: the reply's state. An I/O failure
// is reported in the status byte, a time-out is not.
int NandState(ExchangeResult result, const AlignedBuffer& reply, BYTE* buf, DWORD len) {
    switch (result) {
        case ExchangeResult::IoFailure:
            Status(buf, len, STM32_STATUS_FAILED);
            return 0;
        case ExchangeResult::Timeout:
            return 0;
        case ExchangeResult::Reply:
            break;
    }
    return StateOk(ScanReply(Text(reply), {"state:"})[0]) ? 1 : 0;
}

// The poll parameters of the board commands.
constexpr ExchangeParams kVersionParams{512, 500, Polling::Strict};
constexpr ExchangeParams kLocationParams{512, 500, Polling::Strict};
constexpr ExchangeParams kFlashIdParams{512, 1000, Polling::Strict};
constexpr ExchangeParams kUnprotectParams{512, 1000, Polling::Lenient};
constexpr ExchangeParams kEraseParams{512, 1000, Polling::Strict, 512, 8, 5};
// The values are written size, poll limit and polling mode. Size 0 stands for whole sectors, as
// the Base64 text of a page makes this command's length vary.
constexpr ExchangeParams kProgramParams{0, 1000, Polling::Strict};
constexpr ExchangeParams kFeatureParams{512, 1000, Polling::Lenient};
constexpr ExchangeParams kReadCheckParams{0, 1000, Polling::Lenient};
constexpr ExchangeParams kPowerParams{512, 500, Polling::Strict};
constexpr ExchangeParams kCurrentParams{512, 500, Polling::Strict};

// Block and page of a flash request: r20 is the row address, r10 the pages per block.
struct BlockPage {
    DWORD block;
    DWORD page;
};
// Splits the row address: row 1000 with 256 pages per block gives block 3, page 232. On false, out
// is not written and the callers send nothing.
bool RowToBlockPage(const BYTE* request, BlockPage& out) {
    const DWORD pages = R16(request, 10);
    if (pages == 0) return false;  // no block size to divide by: refused
    const DWORD row = R32(request, 20);
    out = {row / pages, row % pages};
    return true;
}

}  // namespace

CStm32CMD::CStm32CMD() = default;

// CloseDevice may leave the file open for one firmware version, so CloseBoardFile follows to
// release it in every case. The check spares a version exchange when no file is open.
CStm32CMD::~CStm32CMD() {
    if (IsBoardFileOpen()) CloseDevice();
    CloseBoardFile();
}

// The board is reached by drive letter alone, so opening by disk number is refused.
int CStm32CMD::OpenDevice(int, const std::string&, int) { return 0; }

int CStm32CMD::OpenLogDevice(int driveLetter, const std::string&, int) {
    std::lock_guard<std::mutex> lk(m_exchangeLock);
    // An open file is kept whatever letter is asked for; changing the board needs a close first.
    if (m_file) return 1;
    // Each newly opened board must be unprotected again before its first erase.
    m_flashUnprotected = 0;
    std::unique_ptr<ZelDeviceIo::IBoardFile> file;
    const char letter = static_cast<char>(driveLetter & 0xFF);
    if (ZelDeviceIo::BoardFileOpener()->Open(letter, file) != ERROR_SUCCESS || !file) return 0;
    // The member is set only after a successful open, so a failure leaves the object closed.
    m_file = std::move(file);
    m_closeArmed = 0;
    return 1;
}

int CStm32CMD::Init(void*) { return 1; }

bool CStm32CMD::IsBoardFileOpen() const {
    std::lock_guard<std::mutex> lk(m_exchangeLock);
    return m_file != nullptr;
}

void CStm32CMD::CloseBoardFile() {
    std::lock_guard<std::mutex> lk(m_exchangeLock);
    m_file.reset();
}

// Once armed by ExecVendorCmd kind 16, closes at once. Otherwise it asks the board for its version
// and keeps the file open if the text contains kKeepOpenVersion. Must not be called with
// m_exchangeLock held, since the calls made here take that lock themselves.
void CStm32CMD::CloseDevice() {
    if (m_closeArmed) {
        CloseBoardFile();
        return;
    }
    BYTE version[512] = {};
    // A board that gives no valid version is closed here; a second CloseBoardFile below then finds
    // nothing to release.
    if (!Version(version, sizeof version)) CloseBoardFile();
    const char* chars = reinterpret_cast<const char*>(version);
    // The version may fill all 512 bytes without a terminator, so the search for the end is
    // bounded.
    const std::string_view text(chars, strnlen(chars, sizeof version));
    if (text.find(kKeepOpenVersion) == std::string_view::npos) CloseBoardFile();
}

ExchangeResult CStm32CMD::Exchange(const std::string& text, const ExchangeParams& params, AlignedBuffer& reply) {
    // Held from the command through its polling, so that two threads cannot mix up their replies,
    // and a close waits until a running exchange is over.
    std::lock_guard<std::mutex> lk(m_exchangeLock);
    return RunExchange(m_file.get(), text, params, reply);
}

// ---------------------------------------------------------------------------
// Board commands.

int CStm32CMD::Version(BYTE* buf, DWORD len) {
    AlignedBuffer reply;
    if (!Replied(Exchange(kCmdVersion, kVersionParams, reply), buf, len)) return 0;
    // The order field is part of the reply but nobody uses it.
    auto f = ScanReply(Text(reply), {"bin:", "order:"});
    // Copies at most len characters and adds no terminator; callers that need one zero the buffer
    // beforehand.
    if (buf) {
        const std::string& bin = f[0];
        std::memcpy(buf, bin.data(), bin.size() < len ? bin.size() : len);
    }
    // Only a text starting with 'V' counts as a version. Without a buffer there is nothing to
    // test, so the result is 0 even if the board answered.
    if (buf && len > 0 && buf[0] == 'V') return 1;
    Status(buf, len, STM32_STATUS_FAILED);
    return 0;
}

// One reply carries both digits, and port picks which one is delivered: with "hub:" 3 and "port:"
// 2, true gives '2' - 0x30 = 2 and false gives 3.
int CStm32CMD::Location(bool port, BYTE* buf, DWORD len) {
    AlignedBuffer reply;
    BYTE work[2] = {};
    int result = 0;
    switch (Exchange(kCmdLocation, kLocationParams, reply)) {
        case ExchangeResult::Timeout:
            work[0] = STM32_STATUS_TIMEOUT;
            break;
        case ExchangeResult::IoFailure:
            work[0] = STM32_STATUS_FAILED;
            break;
        case ExchangeResult::Reply: {
            auto f = ScanReply(Text(reply), {"state:", "hub:", "port:"});
            work[0] = f[1].empty() ? 0 : static_cast<BYTE>(f[1][0]);
            work[1] = f[2].empty() ? 0 : static_cast<BYTE>(f[2][0]);
            if (StateOk(f[0]))
                result = 1;
            else
                work[0] = STM32_STATUS_FAILED;
            break;
        }
    }
    // One decimal digit becomes its value; after a failure the byte means nothing.
    Status(buf, len, static_cast<BYTE>((port ? work[1] : work[0]) - 0x30));
    return result;
}

int CStm32CMD::FlashId(BYTE* buf, DWORD len) {
    AlignedBuffer reply;
    if (!Replied(Exchange(kCmdFlashId, kFlashIdParams, reply), buf, len)) return 0;
    auto f = ScanReply(Text(reply), {"FlashID:"});
    // The found flag is needed because a missing field and an empty one would both read as an
    // empty text.
    if (!f.found[0]) {
        Status(buf, len, STM32_STATUS_FAILED);
        return 0;
    }
    // The second ID byte goes first: "98DE..." gives DE 98.
    const std::string& id = f[0];
    // Parses two hex digits at the given position. A position past the end gives 0, and the test
    // also keeps substr from throwing on a short ID.
    auto pair = [&](std::size_t at) {
        unsigned int v = 0;
        if (at < id.size()) std::sscanf(id.substr(at, 2).c_str(), "%x", &v);
        return static_cast<BYTE>(v);
    };
    if (buf && len > 0) buf[0] = pair(2);
    if (buf && len > 1) buf[1] = pair(0);
    return 1;
}

// Tells whether both ID bytes read 0xFF. After a failed read only the first byte holds a status
// and the second stays 0, so a failure counts as not blank. Callers that find the ID blank return
// 1 without sending their controller command.
bool CStm32CMD::FlashIdIsBlank() {
    BYTE id[512] = {};
    FlashId(id, sizeof id);
    return id[0] == 0xFF && id[1] == 0xFF;
}

// Reports through its result alone; Erase has no use for a status byte from this step.
int CStm32CMD::Unprotect() {
    AlignedBuffer reply;
    if (Exchange(kCmdUnprotect, kUnprotectParams, reply) != ExchangeResult::Reply) return 0;
    return StateOk(ScanReply(Text(reply), {"state:"})[0]) ? 1 : 0;
}

// Erases the whole block that contains the row address; the page part is dropped. The unprotect
// command goes out before the first erase after opening and is skipped once it has succeeded.
int CStm32CMD::Erase(const BYTE* request, BYTE* buf, DWORD len) {
    BlockPage bp;
    if (!RowToBlockPage(request, bp)) return 0;
    // An unprotect that failed does not stop the erase; it is tried again next time.
    if (!m_flashUnprotected && Unprotect()) m_flashUnprotected = 1;
    AlignedBuffer reply;
    const ExchangeResult result = Exchange(Format(kCmdErase, bp.block), kEraseParams, reply);
    return NandState(result, reply, buf, len);
}

int CStm32CMD::ProgramPage(const BYTE* request, BYTE* data, DWORD len) {
    BlockPage bp;
    // The length is passed on as an int, hence the upper limit.
    if (!data || len == 0 || len > 0x7FFFFFFF || !RowToBlockPage(request, bp)) return 0;
    // One spare character is allotted for the encoder and cut off again by the resize, so the
    // string holds the Base64 text alone.
    std::string b64(Base64EncodedLen(len) + 1, '\0');
    Base64Encode(data, static_cast<int>(len), b64.data());
    b64.resize(Base64EncodedLen(len));
    AlignedBuffer reply;
    const ExchangeResult result =
        Exchange(Format(kCmdProgramPage, bp.block, bp.page, static_cast<int>(len), b64.c_str()), kProgramParams, reply);
    // The data buffer also takes the status, so an I/O failure overwrites the first byte of the
    // caller's page.
    return NandState(result, reply, data, len);
}

int CStm32CMD::ReadPage(const BYTE* request, BYTE* buf, DWORD len) {
    BlockPage bp;
    // The reply of a page spans up to twice its size in sectors.
    if (!buf || len == 0 || len > 0x7FFFFE00 / 2 || !RowToBlockPage(request, bp)) return 0;
    ExchangeParams params{0, 1000, Polling::Lenient};
    // Rounds twice the page size up to whole sectors: with 512-byte sectors, 2100 bytes give 4200
    // and then 4608. The limit on len above keeps the doubling within range.
    params.readSize = (2 * len + kSectorSize - 1) / kSectorSize * kSectorSize;
    AlignedBuffer reply;
    if (Exchange(Format(kCmdReadPage, bp.block, bp.page, static_cast<int>(len)), params, reply) !=
        ExchangeResult::Reply)
        return 0;
    auto f = ScanReply(Text(reply), {"state:", "data:"});
    // The value buffer holds the Base64 text of len bytes and its zero.
    const std::string data = Capped(f[1], Base64EncodedLen(len));
    // Stored before the state is tested, so a failed read may leave partial data.
    if (Base64Decode(data.c_str(), buf, len) == kBase64Rejected) return 0;
    return StateOk(f[0]) ? 1 : 0;
}

// Reads the feature at one fixed address. Every exchange without a reply is reported as a time-out
// here, I/O failures included.
int CStm32CMD::GetFeature(BYTE* buf, DWORD len) {
    AlignedBuffer reply;
    if (Exchange(Format(kCmdGetFeature, kFeatureAddress), kFeatureParams, reply) != ExchangeResult::Reply) {
        Status(buf, len, STM32_STATUS_TIMEOUT);
        return 0;
    }
    // The "reg:" field echoes the address and is not used.
    auto f = ScanReply(Text(reply), {"state:", "reg:", "data:"});
    unsigned int value = 0;
    const std::string data = Capped(f[2]);
    // The %x conversion takes the value with or without a 0x prefix, so "0x38" gives 0x38; with no
    // data the value stays 0.
    if (!data.empty()) std::sscanf(data.c_str(), "%x", &value);
    Status(buf, len, static_cast<BYTE>(value));
    // The failed status replaces the value stored just before, so a caller sees one or the other.
    if (!StateOk(f[0])) {
        Status(buf, len, STM32_STATUS_FAILED);
        return 0;
    }
    return 1;
}

// Sends the block number and the expected byte and returns the board's verdict from the state
// field; no page data comes back, and the page part of the row is not sent.
int CStm32CMD::ReadCheck(const BYTE* request, DWORD expected) {
    BlockPage bp;
    // The expected byte is sent as "0x%02x" in a four-character field.
    if (!request || expected > 0xFF || !RowToBlockPage(request, bp)) return 0;
    const std::string value = Format("0x%02x", static_cast<unsigned int>(expected));
    AlignedBuffer reply;
    if (Exchange(Format(kCmdReadCheck, bp.block, value.c_str()), kReadCheckParams, reply) != ExchangeResult::Reply)
        return 0;
    return StateOk(ScanReply(Text(reply), {"state:"})[0]) ? 1 : 0;
}

// Shared by power on, power off and reboot. On success the buffer stays untouched.
int CStm32CMD::PowerCommand(const char* text, BYTE* buf, DWORD len) {
    AlignedBuffer reply;
    if (!Replied(Exchange(text, kPowerParams, reply), buf, len)) return 0;
    if (StateOk(ScanReply(Text(reply), {"state:"})[0])) return 1;
    Status(buf, len, STM32_STATUS_FAILED);
    return 0;
}

int CStm32CMD::Current(BYTE* buf, DWORD len) {
    AlignedBuffer reply;
    if (!Replied(Exchange(kCmdCurrent, kCurrentParams, reply), buf, len)) return 0;
    auto f = ScanReply(Text(reply), {"state:", "Current:"});
    BYTE value[512] = {};
    const std::string current = Capped(f[1]);
    // Capped leaves at most 511 characters, so the zeroed array keeps a terminator. The caller
    // gets the text padded with zeros, cut at len if that is shorter.
    std::memcpy(value, current.data(), current.size());
    if (buf) std::memcpy(buf, value, len < sizeof value ? len : sizeof value);
    // The text has already been copied, so a failed state replaces its first byte and leaves the
    // rest.
    if (!StateOk(f[0])) {
        Status(buf, len, STM32_STATUS_FAILED);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Controller commands through the board.

CStm32CMD::PtOutcome CStm32CMD::Passthrough(PtHead& head, const BlockSpec& spec, const BYTE* data, DWORD dataLen,
                                            BYTE* replyArea) {
    std::string text;
    // An envelope that cannot be composed is never sent, and Deliver then leaves the caller's
    // buffer as it was.
    if (!ComposeEnvelope(spec.lengthValue, head.Seal(), data, dataLen, text)) return PtOutcome::Refused;
    ExchangeParams params{spec.writeSize, spec.pollLimit, spec.polling};
    params.pauseAfterWriteMs = spec.pauseAfterWriteMs;
    params.pollPauseMs = spec.pollPauseMs;
    AlignedBuffer reply;
    switch (Exchange(text, params, reply)) {
        case ExchangeResult::Timeout:
            return PtOutcome::Timeout;
        case ExchangeResult::IoFailure:
            return PtOutcome::IoFailure;
        case ExchangeResult::Reply:
            break;
    }
    auto f = ScanReply(Text(reply), {"state:", "data:"});
    // Decoded before the state is judged, so the reply area is filled for StateFailed too, and
    // Deliver can still pass the bytes on.
    if (Base64Decode(f[1].c_str(), replyArea, kReplyArea) == kBase64Rejected) return PtOutcome::Rejected;
    return StateOk(f[0]) ? PtOutcome::Ok : PtOutcome::StateFailed;
}

// Turns an outcome into the 1 or 0 of the entry points and fills buf with the reply from byte
// "from" on. Refused writes nothing, while a time-out, an I/O failure or undecodable data sets
// just the status byte.
int CStm32CMD::Deliver(PtOutcome outcome, const BYTE* replyArea, BYTE* buf, DWORD len, DWORD from) {
    switch (outcome) {
        case PtOutcome::Refused:
            return 0;
        case PtOutcome::Timeout:
            Status(buf, len, STM32_STATUS_TIMEOUT);
            return 0;
        case PtOutcome::IoFailure:
        case PtOutcome::Rejected:
            Status(buf, len, STM32_STATUS_FAILED);
            return 0;
        case PtOutcome::Ok:
        case PtOutcome::StateFailed:
            break;
    }
    if (buf) {
        // Limits the copy to what remains of the reply area after the skipped bytes; from must not
        // exceed kReplyArea.
        const DWORD avail = kReplyArea - from;
        std::memcpy(buf, replyArea + from, len < avail ? len : avail);
    }
    // Comes after the copy because the status has to replace the first reply byte.
    if (outcome == PtOutcome::StateFailed) {
        Status(buf, len, STM32_STATUS_FAILED);
        return 0;
    }
    return 1;
}

int CStm32CMD::Block(PtHead head, const BlockSpec& spec, const BYTE* data, DWORD dataLen, BYTE* buf, DWORD len,
                     DWORD from) {
    // Zeroed, so a short reply does not deliver stray stack contents.
    BYTE replyArea[kReplyArea] = {};
    return Deliver(Passthrough(head, spec, data, dataLen, replyArea), replyArea, buf, len, from);
}

namespace {
// Block rows: length value, written size (0: whole sectors), poll limit, polling.
constexpr DWORD kWhole = 0;
}  // namespace

// Reads controller memory one word per exchange, from the address at offset 32 for the byte count
// at offset 36. The first failure returns 0 and leaves buf untouched, as words are gathered in a
// work buffer; parts of len beyond the words read come back as 0.
int CStm32CMD::ReadMemoryWords(const BYTE* request, BYTE* buf, DWORD len) {
    const DWORD address = R32(request, 32);
    // Rounds up, with one extra word for exact multiples: 10 bytes give 3 words, and so do 8.
    const DWORD words = R32(request, 36) / 4 + 1;
    std::vector<BYTE> work(len, 0);
    for (DWORD i = 0; i < words; ++i) {
        PtHead head(0x08);
        head.Byte(3, 0x08).Word(4, address + 4 * i);
        BYTE replyArea[kReplyArea] = {};
        if (Passthrough(head, {1024, 1024, 1000, Polling::Strict}, nullptr, 0, replyArea) != PtOutcome::Ok) return 0;
        // A word that does not fit within len is read but not stored.
        for (DWORD b = 0; b < 4; ++b) {
            const std::size_t at = std::size_t{4} * i + b;
            // The word's bytes start at reply byte 4.
            if (at < len) work[at] = replyArea[4 + b];
        }
    }
    if (buf && len) std::memcpy(buf, work.data(), len);
    return 1;
}

// Reads the word at one fixed address and stores it back with its top byte cleared, unless the
// flash ID is blank. Success leaves buf untouched.
int CStm32CMD::FixUpWord(BYTE* buf, DWORD len) {
    constexpr DWORD kWordAddress = 0x20001F60;
    if (FlashIdIsBlank()) return 1;
    BYTE work[kReplyArea] = {};
    PtHead read(0x08);
    read.Byte(3, 0x08).Word(4, kWordAddress);
    const PtOutcome got = Passthrough(read, {512, kWhole, 500, Polling::Strict}, nullptr, 0, work);
    if (got == PtOutcome::Timeout)
        work[0] = STM32_STATUS_TIMEOUT;
    else if (got != PtOutcome::Ok)
        work[0] = STM32_STATUS_FAILED;
    else {
        // Takes three of the four bytes: 56 34 12 AB in the reply becomes 0x00123456.
        const DWORD value = DWORD{work[4]} | (DWORD{work[5]} << 8) | (DWORD{work[6]} << 16);
        PtHead store(0x07);
        store.Byte(3, 0x08).Word(4, kWordAddress).Word(5, value);
        BYTE scratch[kReplyArea] = {};
        const PtOutcome put = Passthrough(store, {512, kWhole, 500, Polling::Strict}, nullptr, 0, scratch);
        if (put == PtOutcome::Ok) return 1;
        if (put == PtOutcome::Timeout)
            Status(buf, len, STM32_STATUS_TIMEOUT);
        else if (put != PtOutcome::Refused)
            Status(buf, len, STM32_STATUS_FAILED);
    }
    if (work[0] == STM32_STATUS_TIMEOUT || work[0] == STM32_STATUS_FAILED) Status(buf, len, work[0]);
    return 0;
}

// ---------------------------------------------------------------------------
// Slots.

int CStm32CMD::IdentifyDevice(BYTE* out, DWORD length) { return Version(out, length); }

// A halfword of 1 at offset 2 of the selector asks for the flash ID; other values fetch the
// controller's block, unless the flash ID is blank, which gives 1 with out unchanged.
int CStm32CMD::ReadFwInfo(BYTE* selector, BYTE* out, DWORD length) {
    if (!selector) return 0;
    if (R16(selector, 2) == 1) return FlashId(out, length);
    if (FlashIdIsBlank()) return 1;
    PtHead head(0x0D);
    head.Byte(3, 0x08);
    return Block(head, {512, kWhole, 1000, Polling::Strict}, nullptr, 0, out, length);
}

// The first argument points to a 32-bit target address. The data buffer is used both ways: its
// contents are sent, then the reply is copied over them.
int CStm32CMD::WriteBuffer(BYTE* address, BYTE* data, DWORD length) {
    if (!address) return 0;
    PtHead head(0x10);
    // The block always announces 1024 data bytes, whatever length is.
    head.Byte(3, 0x08).Word(4, R32(address, 0)).Word(5, 0x400);
    BYTE replyArea[kReplyArea] = {};
    // An outcome of Ok is not enough here; without the confirmation byte it is delivered as
    // StateFailed, so the caller gets 0 and the failed status.
    const PtOutcome outcome =
        Passthrough(head, {1536, kWhole, 1000, Polling::Strict}, data, data ? length : 0, replyArea);
    // The controller confirms the write in reply byte 3.
    if (outcome == PtOutcome::Ok && replyArea[3] != 1)
        return Deliver(PtOutcome::StateFailed, replyArea, data, length);
    return Deliver(outcome, replyArea, data, length);
}

int CStm32CMD::WriteFlash(BYTE* request, BYTE* data, DWORD length) {
    if (!request) return 0;
    static constexpr BYTE kCode[] = {0x11, 0x13, 0x12, 0x14, 0x15};
    static constexpr BYTE kByte6[] = {0x11, 0x0F, 0x10, 0x0E, 0x0D};
    const DWORD kind = R32(request, 0);
    // Kind 0 programs a page with the board's own command; kinds 1 to 5 go to the controller and
    // index both tables, so kind 2 takes 0x13 and 0x0F.
    if (kind == 0) return ProgramPage(request, data, length);
    // Guards the table lookups below, which hold five entries each.
    if (kind > 5) return 0;
    PtHead head(kCode[kind - 1]);
    head.Byte(3, R8(request, 28)).Byte(6, kByte6[kind - 1]);
    // The reply is copied over the data just sent, so the caller must not expect its buffer to
    // survive.
    return Block(head, {1536, kWhole, 1000, Polling::Strict}, data, data ? length : 0, data, length);
}

int CStm32CMD::ReadFlash(BYTE* request, BYTE* buffer, DWORD length) {
    if (!request) return 0;
    switch (R32(request, 0)) {
        case 0:
            return ReadPage(request, buffer, length);
        case 6:
            return GetFeature(buffer, length);
        default:
            return 0;
    }
}

int CStm32CMD::ExecFlashCmd(BYTE* request, BYTE* status, DWORD length) {
    if (!request) return 0;
    // WriteEx kind 1 sets this mode: 0 sends the row address to the controller, 1 uses the board's
    // own erase.
    switch (m_flashCmdMode.load()) {
        case 0: {
            PtHead head(0x01);
            head.Byte(3, 0x0C).Word(3, R32(request, 20));
            return Block(head, {512, kWhole, 1000, Polling::Lenient}, nullptr, 0, status, length);
        }
        case 1:
            return Erase(request, status, length);
        default:
            return 0;
    }
}

int CStm32CMD::ReadInfoBlock(BYTE* request, BYTE* buffer, DWORD length) {
    // Available in controller mode alone; after a switch to mode 1 the call gives 0 without an
    // exchange.
    if (!request || m_flashCmdMode.load() != 0) return 0;
    PtHead head(0x02);
    head.Byte(3, R8(request, 28)).Half(8, R16(request, 12)).Half(10, R16(request, 10)).Word(3, R32(request, 20));
    return Block(head, {512, kWhole, 500, Polling::Lenient}, nullptr, 0, buffer, length);
}

// Sends the same fields as ReadInfoBlock under another command code in mode 0, and becomes a block
// check in mode 1.
int CStm32CMD::ReadInfoBlockEx(BYTE* request, BYTE* buffer, DWORD length) {
    if (!request) return 0;
    switch (m_flashCmdMode.load()) {
        case 0: {
            PtHead head(0x03);
            head.Byte(3, R8(request, 28))
                .Half(8, R16(request, 12))
                .Half(10, R16(request, 10))
                .Word(3, R32(request, 20));
            return Block(head, {512, kWhole, 500, Polling::Lenient}, nullptr, 0, buffer, length);
        }
        // The pointer is a number here and must not be followed. Its low 16 bits are taken,
        // ReadCheck refuses values above 0xFF, and length goes unused.
        case 1:
            // The caller passes the expected byte in place of the buffer.
            return ReadCheck(request, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(buffer) & 0xFFFF));
        default:
            return 0;
    }
}

// Kind 0 stores the word at offset 36 to the address at offset 32; kind 1 sends a setup block and
// sets the flash command mode. The buffer receives the reply and is not sent.
int CStm32CMD::WriteEx(BYTE* request, BYTE* buffer, DWORD length) {
    if (!request) return 0;
    switch (R32(request, 0)) {
        case 0: {
            PtHead head(0x07);
            head.Byte(3, R8(request, 8)).Word(4, R32(request, 32)).Word(5, R32(request, 36));
            return Block(head, {1024, 1024, 500, Polling::Lenient}, nullptr, 0, buffer, length);
        }
        case 1: {
            PtHead head(0x0B);
            head.Byte(1, 0x04)
                .Byte(3, R8(request, 8))
                .Byte(5, static_cast<BYTE>(R16(request, 12)))
                .Half(8, R16(request, 18))
                .Word(5, R32(request, 36));
            const int result = Block(head, {512, 1024, 1000, Polling::Strict}, nullptr, 0, buffer, length);
            // The mode follows the request whether or not the board took the block.
            m_flashCmdMode = R32(request, 36) == 1 ? 1 : 0;
            return result;
        }
        default:
            return 0;
    }
}

int CStm32CMD::ReadEx(BYTE* request, BYTE* buffer, DWORD length) {
    if (!request) return 0;
    // Kinds other than 5 are accepted without an exchange and leave the buffer as it was.
    if (R32(request, 0) != 5) return 1;
    return ReadMemoryWords(request, buffer, length);
}

// Dispatches on the request's first word, and unknown kinds give 0. In most cases here data is an
// output: it receives the reply or a status byte.
int CStm32CMD::ExecVendorCmd(BYTE* request, BYTE* data, DWORD length) {
    if (!request) return 0;
    const DWORD kind = R32(request, 0);
    switch (kind) {
        case 0: {
            const WORD divisor = R16(request, 18);
            // Refused before the division below could fail.
            if (divisor == 0) return 0;
            // The word at offset 28 is sent as a quotient, so 1000 with divisor 256 goes out as 3,
            // and the byte at offset 48 is sent less one, so 4 goes out as 3.
            PtHead head(0x16);
            head.Byte(3, 0x08)
                .Byte(6, 0x0C)
                .Half(10, divisor)
                .Word(3, R32(request, 28) / divisor)
                .Word(4, R32(request, 52))
                .Word(5, static_cast<DWORD>(R8(request, 48)) - 1u);
            return Block(head, {512, kWhole, 1000, Polling::Strict}, nullptr, 0, data, length);
        }
        case 1:
        case 2: {
            // Both kinds share one layout and differ in the command code and byte 6.
            PtHead head(kind == 1 ? 0x0E : 0x0F);
            head.Byte(3, R8(request, 4))
                .Byte(6, kind == 1 ? 0x13 : 0x12)
                .Word(4, R16(request, 8))
                .Word(5, R32(request, 12));
            return Block(head, {1024, 1024, 1000, Polling::Lenient}, nullptr, 0, data, length);
        }
        case 3:
        case 4:
            // Kind 3 gives the hub digit, kind 4 the port digit.
            return Location(kind == 4, data, length);
        case 5: {
            const WORD r20 = R16(request, 20);
            PtHead head(0x17);
            // The halfword at offset 20 picks this byte: 0x87F still gives 0x08, 0x880 gives 0x12.
            head.Byte(3, r20 < 0x880 ? 0x08 : 0x12)
                .Byte(6, 0x0B)
                .Half(8, r20)
                .Half(10, R16(request, 18))
                .Word(3, R32(request, 44))
                .Word(4, R32(request, 40))
                .Word(5, R8(request, 37));
            // The last argument skips the first four reply bytes, so data starts with reply byte
            // 4; a failed state still puts its status in data byte 0.
            return Block(head, {512, kWhole, 500, Polling::Strict, 7500, 50}, nullptr, 0, data, length, 4);
        }
        case 6:
            return FixUpWord(data, length);
        case 7:
            return FlashId(data, length);
        case 8: {
            // The same word store as in FixUpWord, here writing 0 to a fixed address.
            PtHead head(0x07);
            head.Byte(3, 0x08).Word(4, 0x200E1020).Word(5, 0);
            return Block(head, {512, kWhole, 500, Polling::Strict}, nullptr, 0, data, length);
        }
        case 11:
            return PowerCommand(kCmdPowerOn, data, length);
        case 12:
            return PowerCommand(kCmdPowerOff, data, length);
        case 13:
            return PowerCommand(kCmdReboot, data, length);
        case 14:
            return Current(data, length);
        case 15: {
            // A blank flash ID gives 1 with data unchanged, so a caller cannot tell from the
            // result alone that nothing was read.
            if (FlashIdIsBlank()) return 1;
            PtHead head(0x08);
            head.Byte(3, 0x08).Word(4, 0x20001F4C);
            // Delivered from reply byte 0, so the word itself starts at byte 4 of data.
            return Block(head, {512, kWhole, 500, Polling::Strict}, nullptr, 0, data, length);
        }
        case 16:
            // Sends nothing to the board. The mark makes CloseDevice skip its version query and
            // lasts until OpenLogDevice opens a file anew.
            m_closeArmed = 1;
            return 1;
        case 24: {
            PtHead head(0x06);
            head.Byte(3, 0x08);
            return Block(head, {1024, 1024, 100, Polling::Lenient}, nullptr, 0, data, length);
        }
        default:
            return 0;
    }
}
