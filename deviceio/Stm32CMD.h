// The command set of the station's test board: a board with an STM32
// microcontroller between the station and the drive under test, which shows
// itself as a USB volume holding "driver.txt". Every command is a text written
// into that file and a reply text read back (BoardProtocol.h): the board's own
// commands (version, location, flash ID, direct NAND operations, power,
// current) and the controller's commands, which travel as a 28-byte head with
// data in Base64 inside "Vaq:write" and come back the same way.
//
// The set keeps no error store. Most data slots report the reason of a
// failure in the first byte of the caller's buffer: 1 time-out, 2 failure.
//
// Threads: the board file has one position and a reply is recognised only by
// its arrival in the first sector, so the exchanges of one object are
// serialised here; CloseDevice from another thread (a port being stopped)
// waits for a running exchange instead of running its own in between.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "deviceio/BasicCMD.h"
#include "deviceio/BoardFile.h"
#include "deviceio/BoardProtocol.h"

// The init block the drive watcher's factory hands to CStm32CMD::Init. The set
// uses none of it.
struct _STR_STM32_INIT {
    DWORD dwBufferSize = 0x40000;
    DWORD dwShare = 1;
    std::string strName;  // the drive's name
};

// Status bytes written into the first byte of a caller's buffer.
constexpr BYTE STM32_STATUS_TIMEOUT = 1;
constexpr BYTE STM32_STATUS_FAILED = 2;

class CStm32CMD : public CBasicCMD {
  public:
    CStm32CMD();
    // Runs the close policy while the board file is open, then lets go of the file.
    ~CStm32CMD() override;

    // A board is opened only by its drive letter: this returns 0 and leaves
    // the board file the drive watcher opened in use.
    int OpenDevice(int diskNumber, const std::string& devicePath, int share) override;
    // Opens the board file of the letter in the low byte; 1 also when it is
    // already open (then nothing changes).
    int OpenLogDevice(int driveLetter, const std::string& devicePath, int share) override;
    std::string GetDevicePath() override { return std::string(); }
    int Init(void* initBlock) override;
    // The board file is never handed out.
    HANDLE GetHandle() override { return INVALID_HANDLE_VALUE; }
    // Closes the board file when a close is armed (vendor kind 16), when the
    // board does not answer the version command, or when its version is not
    // the expected firmware; otherwise the file stays open.
    void CloseDevice() override;
    int IsRealDevice() override { return 1; }
    void ForceCloseDevice() override {}
    int IdentifyDevice(BYTE* out, DWORD length) override;
    int ReadExtStatus(BYTE*, DWORD) override { return 0; }
    int ReadFwInfo(BYTE* selector, BYTE* out, DWORD length) override;
    int WriteBuffer(BYTE* address, BYTE* data, DWORD length) override;
    int ReadBuffer(BYTE*, BYTE*, DWORD) override { return 0; }
    int WriteBufferEx(BYTE*, BYTE*, DWORD) override { return 0; }
    int WriteParam(BYTE*, BYTE*, DWORD) override { return 0; }
    int ReadParam(BYTE*, BYTE*, DWORD) override { return 0; }
    int WriteFlash(BYTE* request, BYTE* data, DWORD length) override;
    int ReadFlash(BYTE* request, BYTE* buffer, DWORD length) override;
    int ExecFlashCmd(BYTE* request, BYTE* status, DWORD length) override;
    int ReadInfoBlock(BYTE* request, BYTE* buffer, DWORD length) override;
    // In flash command mode 1 the second argument is not a buffer but the
    // expected byte of the read check, passed as a number (see ReadCheck).
    int ReadInfoBlockEx(BYTE* request, BYTE* buffer, DWORD length) override;
    int WriteEx(BYTE* request, BYTE* buffer, DWORD length) override;
    int ReadEx(BYTE* request, BYTE* buffer, DWORD length) override;
    int WriteRawCmd(BYTE*, BYTE*, DWORD) override { return 0; }
    int ReadRawCmd(BYTE*, BYTE*, DWORD) override { return 0; }
    int GetCapacity(DWORD*) override { return 0; }
    int LockVolume(int) override { return 0; }
    int ExecVendorCmd(BYTE* request, BYTE* data, DWORD length) override;
    int ReopenDevice(DWORD, DWORD, int) override { return 0; }

    // The read check of block r20 / r10 against one expected byte (at most
    // 0xFF), for callers that hold the byte as a number.
    int ReadCheck(const BYTE* request, DWORD expected);

    bool IsBoardFileOpen() const;
    int GetFlashCmdMode() const { return m_flashCmdMode.load(); }
    bool IsFlashUnprotected() const { return m_flashUnprotected.load() != 0; }
    bool IsCloseArmed() const { return m_closeArmed.load() != 0; }

  private:
    enum class PtOutcome { Ok, StateFailed, Timeout, IoFailure, Rejected, Refused };
    struct BlockSpec {
        DWORD lengthValue;
        DWORD writeSize;  // 0: whole sectors
        DWORD pollLimit;
        ZelDeviceIo::Board::Polling polling;
        DWORD pauseAfterWriteMs = 10;
        DWORD pollPauseMs = 10;
    };

    ZelDeviceIo::Board::ExchangeResult Exchange(const std::string& text,
                                                const ZelDeviceIo::Board::ExchangeParams& params,
                                                ZelDeviceIo::AlignedBuffer& reply);
    void CloseBoardFile();

    // Board commands.
    int Version(BYTE* buf, DWORD len);
    int Location(bool port, BYTE* buf, DWORD len);
    int FlashId(BYTE* buf, DWORD len);
    // True when the flash ID reads FF FF: the operation then ends with 1.
    bool FlashIdIsBlank();
    int Unprotect();
    int Erase(const BYTE* request, BYTE* buf, DWORD len);
    int ProgramPage(const BYTE* request, BYTE* data, DWORD len);
    int ReadPage(const BYTE* request, BYTE* buf, DWORD len);
    int GetFeature(BYTE* buf, DWORD len);
    int PowerCommand(const char* text, BYTE* buf, DWORD len);
    int Current(BYTE* buf, DWORD len);

    // Controller commands through the board.
    PtOutcome Passthrough(ZelDeviceIo::Board::PtHead& head, const BlockSpec& spec, const BYTE* data,
                          DWORD dataLen, BYTE* replyArea);
    // Copies len bytes of the reply area from byte `from` on to the caller
    // and turns the outcome into the result and the status byte.
    static int Deliver(PtOutcome outcome, const BYTE* replyArea, BYTE* buf, DWORD len, DWORD from = 0);
    int Block(ZelDeviceIo::Board::PtHead head, const BlockSpec& spec, const BYTE* data, DWORD dataLen, BYTE* buf,
              DWORD len, DWORD from = 0);
    int ReadMemoryWords(const BYTE* request, BYTE* buf, DWORD len);
    int FixUpWord(BYTE* buf, DWORD len);

    mutable std::mutex m_exchangeLock;  // the board file and every exchange on it
    std::unique_ptr<ZelDeviceIo::IBoardFile> m_file;
    std::atomic<int> m_flashCmdMode{0};
    std::atomic<DWORD> m_flashUnprotected{0};
    std::atomic<DWORD> m_closeArmed{0};
};
