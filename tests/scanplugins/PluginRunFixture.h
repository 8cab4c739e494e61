// A scan plug-in run the way a scan stage runs it: the example drive on the
// simulated main controller (its NAND model without factory-bad blocks or
// bad columns, so every mark a test sees is one it injected), the
// controller's normal-scan device and environment, the plug-in installed in
// the test's tool root, and a script whose main returns what NorScan gave.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "common/ErrorCode.h"
#include "deviceio/sim/TarqSimNand.h"
#include "scan/NorScanEnvir.h"
#include "scan/SSMachanism.h"
#include "scan/TarqScanDev.h"
#include "tests/scan/ScanFixture.h"
#include "tests/support/ScanPlugins.h"

namespace plugintest {

class PluginRunTest : public scantest::ScanTest {
  protected:
    void TearDown() override {
        envir.reset();
        dev.reset();
        ScanTest::TearDown();
    }

    // Attaches the loaded drive's model, then builds the device and environment.
    // With timing, the model's operations hold the ready line low on the clock.
    // shape changes the model's setup before the defects are cleared.
    void AttachCleanDrive(std::uint64_t seed = 5, bool timing = false,
                          const std::function<void(pindrel::ModelSetup&)>& shape = {}) {
        cmd.reset();
        pindrel::ModelSetup setup = testsupport::ExampleModelSetup(*drive, seed);
        setup.params.timing.enabled = timing;
        if (shape) shape(setup);
        for (auto& die : setup.defects) {
            die.badColumns.clear();
            die.factoryBad.clear();
        }
        simDrive = testsupport::MakeSimDrive(setup, 2);
        OpenCmd();
        dev = std::make_unique<scan::CTarqNorScanDev>(cmd.get(), flash.get());
        envir = std::make_unique<scan::CTarqNorScanEnvir>(cmd.get(), "Port2");
        ASSERT_EQ(envir->InitEnvir(flash.get(), &ext, normal.get(), slc.get()), 1);
    }

    // A part of blocks blocks a LUN (extension blocks included); the
    // environment is built again so that what it tells the drive and the
    // blocks it builds agree.
    void SetLunBlocks(DWORD blocks) {
        flash->m_tFlashParam.wBlockOfLun = static_cast<WORD>(blocks - flash->m_tFlashParam.wExtendBlockOfLun);
        envir = std::make_unique<scan::CTarqNorScanEnvir>(cmd.get(), "Port2");
        ASSERT_EQ(envir->InitEnvir(flash.get(), &ext, normal.get(), slc.get()), 1);
    }

    pindrel::CNandModel& Model() { return dynamic_cast<TarqSim::ModelNandStore&>(simDrive->Nand()).Model(); }

    // Runs "return NorScan('<name>')" as a scan script; 1 pass, 0 fail.
    int RunPlugin(const std::string& name) {
        testsupport::InstallScanPlugin(root, name);
        return RunScript(name, "return NorScan('" + name + "')", dev.get(), envir.get());
    }
    // Runs a script whose main holds body, with these scan objects.
    int RunScript(const std::string& name, const std::string& body, scan::CNorScanBaseDev* scanDev,
                  scan::CNorScanEnvir* scanEnvir) {
        _STR_SCAN_PARAM param{};
        param.dwThreadId = CurrentScanThreadId();
        param.pFlashConf = flash.get();
        param.pDevInfoA = normal.get();
        param.pDevInfoB = slc.get();
        param.pErrorCode = &errors;
        const std::string script = root.WriteFile("public/Script/" + name + ".lua", "function main() " + body + " end");
        std::strncpy(param.szScriptPath, script.c_str(), SCAN_PATH_LEN - 1);
        _STR_NORSCAN_OBJ obj{scanDev, scanEnvir};
        _STR_SCAN_CTX ctx{&param, nullptr, &obj};
        return CSSMachanism().RunScanScript(&ctx, "");
    }

    // Every enabled LUN's characteristics E[0] (multi-channel) and E[1] (multi-plane).
    void SetLunChars(BYTE multiChannel, BYTE multiPlane) {
        ForEachPopulated(normal.get(), [&](BYTE ch, BYTE ce, BYTE lun) {
            normal->lunState[ch][ce][lun][0] = multiChannel;
            normal->lunState[ch][ce][lun][1] = multiPlane;
            return true;
        });
    }
    BYTE& Flag(BYTE ch, BYTE ce, BYTE lun, DWORD block) {
        return GetLunDevInfo(normal.get(), ch, ce, lun)->blocks[block].byFlag;
    }

    std::unique_ptr<scan::CTarqNorScanDev> dev;
    std::unique_ptr<scan::CTarqNorScanEnvir> envir;
    CErrorCode errors;
};

}  // namespace plugintest
