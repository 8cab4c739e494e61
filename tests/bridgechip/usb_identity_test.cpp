// The operator's road to a portable drive's USB identity: the "USB Setting"
// frame edits JMCfg.ini, and the next production of a drive behind a bridge
// chip programs what the operator confirmed into the chip.
#include <gtest/gtest.h>

#include <string>

#include "common/SettingConf.h"
#include "platform/dynlib.h"
#include "tests/bridgechip/BridgeFixture.h"
#include "ui/core/Headless.h"
#include "ui/param/UsbSettingDlg.h"

namespace {

using MpTransChip = int (*)(int, BYTE, std::string);

// Gives each test a tool root with an active parameter set, a starting JMCfg.ini and the bridge
// library.
class UsbIdentityRoadTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        // Released before the files are written, and again in TearDown, so that no configuration
        // object carries over from one test to the next.
        CSettingConf::ReleaseInstance();
        root.WriteFile("UI_3/Parameter/p.conf", "[GENERAL]\r\n");
        root.WriteFile("UI_3/UI.conf", "[CFG]\r\nCFG_PATH=\\UI_3\\Parameter\\p.conf\r\n[UI]\r\nIS_USB_CFG_DEL=True\r\n");
        // Each value here differs from the one typed into the dialog later, so a new value found
        // on the chip can only have come through the dialog and the file.
        root.WriteFile("vezi/JMCfg/JMCfg.ini",
                       "[NORMAL_CFG]\r\nPID=0583\r\nVID=152D\r\nMANUF=Station\r\nUSB_PROD=Portable SSD\r\n"
                       "HDD1=PSSD\r\nHDD2=PSSD-2\r\nSN=PS0000000100\r\nSTANDARD_TIME=300\r\nIS_AUTO_INCREASE=True\r\n");
        library = InstallLibrary();
    }
    void TearDown() override { CSettingConf::ReleaseInstance(); }

    std::string library;
};

TEST_F(UsbIdentityRoadTest, TheConfirmedIdentityReachesTheNextDrivesChip) {
    {
        // The block ends the dialog and its backend before the plug-in is loaded, leaving the file
        // as the road between the two.
        ui::CHeadlessBackend backend;
        CDlgUSBSettingFram frame;
        // The hook must be set before DoModal, since it does the operator's part, typing and
        // pressing OK, while the dialog is modal.
        backend.SetModalHook([&](ui::CWnd&) {
            ui::CWnd& page = frame.NormalCfgPage();
            auto type = [&](UINT id, const char* text) { page.GetDlgItem(static_cast<int>(id))->SetWindowText(text); };
            type(CUSBSettingNormalCfgDlg::IDC_PID, "0999");
            type(CUSBSettingNormalCfgDlg::IDC_VID, "ABCD");
            type(CUSBSettingNormalCfgDlg::IDC_MANUF, "New Maker");
            type(CUSBSettingNormalCfgDlg::IDC_USB_PROD, "Pocket Drive");
            type(CUSBSettingNormalCfgDlg::IDC_HDD1, "PKT");
            type(CUSBSettingNormalCfgDlg::IDC_HDD2, "PKT-9");
            type(CUSBSettingNormalCfgDlg::IDC_SN, "NM0000000500");
            // Hexadecimal input: 0x1F4 is 256 + 240 + 4 = 500, the timer expected on the chip at
            // the end.
            type(CUSBSettingNormalCfgDlg::IDC_STANDBY, "0x1F4");
            frame.GetDlgItem(CDlgUSBSettingFram::IDC_OK)->SendMessage(WM_LBUTTONDOWN, 0, 0);
        });
        ASSERT_EQ(frame.DoModal(), IDOK);
        // No message box came up, so the dialog took the values without a complaint.
        EXPECT_TRUE(backend.Boxes().empty());
    }

    const std::string plugin = Install(std::string(STATION_BRIDGE_DIR) + "/libBravik.so", "vezi/Dll/libBravik.so");
    HMODULE lib = plat::LoadLibrary(plugin);
    ASSERT_NE(lib, nullptr) << plugin;
    auto mp = reinterpret_cast<MpTransChip>(plat::GetProcAddress(lib, "MpTransChipFunc"));
    ASSERT_NE(mp, nullptr);
    AddChip(4, bridgesim::NewChip("BR577/8 SIM"));
    // Port 1 is added to the confirmed serial, so ...0500 becomes ...0501 on the chip.
    ASSERT_EQ(mp(4, 1, library), 1);
    const bridgesim::CBridgeChipState chip = Chip(4);
    EXPECT_EQ(chip.pid, "0999");
    EXPECT_EQ(chip.vid, "ABCD");
    EXPECT_EQ(chip.manuf, "New Maker");
    EXPECT_EQ(chip.prod, "Pocket Drive");
    EXPECT_EQ(chip.hdd1, "PKT");
    EXPECT_EQ(chip.hdd2, "PKT-9");
    EXPECT_EQ(chip.sn, "NM0000000501");  // the second port's serial
    EXPECT_EQ(chip.standby, 500u);
}

}  // namespace
