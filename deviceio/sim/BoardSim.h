// An in-process test board behind the board-file seam: it takes the command
// texts written into its "driver.txt", answers them the way a board's
// firmware does (version, location, flash ID, direct NAND operations, power,
// current), and relays controller commands from the "Vaq:write" envelope to a
// controller model. Replies become readable after a delay of the station
// clock; reads, writes and answers can be made to fail.
//
// Tests and simulated runs register a board under a drive letter with
// CBoardSimOpener and install that opener (ZelDeviceIo::SetBoardFileOpener).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "deviceio/BoardFile.h"
#include "platform/threadsafety.h"
#include "platform/wintypes.h"

namespace BoardSim {

// The controller behind the board.
class IBoardController {
  public:
    virtual ~IBoardController() = default;
    // sector: the 512-byte command sector (head in bytes 0-27); data, len: the
    // bytes behind it of a data-out command; reply: 512 zero-filled bytes of
    // answer. Returns the state the board reports (true: "state:1").
    virtual bool Handle(const BYTE* sector, const BYTE* data, std::size_t len, BYTE* reply) = 0;
};

// A controller with a byte-addressed memory: block 0x08 answers the 32-bit
// word at head word 4 in reply bytes 4-7, block 0x07 stores head word 5 at
// head word 4, block 0x10 stores its data at head word 4 and sets reply byte
// 3 to 1. Every other block answers its code in byte 0, 1 in byte 3 and the
// bytes (code + i) mod 256 from byte 4 on, so that what reaches a caller can
// be told apart by block.
class CMemController : public IBoardController {
  public:
    bool Handle(const BYTE* sector, const BYTE* data, std::size_t len, BYTE* reply) override;
    DWORD ReadWord(DWORD address) const;
    void WriteWord(DWORD address, DWORD value);
    std::vector<BYTE> ReadBytes(DWORD address, std::size_t len) const;
    // Fails (state 0) every block with this code; 0 fails none.
    void FailCode(BYTE code) EXCLUDES(m_lock) {
        plat::MutexLock lk(m_lock);
        m_failCode = code;
    }

  private:
    mutable plat::Mutex m_lock;
    std::map<DWORD, BYTE> m_memory GUARDED_BY(m_lock);
    BYTE m_failCode GUARDED_BY(m_lock) = 0;
};

// One controller command as the board received it.
struct RelayedBlock {
    int lengthValue = 0;        // the envelope's "len:" value
    std::vector<BYTE> head;     // the 28 head bytes
    std::vector<BYTE> data;     // the bytes behind the command sector
    bool checkWordOk = false;
    std::size_t textLength = 0; // characters of the Base64 text
};

class CBoardSim : public std::enable_shared_from_this<CBoardSim> {
  public:
    CBoardSim();

    // What the board answers.
    void SetVersion(const std::string& bin, const std::string& order = "20190328");
    void SetFlashId(const std::string& id);  // 12 hexadecimal digits
    void SetLocation(const std::string& hub, const std::string& port);
    void SetCurrent(const std::string& microamps);
    void SetFeature(BYTE value);
    void SetController(std::shared_ptr<IBoardController> controller);
    CMemController& Memory() { return *m_memory; }

    // Faults and timing.
    // The reply becomes readable this many clock milliseconds after its command.
    void SetReplyDelayMs(DWORD ms);
    // A silent board never answers.
    void SetSilent(bool silent);
    // Commands beginning with prefix get this reply text instead; an empty
    // text means no answer at all.
    void SetReply(const std::string& prefix, const std::string& reply);
    void ClearReplies();
    // The next n reads fail (n < 0: every read).
    void FailReads(int n);
    void FailWrites(bool fail);
    // Unplugged: opens, reads and writes fail.
    void SetGone(bool gone);

