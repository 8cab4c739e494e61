// The mirror-data drivers' surroundings for tests: an example drive's
// settings, flash configuration and models (scantest::ScanTest), and a
// recording command object that answers reads from a script.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "deviceio/BasicCMD.h"
#include "mirrordata/IODriver/Envir.h"
#include "tests/scan/ScanFixture.h"

namespace mirrortest {

using Bytes = std::vector<BYTE>;

// One call to the recording command object.
struct Call {
    std::string op;
    Bytes block;   // the first 512 bytes of the request block (the 4-byte header for WriteEx)
    Bytes data;    // what a write sent
    DWORD length = 0;
};

// A CBasicCMD that records every call and answers reads with reply(call, buffer).
class CRecordingCMD : public CBasicCMD {
  public:
    explicit CRecordingCMD(int real = 1) : m_real(real) {}

    std::vector<Call> calls;
    // For writes the buffer argument is null, so a script that fills data must do so only for
    // reads and for vendor commands that came with a buffer. The returned bool becomes the
    // command's 1 or 0; the default accepts every call and leaves the buffer as it was.
    std::function<bool(const Call&, BYTE* buffer)> reply = [](const Call&, BYTE*) { return true; };
    std::string devicePath;
    WORD firstError = 0;
    std::string firstErrorPart;

    // Gives copies in call order, so the result stays valid while later commands grow the list.
    std::vector<Call> CallsOf(const std::string& op) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.op == op) out.push_back(c);
        return out;
    }

    int OpenDevice(int, const std::string&, int) override { return 1; }
    int OpenLogDevice(int, const std::string&, int) override { return 1; }
    std::string GetDevicePath() override { return devicePath; }
    int Init(void*) override { return 1; }
    HANDLE GetHandle() override { return nullptr; }
    void CloseDevice() override {}
    int IsRealDevice() override { return m_real; }
    // Commands that simply return 0, here and below, bypass both the record and the script: a test
    // sees them fail and finds no trace of them in calls.
    int IdentifyDevice(BYTE*, DWORD) override { return 0; }
    int ReadExtStatus(BYTE*, DWORD) override { return 0; }
    int ReadFwInfo(BYTE*, BYTE*, DWORD) override { return 0; }
    int WriteBuffer(BYTE* b, BYTE* d, DWORD n) override { return Write("WriteBuffer", b, d, n); }
    int ReadBuffer(BYTE* b, BYTE* d, DWORD n) override { return Read("ReadBuffer", b, d, n); }
    int WriteBufferEx(BYTE* b, BYTE* d, DWORD n) override { return Write("WriteBufferEx", b, d, n); }
    int WriteParam(BYTE* b, BYTE* d, DWORD n) override { return Write("WriteParam", b, d, n); }
    int ReadParam(BYTE* b, BYTE* d, DWORD n) override { return Read("ReadParam", b, d, n); }
    int WriteFlash(BYTE* b, BYTE* d, DWORD n) override { return Write("WriteFlash", b, d, n); }
    int ReadFlash(BYTE* b, BYTE* d, DWORD n) override { return Read("ReadFlash", b, d, n); }
    int ExecFlashCmd(BYTE*, BYTE*, DWORD) override { return 0; }
    int ReadInfoBlock(BYTE*, BYTE*, DWORD) override { return 0; }
    int ReadInfoBlockEx(BYTE*, BYTE*, DWORD) override { return 0; }
    int WriteEx(BYTE* h, BYTE* d, DWORD n) override {
        // The header is only 4 bytes long here, so the 512-byte copy the other commands take would
        // read past its end.
        Call c{"WriteEx", Bytes(h, h + 4), Bytes(d, d + n), n};
        calls.push_back(c);
        return reply(c, nullptr) ? 1 : 0;
    }
    int ReadEx(BYTE*, BYTE*, DWORD) override { return 0; }
    int WriteRawCmd(BYTE*, BYTE*, DWORD) override { return 0; }
    int ReadRawCmd(BYTE*, BYTE*, DWORD) override { return 0; }
    int GetCapacity(DWORD*) override { return 0; }
    int LockVolume(int) override { return 0; }
    int ExecVendorCmd(BYTE* b, BYTE* d, DWORD n) override {
        // A vendor command's buffer may carry data either way, so its content is copied before
        // reply can overwrite it. A command without a buffer is recorded with empty data but keeps
        // its length n.
        Call c{"ExecVendorCmd", Bytes(b, b + 512), d != nullptr ? Bytes(d, d + n) : Bytes(), n};
        calls.push_back(c);
        return reply(c, d) ? 1 : 0;
    }
    int ReopenDevice(DWORD, DWORD, int) override { return 0; }
    WORD GetFirstErrorCode() override { return firstError; }
    std::string GetPartNameOfFirstErr() override { return firstErrorPart; }

  private:
    // The request block must have at least 512 readable bytes and d at least n. The call is
    // recorded before reply runs, so a refused write still shows up and a script can count the
    // current call in calls.
    int Write(const char* op, BYTE* b, BYTE* d, DWORD n) {
        Call c{op, Bytes(b, b + 512), Bytes(d, d + n), n};
        calls.push_back(c);
        return reply(c, nullptr) ? 1 : 0;
    }
    int Read(const char* op, BYTE* b, BYTE* d, DWORD n) {
        // Data stays empty because the buffer holds nothing meaningful until reply has filled it.
        Call c{op, Bytes(b, b + 512), {}, n};
        calls.push_back(c);
        return reply(c, d) ? 1 : 0;
    }
    int m_real;
};

class MirrorTest : public scantest::ScanTest {
  protected:
    // The drive's models and flash configuration under an environment of type E.
    template <typename E>
    std::unique_ptr<E> MakeEnvir() {
        // The environment gets a plain pointer while the fixture keeps the flash configuration, so
        // call this before flash is moved elsewhere and drop the environment before the fixture
        // goes.
        return std::make_unique<E>(flash.get(), rec.tChannelModel, rec.tCeModel);
    }
    // A request on physical (ch, ce, lun).
    static MirrorDataMgrDef::_RWE_REQUEST Request(DWORD type, BYTE ch, BYTE ce, BYTE lun, DWORD row, DWORD column,
                                                  DWORD len) {
        // The data buffer is not set here; a test that passes the request to a driver's read has
        // to supply one.
        MirrorDataMgrDef::_RWE_REQUEST r;
        r.dwType = type;
        r.byChannel = ch;
        r.byCe = ce;
        r.byLun = lun;
        r.dwRow = row;
        r.dwColumn = column;
        r.dwDataLen = len;
        return r;
    }
    static Bytes Block(osmerel::CEnvir& e, const MirrorDataMgrDef::_RWE_REQUEST& r, bool* ok = nullptr) {
        // Starting from zeros makes bytes that BuildCmd leaves alone compare as 0. The block is
        // returned even when building failed, so only ok tells the two outcomes apart.
        Bytes b(osmerel::CMD_BLOCK_SIZE, 0);
        const bool built = e.BuildCmd(r, b.data());
        if (ok != nullptr) *ok = built;
        return b;
    }
};

}  // namespace mirrortest
