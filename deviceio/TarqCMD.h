// The command set of the main SSD controller. Every vendor command is a
// 15-byte vendor block aimed at LBA 0x55AA with READ DMA or WRITE DMA; most
// commands first write a 512-byte request header that says what the next
// transfer means, and most reads come back behind a 512-byte reply header
// that proves the answer belongs to the request (TarqHeader.h).
//
// All device traffic goes through the object's worker channel (DevIoThread.h)
// so that a request hung in the driver costs the caller 10 s, not forever:
// the object then records error 10 and force-closes the drive. A per-object
// recursive mutex serialises every operation with all its retries; closing
// and force-closing do not take it, so that another thread can stop a running
// flow at once (the worker keeps the device open until its request returns).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ErrorCode.h"
#include "deviceio/BasicCMD.h"
#include "deviceio/DevIoThread.h"

// Module key of every error this command set records.
inline constexpr char TARQ_CMD_MODULE_KEY[] = "TarqCMD";

// Error codes recorded under "TarqCMD".
constexpr short TARQ_ERR_VENDOR_MODE = 1;    // the drive did not enter vendor mode
constexpr short TARQ_ERR_FORCE_CLOSED = 2;   // the drive was force-closed
constexpr short TARQ_ERR_SEND = 3;           // sending a command record failed
constexpr short TARQ_ERR_HEADER = 5;         // sending a header-only request failed
constexpr short TARQ_ERR_REPLY = 6;          // bad reply, or the drive left vendor mode after a write
constexpr short TARQ_ERR_STATUS = 7;         // the reply or a status byte reported a failure
constexpr short TARQ_ERR_SHORT_REPLY = 8;    // reply shorter than 512 bytes
constexpr short TARQ_ERR_SIGNATURE = 9;      // reply without the reply signature
constexpr short TARQ_ERR_TIMEOUT = 10;       // a request timed out; the drive was force-closed

// Sizes of the caller-built records.
constexpr DWORD TARQ_FLASH_REQUEST_SIZE = 437;  // WriteFlash to ReadInfoBlockEx
constexpr DWORD TARQ_VENDOR_RECORD_SIZE = 32;   // ExecVendorCmd (268 for operation 0x65)
constexpr DWORD TARQ_VENDOR_RECORD_SIZE_65 = 268;
constexpr DWORD TARQ_RAW_RECORD_SIZE = 14;      // WriteRawCmd, ReadRawCmd

// The block Init takes (filled by the drive watcher's factory).
struct _STR_TARQ_INIT_BLOCK {
    DWORD dwDevIoType;             // device-I/O factory type, 0 to 3
    DWORD dw48BitFlag;
    DWORD dwTimeout;               // seconds
    DWORD dwLockFlag;
    const char* pszExtraLetters;   // drive letters, read while they are A-Z or a-z
    BYTE byRetryCount;             // attempts per command
    BYTE byVendorRetry;            // vendor-mode entry retries
};

// Device-I/O type for the drive's bus kind: 1 gives 0, 3 gives 2, 4 gives 3,
// any other 1.
DWORD TarqDevIoTypeOfBus(BYTE busKind);
// The block the factory gives a new CTarqCMD: 48-bit flag 0, time-out 20 s,
// the drive's name as the extra letters, 6 attempts, 3 entry retries. The
// name must outlive the Init call.
_STR_TARQ_INIT_BLOCK MakeTarqInitBlock(BYTE busKind, const char* driveName, DWORD lockFlag);

class CTarqCMD : public CBasicCMD {
  public:
    CTarqCMD();
    // Starts the worker through starter (tests make it fail); an empty starter
    // starts a plain thread.
    explicit CTarqCMD(const ZelDeviceIo::DevIoThreadStarter& starter);
    ~CTarqCMD() override;

