// The command set of a simulated drive: CBasicCMD over the NAND flash
// simulator (outside/RamPindrel), loaded at run time from the base path's
// "\public\Pindrel\" (RamPindrel with the RAM-model flag set, Pindrel_d
// without). The operator program creates one per simulated drive, sets the
// RAM-model flag and opens it with the flash-model path; the flows then use
// it like a real drive's command set, with the 120-byte records of
// deviceio/SimCmdRecord.h as requests.
//
// Loading and binding happen at OpenDevice: the simulator gets its reference
// path (the device path) and its FlashInit once per loading; CloseDevice
// calls FreeFlash and unloads. The simulator balances FlashInit and
// FreeFlash across every CSimCMD of the process, so one port's close leaves
// another's flash alone.
//
// Results are 1 and 0; no error code is ever recorded (GetFirstErrorCode 0).
// A data operation waits for the addressed CE: after a busy answer it polls
// the simulator's ready line every millisecond of the station clock and
// gives 0 after kReadyTimeoutMs.
//
// Threads: data operations run on the caller's thread and may overlap;
// OpenDevice and CloseDevice (which may come from another thread to stop a
// flow) wait until no operation of this object uses the library any more.
#pragma once

#include <shared_mutex>
#include <string>

#include "deviceio/BasicCMD.h"
#include "deviceio/SimCmdRecord.h"
#include "outside/RamPindrel/Pindrel.h"

class CSimCMD : public CBasicCMD {
  public:
    static constexpr DWORD kReadyTimeoutMs = 10000;
    // What IdentifyDevice gives.
    static constexpr const char* kIdentity = "ZELPINDREL";

    // basePath: root of the "\public" tree; empty: the tool root.
    explicit CSimCMD(std::string basePath);
    ~CSimCMD() override;

    // Chooses the simulator build: not 0 RamPindrel, 0 Pindrel_d.
    void SetRamModel(int flag) { m_nRamModel = flag; }
    int GetRamModel() const { return m_nRamModel; }

    int OpenDevice(int diskNumber, const std::string& devicePath, int share) override;
    int OpenLogDevice(int driveLetter, const std::string& devicePath, int share) override;
    std::string GetDevicePath() override { return m_strDevicePath; }
    int Init(void* initBlock) override;
    HANDLE GetHandle() override { return nullptr; }
    void CloseDevice() override;
    int IsRealDevice() override { return 0; }
    void ForceCloseDevice() override {}
    int VendorDataIn(BYTE*, DWORD) override { return 0; }
    int ReadIdentifyData(BYTE*, DWORD) override { return 0; }
    int TrimSectors(ULONGLONG, ULONGLONG) override { return 0; }
    int IdentifyDevice(BYTE* out, DWORD length) override;
    int IsRdtScanCode() override { return 1; }
    int ReadExtStatus(BYTE*, DWORD) override { return 1; }
    int ReadFwInfo(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteBuffer(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadBuffer(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteBufferEx(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteParam(BYTE* request, BYTE* data, DWORD length) override;
    int ReadParam(BYTE* request, BYTE* buffer, DWORD length) override;
    int WriteFlash(BYTE* request, BYTE* data, DWORD length) override { return WriteParam(request, data, length); }
    int ReadFlash(BYTE* request, BYTE* buffer, DWORD length) override { return ReadParam(request, buffer, length); }
    int ExecFlashCmd(BYTE* request, BYTE* status, DWORD length) override;
    int ReadInfoBlock(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadInfoBlockEx(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteEx(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadEx(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteRawCmd(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadRawCmd(BYTE*, BYTE*, DWORD) override { return 1; }
    int GetCapacity(DWORD* value) override;
    int LockVolume(int) override { return 1; }
    int ExecVendorCmd(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReopenDevice(DWORD, DWORD, int) override { return 1; }
    WORD GetFirstErrorCode() override { return 0; }
    std::string GetPartNameOfFirstErr() override { return std::string(); }

  private:
    bool LoadSimulator();
    bool BindSimulator();
    bool Loaded() const;
    bool WaitReady(_STR_SIM_ADDR addr);
    _STR_SIM_CMD NewBlock(const SimCmdRecord::Record& rec) const;
    // False when the simulator refused the command; failed tells whether the
    // erase it carried out reports failure.
    bool SendPlaneCommand(BYTE channel, BYTE ce, const SimCmdRecord::Record& rec, bool& failed);
    int Open(const std::string& devicePath);

    std::shared_mutex m_use;  // shared by data operations, held alone to load and unload
    HMODULE m_hSimulator = nullptr;
    BYTE m_unitCount = 2;  // units of 512 bytes of a raw transfer
    std::string m_strDevicePath;
    int m_nRamModel = 0;
    std::string m_strBasePath;
    bool m_bFlashInit = false;  // this object's FlashInit awaits its FreeFlash

    pindrel::FnSendData m_pSendData = nullptr;
    pindrel::FnGetData m_pGetData = nullptr;
    pindrel::FnSendCmd m_pSendCmd = nullptr;
    pindrel::FnCheckRBReady m_pCheckRBReady = nullptr;
    pindrel::FnReadInfo m_pReadInfo = nullptr;
    pindrel::FnSetRefPath m_pSetRefPath = nullptr;
    pindrel::FnFlashInit m_pFlashInit = nullptr;
    pindrel::FnFreeFlash m_pFreeFlash = nullptr;
    pindrel::FnCleanUp m_pCleanUp = nullptr;
};
