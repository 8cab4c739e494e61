#include <gtest/gtest.h>

#include <type_traits>

#include "deviceio/BasicCMD.h"

namespace {

// A command set that provides only what it must.
class MinimalCMD : public CBasicCMD {
  public:
    int OpenDevice(int, const std::string&, int) override { return 1; }
    int OpenLogDevice(int, const std::string&, int) override { return 1; }
    std::string GetDevicePath() override { return std::string(); }
    int Init(void*) override { return 1; }
    HANDLE GetHandle() override { return INVALID_HANDLE_VALUE; }
    void CloseDevice() override {}
    int IsRealDevice() override { return 1; }
    int IdentifyDevice(BYTE*, DWORD) override { return 1; }
    int ReadExtStatus(BYTE*, DWORD) override { return 1; }
    int ReadFwInfo(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteBuffer(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadBuffer(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteBufferEx(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteParam(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadParam(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteFlash(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadFlash(BYTE*, BYTE*, DWORD) override { return 1; }
    int ExecFlashCmd(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadInfoBlock(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadInfoBlockEx(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteEx(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadEx(BYTE*, BYTE*, DWORD) override { return 1; }
    int WriteRawCmd(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReadRawCmd(BYTE*, BYTE*, DWORD) override { return 1; }
    int GetCapacity(DWORD*) override { return 1; }
    int LockVolume(int) override { return 1; }
    int ExecVendorCmd(BYTE*, BYTE*, DWORD) override { return 1; }
    int ReopenDevice(DWORD, DWORD, int) override { return 1; }
};

}  // namespace

TEST(BasicCMD, DefaultsOfTheOptionalOperations) {
    static_assert(std::is_abstract_v<CBasicCMD>);
    static_assert(std::has_virtual_destructor_v<CBasicCMD>);
    MinimalCMD cmd;
    CBasicCMD& c = cmd;
    BYTE buf[512] = {};
    EXPECT_EQ(c.VendorDataIn(buf, sizeof buf), 0);
    EXPECT_EQ(c.ReadIdentifyData(buf, sizeof buf), 0);
    EXPECT_EQ(c.TrimSectors(0, 8), 0);
    EXPECT_EQ(c.IsRdtScanCode(), 1);
    EXPECT_EQ(c.GetFirstErrorCode(), 0);
    EXPECT_EQ(c.GetPartNameOfFirstErr(), "");
    c.ForceCloseDevice();  // a no-op where the set has nothing to force
}