    // ---- CBasicCMD, in slot order ----
    int OpenDevice(int diskNumber, const std::string& devicePath, int share) override;
    int OpenLogDevice(int driveLetter, const std::string& devicePath, int share) override;
    std::string GetDevicePath() override { return std::string(); }
    int Init(void* initBlock) override;
    HANDLE GetHandle() override;
    void CloseDevice() override;
    int IsRealDevice() override { return 1; }
    void ForceCloseDevice() override;
    int VendorDataIn(BYTE* buffer, DWORD length) override;
    int ReadIdentifyData(BYTE* buffer, DWORD length) override;
    int TrimSectors(ULONGLONG startLba, ULONGLONG sectorCount) override;
    // Copies at most length bytes of the 92-byte identification.
    int IdentifyDevice(BYTE* out, DWORD length) override;
    int IsRdtScanCode() override;
    // Brings the drive into vendor mode (a drive watcher's first step).
    bool EnterVendorMode() { return EnsureVendorMode(); }
    int ReadExtStatus(BYTE* /*buffer*/, DWORD /*length*/) override { return 1; }
    // Copies at most length bytes of the 136-byte answer; refuses selector
    // bytes that point past the reply.
    int ReadFwInfo(BYTE* selector, BYTE* out, DWORD length) override;
    int WriteBuffer(BYTE* address, BYTE* data, DWORD length) override;
    int ReadBuffer(BYTE* address, BYTE* buffer, DWORD length) override;
    int WriteBufferEx(BYTE* parameter, BYTE* data, DWORD length) override;
    int WriteParam(BYTE* request, BYTE* data, DWORD length) override;
    int ReadParam(BYTE* request, BYTE* buffer, DWORD length) override;
    int WriteFlash(BYTE* request, BYTE* data, DWORD length) override;
    int ReadFlash(BYTE* request, BYTE* buffer, DWORD length) override;
    int ExecFlashCmd(BYTE* request, BYTE* status, DWORD length) override;
    int ReadInfoBlock(BYTE* request, BYTE* buffer, DWORD length) override;
    int ReadInfoBlockEx(BYTE* request, BYTE* buffer, DWORD length) override;
    int WriteEx(BYTE* header, BYTE* data, DWORD length) override;
    int ReadEx(BYTE* header, BYTE* buffer, DWORD length) override;
    int WriteRawCmd(BYTE* rawCommand, BYTE* data, DWORD length) override;
    int ReadRawCmd(BYTE* rawCommand, BYTE* buffer, DWORD length) override;
    int GetCapacity(DWORD* /*value*/) override { return 1; }
    int LockVolume(int lock) override;
    int ExecVendorCmd(BYTE* request, BYTE* data, DWORD length) override;
    int ReopenDevice(DWORD target, DWORD flags, int logical) override;
    // Counted in SendRecord, outside the pure reads' scopes.
    bool GetChangeCount(ULONGLONG& count) override {
        count = m_ullChanges.load();
        return true;
    }
    WORD GetFirstErrorCode() override;
    std::string GetPartNameOfFirstErr() override;
    void SetRunStopped(bool stopped) override;

    // ---- the flash and raw forms behind the dispatching operations ----
    virtual int WriteSub80(BYTE* request, BYTE* data, DWORD length);
    virtual int ReadSub80(BYTE* request, BYTE* buffer, DWORD length);
    virtual int WriteSub80Long(BYTE* request, BYTE* data, DWORD length);
    virtual int ReadSub80Long(BYTE* request, BYTE* buffer, DWORD length);
    virtual int WriteSub90(BYTE* request, BYTE* data, DWORD length);
    virtual int ReadSub90(BYTE* request, BYTE* buffer, DWORD length);
    virtual int ReadSub91(BYTE* request, BYTE* buffer, DWORD length);
    // Pages with spare bytes. Refused: a page size of 0, more spare bytes than
    // the parameter area holds (pages x spare > 256), page counts or lengths
    // that do not fit their fields, and a buffer that does not hold the pages.
    virtual int WriteSub98(BYTE* request, BYTE* data, DWORD length);
    virtual int ReadSub98(BYTE* request, BYTE* buffer, DWORD length);
    virtual int WriteSub99(BYTE* request, BYTE* data, DWORD length);
    virtual int ReadSub99(BYTE* request, BYTE* buffer, DWORD length);
    virtual int ReadSub82(BYTE* request, BYTE* buffer, DWORD length);
    virtual int ReadSub97(BYTE* request, BYTE* buffer, DWORD length);
    virtual int WriteSubA0(BYTE* rawCommand, BYTE* data, DWORD length);
    virtual int ReadSubA0(BYTE* rawCommand, BYTE* buffer, DWORD length);
    virtual int WriteRawBlock(BYTE* rawCommand, BYTE* data, DWORD length);
    virtual int ReadRawBlock(BYTE* rawCommand, BYTE* buffer, DWORD length);

    // Number of opens not yet closed.
    int GetOpenCount() const { return m_nOpenCount.load(); }
    // True while a request its submitter gave up on (a time-out) still runs on
    // the worker: until it ends, every request is refused as a time-out.
    bool HasAbandonedRequest() const {
        return m_pDevIoThread && m_pDevIoThread->dwRequestKind.load() != ZelDeviceIo::DEVIO_REQ_FREE;
    }