    // What the board has seen.
    std::vector<std::string> Commands() const;  // every command text, in order
    std::vector<DWORD> WriteSizes() const;
    std::vector<DWORD> ReadSizes() const;
    std::size_t Reads() const;
    std::vector<RelayedBlock> Blocks() const;
    // True once a thread read or wrote the file while another thread's command
    // was still waiting for its reply to be read.
    bool Interleaved() const;
    bool IsOpen() const;
    bool Powered() const;
    int Unprotects() const;
    void ClearLog();

    // The NAND behind the board: erased pages read as 0xFF.
    std::vector<BYTE> Page(DWORD block, DWORD page, std::size_t len) const;
    void SetPage(DWORD block, DWORD page, const std::vector<BYTE>& data);

    // Opens the board's file (refused while it is open: the board's volume is
    // opened without sharing).
    DWORD Open(std::unique_ptr<ZelDeviceIo::IBoardFile>& out);

  private:
    class File;
    friend class File;
    bool Write(const void* buf, DWORD len) EXCLUDES(m_lock);
    bool Read(void* buf, DWORD len, DWORD* done) EXCLUDES(m_lock);
    void Closed() EXCLUDES(m_lock);
    std::optional<std::string> Answer(const std::string& cmd) REQUIRES(m_lock);
    std::string Relay(const std::string& cmd) REQUIRES(m_lock);
    void NoteAccess() REQUIRES(m_lock);

    mutable plat::Mutex m_lock;
    std::string m_version GUARDED_BY(m_lock) = "V1.0.00_190328";
    std::string m_order GUARDED_BY(m_lock) = "20190328";
    std::string m_flashId GUARDED_BY(m_lock) = "98DE98927250";
    std::string m_hub GUARDED_BY(m_lock) = "2";
    std::string m_port GUARDED_BY(m_lock) = "7";
    std::string m_current GUARDED_BY(m_lock) = "152300";
    BYTE m_feature GUARDED_BY(m_lock) = 0x03;
    // Made with the board and never replaced; it locks itself.
    const std::shared_ptr<CMemController> m_memory;
    std::shared_ptr<IBoardController> m_controller GUARDED_BY(m_lock);

    DWORD m_delayMs GUARDED_BY(m_lock) = 0;
    bool m_silent GUARDED_BY(m_lock) = false;
    std::vector<std::pair<std::string, std::string>> m_replies GUARDED_BY(m_lock);
    int m_failReads GUARDED_BY(m_lock) = 0;
    bool m_failWrites GUARDED_BY(m_lock) = false;
    bool m_gone GUARDED_BY(m_lock) = false;

    bool m_open GUARDED_BY(m_lock) = false;
    bool m_powered GUARDED_BY(m_lock) = true;
    bool m_unprotected GUARDED_BY(m_lock) = false;
    int m_unprotects GUARDED_BY(m_lock) = 0;
    std::string m_sector GUARDED_BY(m_lock);  // what a read returns once the reply is ready
    bool m_pending GUARDED_BY(m_lock) = false;
    std::uint64_t m_readyAt GUARDED_BY(m_lock) = 0;
    std::thread::id m_writer GUARDED_BY(m_lock);
    bool m_interleaved GUARDED_BY(m_lock) = false;

    std::vector<std::string> m_commands GUARDED_BY(m_lock);
    std::vector<DWORD> m_writeSizes GUARDED_BY(m_lock);
    std::vector<DWORD> m_readSizes GUARDED_BY(m_lock);
    std::vector<RelayedBlock> m_blocks GUARDED_BY(m_lock);
    std::map<std::pair<DWORD, DWORD>, std::vector<BYTE>> m_pages GUARDED_BY(m_lock);
};

// Serves simulated boards by drive letter.
class CBoardSimOpener : public ZelDeviceIo::IBoardFileOpener {
  public:
    void Add(char letter, std::shared_ptr<CBoardSim> board);
    void Remove(char letter);
    DWORD Open(char letter, std::unique_ptr<ZelDeviceIo::IBoardFile>& out) override;

  private:
    plat::Mutex m_lock;
    std::map<char, std::shared_ptr<CBoardSim>> m_boards GUARDED_BY(m_lock);
};

}  // namespace BoardSim
