// The test board: reply texts of arbitrary bytes split into fields by every
// key set the board command set asks for, and the board command set itself
// driven through its operations while a board file gives arbitrary replies
// (or fails its reads and writes).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "deviceio/BoardFile.h"
#include "deviceio/BoardProtocol.h"
#include "deviceio/Stm32CMD.h"
#include "fuzz/FuzzSupport.h"
#include "platform/wintypes.h"

namespace {

using fuzzsupport::Input;
using namespace ZelDeviceIo;

// What the board's file answers: each poll reads the next scripted sector.
struct Script {
    // Held through each whole transfer, since the failure queue and the reply queue are changed
    // together there.
    std::mutex lock;
    std::deque<std::string> reads;
    // One entry is used up per transfer, reads and writes alike, and true means fail. Once the
    // queue is empty, transfers succeed.
    std::deque<bool> failures;
};

class FuzzBoardFile : public IBoardFile {
public:
    // The script is shared, not copied, so a file opened again carries on with the replies that
    // are left.
    explicit FuzzBoardFile(std::shared_ptr<Script> s) : m_s(std::move(s)) {}
    bool WriteAt0(const void*, DWORD) override {
        std::lock_guard<std::mutex> g(m_s->lock);
        return Ok();
    }
    bool ReadAt0(void* buf, DWORD len, DWORD* done) override {
        std::lock_guard<std::mutex> g(m_s->lock);
        *done = 0;
        // A failed read leaves the reply queue alone, so the next poll still gets that reply.
        if (!Ok()) return false;
        // Zeroes follow a reply shorter than len and so end its text. A reply of len bytes or more
        // is cut to len and has no NUL after it.
        std::memset(buf, 0, len);
        if (m_s->reads.empty()) return true;  // the board has not answered (yet)
        const std::string r = std::move(m_s->reads.front());
        m_s->reads.pop_front();
        const std::size_t n = r.size() < len ? r.size() : len;
        std::memcpy(buf, r.data(), n);
        *done = len;
        return true;
    }

private:
    // Takes the next scripted outcome. It does not lock, so the caller must already hold the
    // script's lock.
    bool Ok() {
        if (m_s->failures.empty()) return true;
        const bool fail = m_s->failures.front();
        m_s->failures.pop_front();
        if (fail) plat::SetLastError(ERROR_GEN_FAILURE);
        return !fail;
    }
    std::shared_ptr<Script> m_s;
};

class FuzzBoardOpener : public IBoardFileOpener {
public:
    explicit FuzzBoardOpener(std::shared_ptr<Script> s) : m_s(std::move(s)) {}
    // The drive letter is ignored and opening succeeds each time, so scripted failures show up in
    // transfers only.
    DWORD Open(char, std::unique_ptr<IBoardFile>& out) override {
        out = std::make_unique<FuzzBoardFile>(m_s);
        return ERROR_SUCCESS;
    }

private:
    std::shared_ptr<Script> m_s;
};

void ScanAllKeySets(const char* text) {
    (void)Board::ScanReply(text, {"state:"});
    (void)Board::ScanReply(text, {"bin:", "order:"});
    (void)Board::ScanReply(text, {"state:", "hub:", "port:"});
    (void)Board::ScanReply(text, {"FlashID:"});
    (void)Board::ScanReply(text, {"state:", "data:"});
    (void)Board::ScanReply(text, {"state:", "reg:", "data:"});
    (void)Board::ScanReply(text, {"state:", "Current:"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::UseFakeClock();
    Input in(data, size);

    // The reply fields of one text.
    const std::string first = in.Text(255);
    ScanAllKeySets(first.c_str());

    auto script = std::make_shared<Script>();
    // Declared before the command set, so the set is destroyed while this opener is still
    // installed.
    ScopedBoardFileOpener guard(std::make_shared<FuzzBoardOpener>(script));
    // Sectors the board answers with, and which transfers fail.
    const int replies = in.U8() % 16;
    for (int i = 0; i < replies; ++i) {
        std::string r = in.Text(255);
        // Adds a well-formed data field, which arbitrary bytes would seldom form by chance.
        if (in.Bool()) r += "data:" + in.Text(255) + ";";
        script->reads.push_back(r);
    }
    const std::vector<BYTE> fails = in.Bytes(8);
    // A byte whose low three bits are zero means failure: 0x08 fails its transfer, 0x09 lets it
    // pass.
    for (BYTE f : fails) script->failures.push_back((f & 7) == 0);

    CStm32CMD cmd;
    _STR_STM32_INIT init;
    cmd.Init(&init);
    if (cmd.OpenLogDevice('G', "", 1) != 1) return 0;
    // At most six operations share one open device, so later ones meet the replies and failures
    // that earlier ones left.
    for (int op = 0; op < 6 && !in.Empty(); ++op) {
        fuzzsupport::Buffer request(in, 120);
        fuzzsupport::Buffer buf(in, in.U16() % 2048);
        BYTE* b = buf.data();
        const DWORD len = buf.size();
        // The operation is drawn after both buffers. Changing the order of the draws, or the 11,
        // changes what stored inputs do.
        switch (in.U8() % 11) {
            case 0: cmd.IdentifyDevice(b, len); break;
            case 1: cmd.ReadFwInfo(request.data(), b, len); break;
            case 2: cmd.WriteBuffer(request.data(), b, len); break;
            case 3: cmd.WriteFlash(request.data(), b, len); break;
            case 4: cmd.ReadFlash(request.data(), b, len); break;
            case 5: cmd.ExecFlashCmd(request.data(), b, len); break;
            case 6: cmd.ReadInfoBlock(request.data(), b, len); break;
            case 7: cmd.WriteEx(request.data(), b, len); break;
            case 8: cmd.ReadEx(request.data(), b, len); break;
            case 9: cmd.ExecVendorCmd(request.data(), b, len); break;
            default: cmd.ReadCheck(request.data(), in.U8()); break;
        }
    }
    cmd.CloseDevice();
    return 0;
}