  protected:
    // An exchange's outcome: 0, an error code, or kNoRecord for a failure
    // that is retried without being recorded.
    static constexpr int kNoRecord = -1;

    // One request through the worker. Failure copies the device-I/O object's
    // first error into the channel error (takeDevIoError) and, for a time-out,
    // records error 10 and force-closes the drive.
    int Submit(DWORD kind, int copy, std::intptr_t a1, std::intptr_t a2, std::intptr_t a3, std::intptr_t a4,
               bool takeDevIoError);
    // Worker request 7 with the record and the data; 1 when sent.
    int SendRecord(BYTE* record, DWORD recordLen, BYTE* data, DWORD dataLen);
    int QueryVendorMode();
    int QueryNormalMode();
    bool EnsureVendorMode();

    // The exchanges of the vendor protocol; each gives 0 or an error code.
    int HeaderOnly(BYTE group, BYTE subCode, const BYTE* params, DWORD paramLen);
    int WriteWithHeader(BYTE blockGroup, BYTE group, BYTE subCode, const BYTE* params, DWORD paramLen,
                        const BYTE* data, DWORD length, bool dataSum = true);
    int ReadWithReply(BYTE group, BYTE subCode, BYTE* dest, DWORD length);
    int CheckReply(const BYTE* reply, DWORD length);
    int HeaderRead(BYTE group, BYTE subCode, const BYTE* params, DWORD paramLen, BYTE readGroup, BYTE readSubCode,
                   BYTE* dest, DWORD length);

    // Runs exchange under the mutex, up to the retry count of attempts, each
    // after making sure of vendor mode; records the last attempt's code.
    template <class Exchange>
    int Retry(Exchange&& exchange);

    void Record(short code);

    // Marks the commands sent while it lives as pure reads: they leave the
    // change count alone. Holds the exchange mutex.
    class ReadScope {
      public:
        explicit ReadScope(CTarqCMD& cmd) : m_cmd(cmd), m_lock(cmd.m_mutex) { ++m_cmd.m_nReadDepth; }
        ~ReadScope() { --m_cmd.m_nReadDepth; }
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

      private:
        CTarqCMD& m_cmd;
        std::lock_guard<std::recursive_mutex> m_lock;
    };
    void NoteChange() { ++m_ullChanges; }

  private:
    // A channel, a request record, a buffer and a length: what most
    // operations need before they send anything.
    bool HasArgs(const void* request, const void* buffer, DWORD length) const {
        return m_pDevIoThread && request != nullptr && buffer != nullptr && length != 0;
    }
    void ReleaseExtras();
    void FillHeader(BYTE* header, BYTE group, BYTE subCode, const BYTE* params, DWORD paramLen) const;
    int OpenBookkeeping();
    int ReadIdentBlock(BYTE subCode, BYTE* reply);
    int MemoryTransfer(bool write, BYTE* address, BYTE* data, DWORD length);
    int RawHeaderWrite(BYTE* data, DWORD length);
    int RawHeaderRead(BYTE* data, DWORD length);
    int WriteReadBack(const BYTE* params, BYTE* data, DWORD length);
    int RawBlock(bool write, BYTE* rawCommand, BYTE* data, DWORD length);
    bool RunStopped();

    std::shared_ptr<ZelDeviceIo::_STR_DEVIO_THREAD> m_pDevIoThread;
    std::vector<char> m_vecExtraLetters;
    std::vector<std::unique_ptr<ZelDeviceIo::CDevIoHolder>> m_vecExtraDevIo;
    std::atomic<BYTE> m_byRetryCount{6};
    std::atomic<BYTE> m_byVendorRetry{3};
    std::atomic<int> m_nOpenCount{0};
    std::recursive_mutex m_mutex;
    std::mutex m_openLock;  // open count and the closed flag change together
    bool m_bRunStopped = false;  // under m_openLock: opens fail until the next run
    DWORD m_dwSequence = 0;
    int m_nReadDepth = 0;  // under m_mutex
    std::atomic<ULONGLONG> m_ullChanges{0};
    std::mutex m_errLock;   // force-close records from other threads
    std::unique_ptr<CErrorCode> m_pErrorCode;
    // Scratch buffers kept for the object's life, under m_mutex: the reply
    // of ReadWithReply, the padded data of WriteWithHeader, the answer of a
    // page read with spare bytes.
    std::unique_ptr<BYTE[]> m_pReplyBuffer;
    std::vector<BYTE> m_padBuffer;
    std::vector<BYTE> m_gatherBuffer;
};
