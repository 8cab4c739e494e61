/*
 * Plays a test board whose one file both takes commands and gives replies. Opening a drive letter
 * finds the board and hands out a file that forwards writes and reads to it. A write works out the
 * reply at once, changing the simulated flash and power state on the way, and a read gets zeros
 * until the reply is due, then its text. Controller commands inside an envelope are decoded,
 * checked and passed to a controller model. The board's state sits behind one lock, which Answer,
 * Relay and NoteAccess expect their caller to hold.
 */
#include "deviceio/sim/BoardSim.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/LeBytes.h"
#include "deviceio/Base64.h"
#include "deviceio/BoardProtocol.h"
#include "platform/clock.h"

namespace BoardSim {

using ZelDeviceIo::Base64Decode;
using ZelDeviceIo::Base64EncodedLen;
using ZelDeviceIo::Base64Encode;
namespace Board = ZelDeviceIo::Board;

namespace {

DWORD LoadWord(const BYTE* p) { return LeLoad32(p, 0); }

std::string Encode(const BYTE* p, std::size_t len) {
    if (len == 0) return std::string();
    // The buffer has room for one character more than the encoded text; the resize below drops it
    // again, so the result holds the Base64 characters alone.
    std::string out(Base64EncodedLen(len) + 1, '\0');
    Base64Encode(p, static_cast<int>(len), out.data());
    out.resize(Base64EncodedLen(len));
    return out;
}

// Base 0 lets the text choose its radix: "16" and "0x10" both give 16, while "010" is octal and
// gives 8. Text without a number, such as an absent field, gives 0.
long Number(const std::string& s) { return std::strtol(s.c_str(), nullptr, 0); }

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The most controller bytes whose Base64 still fits a one-sector reply
// beside "state:1;data:" and ";\r".
constexpr std::size_t kMaxRelayReply = (Board::kSectorSize - 1 - 15) / 4 * 3;

}  // namespace

// ---------------------------------------------------------------------------
// The controller model.

bool CMemController::Handle(const BYTE* sector, const BYTE* data, std::size_t len, BYTE* reply) {
    plat::MutexLock lk(m_lock);
    const BYTE code = sector[0];
    // Refused before the reply is touched, so it stays all zeros and Relay sends an empty data
    // field with state 0.
    if (m_failCode != 0 && code == m_failCode) return false;
    const DWORD address = LoadWord(sector + 16);
    reply[0] = code;
    reply[3] = 1;
    switch (code) {
        case 0x08: {
            for (DWORD i = 0; i < 4; ++i) {
                auto it = m_memory.find(address + i);
                reply[4 + i] = it == m_memory.end() ? 0 : it->second;
            }
            return true;
        }
        case 0x07: {
            const DWORD value = LoadWord(sector + 20);
            // The low byte goes to the lowest address: 0x11223344 stores 44 33 22 11. This matches
            // LoadWord, so a word reads back as it was written.
            for (DWORD i = 0; i < 4; ++i) m_memory[address + i] = static_cast<BYTE>(value >> (8 * i));
            return true;
        }
        case 0x10:
            for (std::size_t i = 0; i < len; ++i) m_memory[address + static_cast<DWORD>(i)] = data[i];
            return true;
        default:
            // Code 0x20, for example, gives 0x24 in byte 4 up to 0x5F in byte 63.
            for (std::size_t i = 4; i < 64; ++i) reply[i] = static_cast<BYTE>(code + i);
            return true;
    }
}

DWORD CMemController::ReadWord(DWORD address) const {
    // Takes no lock of its own: ReadBytes locks once for all four bytes, so a write from another
    // thread can't split the word.
    auto bytes = ReadBytes(address, 4);
    return LoadWord(bytes.data());
}

void CMemController::WriteWord(DWORD address, DWORD value) {
    plat::MutexLock lk(m_lock);
    for (DWORD i = 0; i < 4; ++i) m_memory[address + i] = static_cast<BYTE>(value >> (8 * i));
}

std::vector<BYTE> CMemController::ReadBytes(DWORD address, std::size_t len) const {
    plat::MutexLock lk(m_lock);
    std::vector<BYTE> out(len, 0);
    for (std::size_t i = 0; i < len; ++i) {
        // Looks up with find, not operator[], so that reading an address never written yields 0
        // without adding an entry to the map.
        auto it = m_memory.find(address + static_cast<DWORD>(i));
        if (it != m_memory.end()) out[i] = it->second;
    }
    return out;
}

// ---------------------------------------------------------------------------
// The board's file.

class CBoardSim::File final : public ZelDeviceIo::IBoardFile {
  public:
    explicit File(std::shared_ptr<CBoardSim> board) : m_board(std::move(board)) {}
    // Closing is tied to the file's lifetime: until this destructor runs, the board refuses
    // another Open.
    ~File() override { m_board->Closed(); }
    bool WriteAt0(const void* buf, DWORD len) override { return m_board->Write(buf, len); }
    bool ReadAt0(void* buf, DWORD len, DWORD* done) override { return m_board->Read(buf, len, done); }

  private:
    // Shared ownership keeps the board alive while a file is open, even after the opener has
    // removed it.
    std::shared_ptr<CBoardSim> m_board;
};

// m_controller copies m_memory, which works because m_memory is declared first in the class and so
// is initialised first.
CBoardSim::CBoardSim() : m_memory(std::make_shared<CMemController>()), m_controller(m_memory) {}

void CBoardSim::SetVersion(const std::string& bin, const std::string& order) {
    plat::MutexLock lk(m_lock);
    m_version = bin;
    m_order = order;
}
void CBoardSim::SetFlashId(const std::string& id) {
    plat::MutexLock lk(m_lock);
    m_flashId = id;
}
void CBoardSim::SetLocation(const std::string& hub, const std::string& port) {
    plat::MutexLock lk(m_lock);
    m_hub = hub;
    m_port = port;
}
void CBoardSim::SetCurrent(const std::string& microamps) {
    plat::MutexLock lk(m_lock);
    m_current = microamps;
}
void CBoardSim::SetFeature(BYTE value) {
    plat::MutexLock lk(m_lock);
    m_feature = value;
}
void CBoardSim::SetController(std::shared_ptr<IBoardController> controller) {
    plat::MutexLock lk(m_lock);
    // Null puts the built-in memory controller back. Relay calls the controller with the board's
    // lock held, so its Handle must not call the board's public methods.
    m_controller = controller ? std::move(controller) : m_memory;
}
void CBoardSim::SetReplyDelayMs(DWORD ms) {
    plat::MutexLock lk(m_lock);
    m_delayMs = ms;
}
void CBoardSim::SetSilent(bool silent) {
    plat::MutexLock lk(m_lock);
    m_silent = silent;
}
void CBoardSim::SetReply(const std::string& prefix, const std::string& reply) {
    plat::MutexLock lk(m_lock);
    // Entries are tried in the order they were added and the first matching prefix wins, so a
    // second reply for the same prefix stays hidden until ClearReplies.
    m_replies.emplace_back(prefix, reply);
}
void CBoardSim::ClearReplies() {
    plat::MutexLock lk(m_lock);
    m_replies.clear();
}
void CBoardSim::FailReads(int n) {
    plat::MutexLock lk(m_lock);
    m_failReads = n;
}
void CBoardSim::FailWrites(bool fail) {
    plat::MutexLock lk(m_lock);
    m_failWrites = fail;
}
void CBoardSim::SetGone(bool gone) {
    plat::MutexLock lk(m_lock);
    m_gone = gone;
}

std::vector<std::string> CBoardSim::Commands() const {
    plat::MutexLock lk(m_lock);
    return m_commands;
}
std::vector<DWORD> CBoardSim::WriteSizes() const {
    plat::MutexLock lk(m_lock);
    return m_writeSizes;
}
std::vector<DWORD> CBoardSim::ReadSizes() const {
    plat::MutexLock lk(m_lock);
    return m_readSizes;
}
std::size_t CBoardSim::Reads() const {
    plat::MutexLock lk(m_lock);
    return m_readSizes.size();
}
std::vector<RelayedBlock> CBoardSim::Blocks() const {
    plat::MutexLock lk(m_lock);
    return m_blocks;
}
bool CBoardSim::Interleaved() const {
    plat::MutexLock lk(m_lock);
    return m_interleaved;
}
bool CBoardSim::IsOpen() const {
    plat::MutexLock lk(m_lock);
    return m_open;
}
bool CBoardSim::Powered() const {
    plat::MutexLock lk(m_lock);
    return m_powered;
}
int CBoardSim::Unprotects() const {
    plat::MutexLock lk(m_lock);
    return m_unprotects;
}
// Empties the four logs only. The interleaving flag, the unprotect count and the flash pages keep
// their values.
void CBoardSim::ClearLog() {
    plat::MutexLock lk(m_lock);
    m_commands.clear();
    m_writeSizes.clear();
    m_readSizes.clear();
    m_blocks.clear();
}

std::vector<BYTE> CBoardSim::Page(DWORD block, DWORD page, std::size_t len) const {
    plat::MutexLock lk(m_lock);
    std::vector<BYTE> out(len, 0xFF);
    // A stored page shorter than len is filled up with 0xFF, and a longer one is cut.
    auto it = m_pages.find({block, page});
    if (it != m_pages.end())
        for (std::size_t i = 0; i < len && i < it->second.size(); ++i) out[i] = it->second[i];
    return out;
}

void CBoardSim::SetPage(DWORD block, DWORD page, const std::vector<BYTE>& data) {
    plat::MutexLock lk(m_lock);
    m_pages[{block, page}] = data;
}

DWORD CBoardSim::Open(std::unique_ptr<ZelDeviceIo::IBoardFile>& out) {
    {
        plat::MutexLock lk(m_lock);
        if (m_gone) return ERROR_FILE_NOT_FOUND;
        // A file of this board still held in out counts as open too, so the caller has to release
        // it before opening again.
        if (m_open) return ERROR_SHARING_VIOLATION;
        m_open = true;
    }
    // shared_from_this needs the board to be owned by a shared_ptr already. The flag was set under
    // the lock, so of two threads opening at once only one gets here.
    out = std::make_unique<File>(shared_from_this());
    return ERROR_SUCCESS;
}

void CBoardSim::Closed() {
    plat::MutexLock lk(m_lock);
    m_open = false;
}

void CBoardSim::NoteAccess() {
    // A reply counts as waiting until a read made after its delay has fetched it. The flag stays
    // set once raised. Write calls this before it records itself as the writer, or the comparison
    // would see the new thread instead of the old one.
    if (m_pending && m_writer != std::this_thread::get_id()) m_interleaved = true;
}

bool CBoardSim::Write(const void* buf, DWORD len) {
    plat::MutexLock lk(m_lock);
    NoteAccess();
    if (m_gone || m_failWrites) {
        plat::SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    const char* p = static_cast<const char*>(buf);
    // The command ends at the first zero byte, or at len if there is none. Padding is thus left
    // out of the command log, while the size log keeps the full length written.
    std::string cmd(p, strnlen(p, len));
    m_commands.push_back(cmd);
    m_writeSizes.push_back(len);
    m_writer = std::this_thread::get_id();
    // The command takes effect here; the reply delay only postpones when its text can be read. A
    // power-off shows in Powered() at once.
    auto reply = Answer(cmd);
    if (!reply) {
        // No answer: the first sector reads as zeros from now on.
        m_sector.clear();
        m_pending = false;
        return true;
    }
    m_sector = *reply;
    m_pending = true;
    // A new command replaces a reply nobody has read yet. With a delay of 0 the next read already
    // finds the reply.
    m_readyAt = plat::NowMs() + m_delayMs;
    return true;
}

bool CBoardSim::Read(void* buf, DWORD len, DWORD* done) {
    plat::MutexLock lk(m_lock);
    NoteAccess();
    if (done) *done = 0;
    // Logged before the failure check, so failed reads count in Reads(), whereas a failed write
    // leaves no trace in the logs.
    m_readSizes.push_back(len);
    if (m_gone || m_failReads != 0) {
        // Only a positive count runs down; a negative one stays as it is and fails reads until it
        // is set anew.
        if (m_failReads > 0) --m_failReads;
        plat::SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    std::memset(buf, 0, len);
    // A read that comes too early succeeds with a buffer of zeros, so a caller has to poll for
    // text rather than wait for an error to clear.
    if (m_pending && plat::NowMs() < m_readyAt) {
        if (done) *done = len;
        return true;
    }
    // Only the waiting mark is cleared. The text stays in m_sector, so later reads return the same
    // reply until the next command.
    m_pending = false;
    std::memcpy(buf, m_sector.data(), m_sector.size() < len ? m_sector.size() : len);
    if (done) *done = len;
    return true;
}

std::optional<std::string> CBoardSim::Answer(const std::string& cmd) {
    // Set replies come before everything else: they work on a silent board too, and a command
    // answered here changes no flash or power state.
    for (const auto& [prefix, reply] : m_replies)
        if (StartsWith(cmd, prefix.c_str())) {
            if (reply.empty()) return std::nullopt;
            return reply;
        }
    if (m_silent) return std::nullopt;

    const std::string ok = "state:1;\r";
    const std::string failed = "state:0;\r";
    if (StartsWith(cmd, "Version:get;")) return "state:1;bin:" + m_version + ";order:" + m_order + ";\r";
    if (StartsWith(cmd, "VAQ:loca;")) return "state:1;hub:" + m_hub + ";port:" + m_port + ";\r";
    if (StartsWith(cmd, "FlashID:get;")) return "state:1;FlashID:" + m_flashId + ";\r";
    if (StartsWith(cmd, "Vaq:write;")) return Relay(cmd);
    if (StartsWith(cmd, "Current:get;")) return "state:1;Current:" + m_current + ";\r";
    if (StartsWith(cmd, "Flash:unwp;")) {
        ++m_unprotects;
        m_unprotected = true;
        return ok;
    }
    if (StartsWith(cmd, "Flash:reboot;")) {
        m_unprotected = false;
        return ok;
    }
    if (StartsWith(cmd, "Flash:poweron;")) {
        m_powered = true;
        return ok;
    }
    if (StartsWith(cmd, "Flash:poweroff;")) {
        m_powered = false;
        return ok;
    }
    if (StartsWith(cmd, "Flash:feature;")) {
        auto f = Board::ScanReply(cmd.c_str(), {"get:"});
        // The address must match in value, not in spelling, and the reply echoes it as the caller
        // wrote it.
        if (Number(f[0]) != Board::kFeatureAddress) return failed;
        return "state:1;reg:" + f[0] + ";data:" + Board::Format("%02x", m_feature) + ";\r";
    }
    if (StartsWith(cmd, "Flash:erase;")) {
        auto f = Board::ScanReply(cmd.c_str(), {"block:"});
        // Erasing needs an unprotect command since the last reboot command.
        if (!m_unprotected || !f.found[0]) return failed;
        const DWORD block = static_cast<DWORD>(Number(f[0]));
        // Dropping the entries is the whole erase, since a page without an entry reads as 0xFF.
        // The iterator is taken from erase because the erased one is no longer valid.
        for (auto it = m_pages.begin(); it != m_pages.end();)
            it = it->first.first == block ? m_pages.erase(it) : std::next(it);
        return ok;
    }
    if (StartsWith(cmd, "Flash:write;")) {
        auto f = Board::ScanReply(cmd.c_str(), {"block:", "page:", "len:", "data:"});
        const long len = Number(f[2]);
        // Base64 text is longer than what it decodes to, so a buffer of the text's size is enough.
        std::vector<BYTE> data(f[3].size());
        int n = Base64Decode(f[3].c_str(), data.data(), data.size());
        // The announced length must equal the decoded one: "AQID" decodes to 3 bytes, so len:3 is
        // accepted and len:4 refused.
        if (len <= 0 || n != len) return failed;
        data.resize(static_cast<std::size_t>(n));
        m_pages[{static_cast<DWORD>(Number(f[0])), static_cast<DWORD>(Number(f[1]))}] = data;
        return ok;
    }
    if (StartsWith(cmd, "Flash:read;")) {
        auto f = Board::ScanReply(cmd.c_str(), {"block:", "page:", "len:"});
        const long len = Number(f[2]);
        if (len <= 0) return failed;
        // Starts out as an erased page. With 2 bytes stored and len:4, the reply carries those 2
        // bytes and then FF FF.
        std::vector<BYTE> page(static_cast<std::size_t>(len), 0xFF);
        auto it = m_pages.find({static_cast<DWORD>(Number(f[0])), static_cast<DWORD>(Number(f[1]))});
        if (it != m_pages.end())
            for (std::size_t i = 0; i < page.size() && i < it->second.size(); ++i) page[i] = it->second[i];
        return "state:1;data:" + Encode(page.data(), page.size()) + ";\r";
    }
    if (StartsWith(cmd, "Flash:readcheck;")) {
        auto f = Board::ScanReply(cmd.c_str(), {"block:", "data:"});
        const DWORD block = static_cast<DWORD>(Number(f[0]));
        // Read as hexadecimal even without a prefix, unlike the other numbers: "10" means 16 here.
        const BYTE expected = static_cast<BYTE>(std::strtoul(f[1].c_str(), nullptr, 16));
        for (const auto& [key, data] : m_pages)
            if (key.first == block)
                for (BYTE b : data)
                    if (b != expected) return failed;
        return ok;
    }
    // An unknown command is answered with a failure, not with silence.
    return failed;
}

std::string CBoardSim::Relay(const std::string& cmd) {
    auto f = Board::ScanReply(cmd.c_str(), {"len:", "data:"});
    RelayedBlock rb;
    rb.lengthValue = static_cast<int>(Number(f[0]));
    rb.textLength = f[1].size();
    // The extra 3 bytes make room for an incomplete last group: 10 characters give 2 * 3 + 3 = 9
    // bytes.
    std::vector<BYTE> raw(f[1].size() / 4 * 3 + 3, 0);
    int n = Base64Decode(f[1].c_str(), raw.data(), raw.size());
    // Less than a full command sector never reaches the controller, and the slices below would run
    // past the decoded data. The block is still logged, with its two lengths only.
    if (n < static_cast<int>(Board::kSectorSize)) {
        m_blocks.push_back(rb);
        return "state:0;data:;\r";
    }
    rb.head.assign(raw.begin(), raw.begin() + Board::kHeadSize);
    rb.data.assign(raw.begin() + Board::kSectorSize, raw.begin() + n);
    // The check word is the little-endian word at byte 24 of the head.
    rb.checkWordOk = Board::HeadCheckWord(raw.data()) == LoadWord(raw.data() + 24);
    // Logged before the controller runs, so that blocks with a wrong check word show up in
    // Blocks() as well.
    m_blocks.push_back(rb);

    BYTE reply[Board::kReplyArea] = {};
    // A wrong check word skips the controller altogether, which leaves the reply zero and the data
    // field empty.
    bool state = rb.checkWordOk && m_controller->Handle(raw.data(), rb.data.data(), rb.data.size(), reply);
    // Trailing zeros are not sent, even when they belong to the answer: reading the word 0x11
    // gives 08 00 00 01 11 and three zeros, of which 5 bytes go out.
    std::size_t used = Board::kReplyArea;
    while (used > 0 && reply[used - 1] == 0) --used;
    // With 512-byte sectors the cap is 372 bytes: they encode to 496 characters, and 15 characters
    // of framing plus a final zero fill the sector.
    if (used > kMaxRelayReply) used = kMaxRelayReply;
    return std::string("state:") + (state ? "1" : "0") + ";data:" + Encode(reply, used) + ";\r";
}

// ---------------------------------------------------------------------------

void CBoardSimOpener::Add(char letter, std::shared_ptr<CBoardSim> board) {
    plat::MutexLock lk(m_lock);
    // Letters are stored in upper case, so 'e' and 'E' name the same board; adding a letter again
    // replaces its board. The cast matters because toupper is undefined for negative char values.
    m_boards[static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))] = std::move(board);
}

void CBoardSimOpener::Remove(char letter) {
    plat::MutexLock lk(m_lock);
    m_boards.erase(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
}

DWORD CBoardSimOpener::Open(char letter, std::unique_ptr<ZelDeviceIo::IBoardFile>& out) {
    std::shared_ptr<CBoardSim> board;
    {
        plat::MutexLock lk(m_lock);
        auto it = m_boards.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
        if (it == m_boards.end()) return ERROR_PATH_NOT_FOUND;
        board = it->second;
    }
    // Called after the opener's lock is released, so the two locks are never held together here;
    // the copied pointer keeps the board alive if it is removed meanwhile.
    return board->Open(out);
}

}  // namespace BoardSim
