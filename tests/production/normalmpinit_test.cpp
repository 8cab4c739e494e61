// The normal MP initialisation on the simulated drive: the whole order with
// the run's own working objects and behind stand-ins, and its failures by
// index.
#include "production/NormalMpInit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boot/AddrManagerBasic.h"
#include "WrAlgTabManage/WrAlgTabManage.h"
#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"
#include "common/FileOp/FileOp.h"
#include "common/LogManage.h"
#include "deviceio/TarqEnvirSections.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "flashconf/FDLFactory.h"
#include "platform/path.h"
#include "production/MirrorDataHolder.h"
#include "production/MultiProduction.h"
#include "scan/LdpcCoder.h"
#include "scan/SimTableEnvir.h"
#include "scan/TableEnvir.h"
#include "tests/scan/ScanFixture.h"

namespace {

namespace fs = std::filesystem;
using TarqSim::Fault;

// The later parts' objects stand in: the mirror-data manager and the table
// environment are taken as created, the environment as sent when envirOk.
class CSeamInit : public CNormalMpInit {
public:
    using CNormalMpInit::CNormalMpInit;
    bool envirOk = true;
    int mirrorCreated = 0;

protected:
    bool CreateMirrorDataMgr(bool) override {
        ++mirrorCreated;
        return true;
    }
    bool CreateTableEnvir() override { return true; }
    bool InitTableEnvir() override {
        if (!envirOk) m_in.err->SetErrorCode("Envir", 12);
        return envirOk;
    }
};

class NormalMpInitTest : public scantest::ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        testsupport::OverlayFlashSections(root, "example-production");
        ReleaseFlashObjects();
        Prepare("B27A-4x2x2x2");
    }
    void TearDown() override {
        FreeLdpcCodec(&ldpc);
        ReleaseAlgMirrorDataMgr(mirror);
        tabEnvir.reset();
        ScanTest::TearDown();
    }
    // The flow's holders and working objects in the inputs.
    void WithRunObjects() {
        in.mirror = &mirror;
        in.tabEnvir = &tabEnvir;
        in.writer = &writer;
        in.addr = &addr;
    }
    void Prepare(const std::string& name) {
        FreeLdpcCodec(&ldpc);
        Load(name);
        rec.pCmd = cmd.get();
        simDrive->SetRunningCode("CODE");
        mp = std::make_unique<CMultiProduction>();
        ASSERT_TRUE(mp->Init(&rec));
        log = std::make_unique<CLogManage>("init_run");
        err = std::make_unique<CSSDErrorCode>();
        code = std::make_unique<CCodeManage>("", 0);
        in.log = log.get();
        in.flash = flash.get();
        in.flashParam = &flashParam;
        in.ext = &extOut;
        in.code = code.get();
        in.slc = slc.get();
        in.normal = normal.get();
        in.fdl = &fdl;
        in.ldpc = &ldpc;
        in.err = err.get();
        in.mp = mp.get();
        in.logName = "init_run";
        in.out16 = out16;
    }
    static short Drenvik(short index) { return static_cast<short>(LookupErrNo("drenvik", static_cast<WORD>(index))); }

    std::unique_ptr<CMultiProduction> mp;
    std::unique_ptr<CLogManage> log;
    std::unique_ptr<CSSDErrorCode> err;
    std::unique_ptr<CCodeManage> code;
    _STR_FLASH_PARAM flashParam{};
    _STR_EXTEND_FLASH_INFO extOut{};
    CFDLFactory fdl;
    T_LDPC_CODER ldpc{};
    BYTE out16[16] = {};
    C4KAlgMirrorDataMgr* mirror = nullptr;
    std::unique_ptr<scan::ITableEnvir> tabEnvir;
    CSSDErrorCode writerErr;
    CWrAlgTabManage writer{&writerErr};
    CAddrManagerBasic addr;
    NormalMpInitInputs in;
};

// The working objects of the run: the mirror-data manager in the flow's
// holder, the main controller's table environment sent to the drive in the
// write-table code, and the address manager named after the log folder; the
// simulated MP kind gets the simulated environment, which sends nothing.
TEST_F(NormalMpInitTest, TheRunsWorkingObjectsComeUp) {
    WithRunObjects();
    CNormalMpInit init(in);
    ASSERT_TRUE(init.NormalMpInit()) << err->GetFirstErrorKey() << " " << err->GetFirstErrorCode();
    EXPECT_EQ(err->GetFirstErrorCode(), 0);
    ASSERT_NE(mirror, nullptr);
    EXPECT_EQ(mirror->GetFirstErrorCode(), 0) << "nothing read from the drive yet";
    EXPECT_NE(dynamic_cast<scan::CEnvirSetTarq*>(tabEnvir.get()), nullptr);
    EXPECT_EQ(simDrive->RunningCode(), "G3 SCAN");
    EXPECT_TRUE(simDrive->EnvirSection(TarqEnvir::kTableEnvirType).has_value()) << "the table environment was sent";
    EXPECT_EQ(addr.GetAlgBlkManage().GetName(), PublicW32::GetModulePath() + "\\UI_3\\log");

    // A second initialisation replaces what the holders had.
    ReleaseAlgMirrorDataMgr(mirror);
    EXPECT_EQ(mirror, nullptr);
    ReleaseAlgMirrorDataMgr(mirror);  // a null holder stays alone
    SetPrivate("DEBUG", "MP_TYPE", "1");  // the simulated kind (6)
    Prepare("B27A-4x2x2x2");
    WithRunObjects();
    simDrive->ClearLog();
    CNormalMpInit sim(in);
    ASSERT_TRUE(sim.NormalMpInit()) << err->GetFirstErrorKey() << " " << err->GetFirstErrorCode();
    EXPECT_NE(dynamic_cast<scan::CSimTableEnvir*>(tabEnvir.get()), nullptr);
    EXPECT_NE(mirror, nullptr);
}

// A table environment the flash descriptor refuses (data clusters of an ECC
// mode it does not take) records nothing of its own: 46 alone, with the
// cause in the debug log; the holders keep what was made for the flow to
// release.
TEST_F(NormalMpInitTest, RefusedTableEnvironmentFails46) {
    PublicW32::IIniFile(testsupport::TextCopyHostPath(root, "ssd/conf/extend flash/flash.dat"))
        .WriteString(drive->part.flashId, "DATA_CLST_ECC_MODE", "72");
    ReleaseFlashObjects();
    Prepare("B27A-4x2x2x2");
    WithRunObjects();
    CNormalMpInit init(in);
    EXPECT_FALSE(init.NormalMpInit());
    EXPECT_EQ(err->GetFirstErrorCode(), Drenvik(46));
    EXPECT_EQ(err->GetLastErrorCode(), Drenvik(46));
    EXPECT_NE(mirror, nullptr);
    EXPECT_NE(tabEnvir, nullptr);
    const std::string debug = testsupport::ReadHostFile(plat::ToHostPath(log->GetLogPath() + "\\debuglog.txt"));
    EXPECT_NE(debug.find("table environment refused without an error of its own"), std::string::npos) << debug;
}

TEST_F(NormalMpInitTest, WholeOrderBehindTheSeams) {
    CSeamInit init(in);
    ASSERT_TRUE(init.NormalMpInit());
    EXPECT_EQ(err->GetFirstErrorCode(), 0);
    EXPECT_EQ(init.mirrorCreated, 1);
    EXPECT_EQ(mp->GetFlashParam(), &flashParam);
    EXPECT_EQ(std::string(flashParam.szFlashId), drive->part.flashId);
    EXPECT_EQ(simDrive->RunningCode(), "G3 SCAN") << "left in the write-table code";
    EXPECT_TRUE(fs::exists(plat::ToHostPath(log->GetLogPath() + "\\DiskInfo.bin")));
    EXPECT_TRUE(fs::exists(plat::ToHostPath(log->GetLogPath() + "\\ParamLog.bin")));
    EXPECT_NE(fdl.m_pCurFdl, nullptr);
    const std::string debug = testsupport::ReadHostFile(plat::ToHostPath(log->GetLogPath() + "\\debuglog.txt"));
    for (const char* step : {"save mp flow input.", "get extend flash info.", "judge mp cfg is valid.",
                             "init code mgr.", "init device info.", "switch alg scan.bin.", "init alg scan."})
        EXPECT_NE(debug.find(step), std::string::npos) << step;
}

TEST_F(NormalMpInitTest, FailuresByIndex) {
    const struct {
        const char* what;
        std::function<void()> setup;
        short first;   // drenvik index, or 0: a component's own error
        short last;
    } cases[] = {
        {"recurrence without saved inputs", [this] { SetParam("TEST_PROCEDURE", "IS_RECURRENCE", "True"); }, 48, 48},
        {"empty FLASH_SELECT", [this] { SetParam("GENERAL", "FLASH_SELECT", ""); }, 75, 57},
        {"foreign flash ID", [this] { SetFieldText(rec.aszFlashId[1][1], DISK_FLASH_ID_LEN, "2CC4012B2A20"); }, 70, 57},
        {"map enables an absent CE", [this] { SetParam("TEST_PROCEDURE", "IS_CH_CE_MAP", "True");
                                              SetParam("TEST_PROCEDURE", "IS_CE2", "True"); }, 72, 57},
        {"capacity over 96 %", [this] { SetParam("DISK_CAP", "SELECT_DISK_SIZE", "100000"); }, 71, 57},
        {"switch to the write-table code", [this] { simDrive->InjectFault(Fault::ChangeRamRead, -1); }, 18, 18},
        {"table environment", [] {}, 0, 46},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare("B27A-4x2x2x2");
        simDrive->ClearFaults();
        c.setup();
        CSeamInit init(in);
        init.envirOk = std::string(c.what) != "table environment";
        EXPECT_FALSE(init.NormalMpInit());
        if (c.first != 0)
            EXPECT_EQ(err->GetFirstErrorCode(), Drenvik(c.first));
        else
            EXPECT_NE(err->GetFirstErrorCode(), Drenvik(c.last)) << "the component's error comes first";
        EXPECT_EQ(err->GetLastErrorCode(), Drenvik(c.last));
        SetParam("TEST_PROCEDURE", "IS_RECURRENCE", "False");
        SetParam("TEST_PROCEDURE", "IS_CH_CE_MAP", "False");
        SetParam("TEST_PROCEDURE", "IS_CE2", "False");
        SetParam("DISK_CAP", "SELECT_DISK_SIZE", std::to_string(drive->capacityGb));
    }
}

// The controller limits through the whole order, with flash sections that
// give the B27A drive what no example drive has.
TEST_F(NormalMpInitTest, LongBlocksOnSixOrMoreDiesFail171) {
    testsupport::OverlayFlashSections(root, "long-blocks");
    ReleaseFlashObjects();
    Prepare("B27A-4x2x2x2");
    SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "True");
    CSeamInit init(in);
    EXPECT_FALSE(init.NormalMpInit());
    EXPECT_EQ(flashParam.wPageOfBlock, 4608);
    EXPECT_EQ(err->GetFirstErrorCode(), Drenvik(171));
    EXPECT_EQ(err->GetLastErrorCode(), Drenvik(171));
    EXPECT_EQ(simDrive->RunningCode(), "G3 SCAN") << "refused after the environment, before any table work";

    // Without virtual plane binding the same drive passes.
    SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
    Prepare("B27A-4x2x2x2");
    CSeamInit again(in);
    EXPECT_TRUE(again.NormalMpInit());
}

TEST_F(NormalMpInitTest, FourPlanesWithFourCesFail172) {
    testsupport::OverlayFlashSections(root, "four-planes");
    ReleaseFlashObjects();
    for (BYTE ces : {BYTE{4}, BYTE{2}}) {
        SCOPED_TRACE(int(ces));
        Prepare("B27A-4x2x2x2");
        SetParam("TEST_PROCEDURE", "PLANE_NUM", "4");  // every plane the part has
        rec.tCeModel.byCeNum = ces;
        for (BYTE ch = 0; ch < 4; ++ch)
            for (BYTE ce = 2; ce < ces; ++ce) {
                rec.tCeModel.abyCe[ch][ce] = 0;
                SetFieldText(rec.aszFlashId[ch][ce], DISK_FLASH_ID_LEN, drive->part.flashId);
            }
        CSeamInit init(in);
        EXPECT_EQ(init.NormalMpInit(), ces != 4);
        EXPECT_EQ(flashParam.byPlaneNum, 4);
        EXPECT_EQ(err->GetFirstErrorCode(), ces == 4 ? Drenvik(172) : 0);
    }
}

// The LDPC coder comes from the packed coder files' text copies, else from
// the plain files; without either the run goes on with an unusable coder.
TEST_F(NormalMpInitTest, CoderFromItsFiles) {
    const std::string cfgCopy = testsupport::TextCopyHostPath(root, "public/Coder/config.dat");
    const std::string mtxCopy = testsupport::TextCopyHostPath(root, "public/Coder/Brellum_8_73.dat");
    const std::string cfgText = testsupport::ReadHostFile(cfgCopy);
    const std::string mtxText = testsupport::ReadHostFile(mtxCopy);
    ASSERT_FALSE(cfgText.empty());
    ASSERT_FALSE(mtxText.empty());
    enum class Files { Packed, Plain, None };
    for (Files f : {Files::Packed, Files::Plain, Files::None}) {
        SCOPED_TRACE(static_cast<int>(f));
        if (f != Files::Packed) {
            fs::remove(cfgCopy);
            fs::remove(mtxCopy);
        }
        if (f == Files::Plain) {
            root.WriteFile("public/Coder/config.ini", cfgText);
            root.WriteFile("public/Coder/Brellum_8_73.ini", mtxText);
        } else if (f == Files::None) {
            fs::remove(root.HostPath("public/Coder/config.ini"));
            fs::remove(root.HostPath("public/Coder/Brellum_8_73.ini"));
        }
        Prepare("B27A-4x2x2x2");
        CSeamInit init(in);
        ASSERT_TRUE(init.NormalMpInit());
        if (f == Files::None) {
            EXPECT_EQ(ldpc.data_bytes, 0u) << "marked unusable";
            continue;
        }
        ASSERT_NE(ldpc.data_bytes, 0u);
        ASSERT_NE(ldpc.codec_config, nullptr) << "the matrix file was read";
        // A frame encodes and decodes through the coder the run set up.
        std::vector<uint8_t> frame(ldpc.codeword_bytes, 0);
        for (uint32_t i = 0; i < ldpc.data_bytes; ++i) frame[i] = static_cast<uint8_t>(i * 13 + 1);
        const std::vector<uint8_t> data(frame.begin(), frame.begin() + ldpc.data_bytes);
        ASSERT_EQ(EncodeLdpcFrame(ldpc.data_bytes, &ldpc, frame.data(), static_cast<uint32_t>(frame.size())), 1);
        frame[3] ^= 0x10;
        ASSERT_EQ(DecodeLdpcFrame(ldpc.codeword_bytes, &ldpc, frame.data(), static_cast<uint32_t>(frame.size())), 1);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), frame.begin()));
    }
}

TEST_F(NormalMpInitTest, CodeManagerWithoutCodesFails17) {
    // N18A as the fixture tree ships it: no code tree named.
    PublicW32::IIniFile extFile(testsupport::TextCopyHostPath(root, "ssd/conf/extend flash/flash.dat"));
    for (const char* key : {"SCAN_CODE_PATH", "BT_CFG_FILE_PATH", "MP_CFG_FILE_PATH", "BT_CODE_PATH", "MP_CODE_PATH"})
        extFile.WriteString("2CD40C32AA00", key, "");
    ReleaseFlashObjects();
    Prepare("N18A-2x2x2x4");
    CSeamInit init(in);
    EXPECT_FALSE(init.NormalMpInit());
    EXPECT_EQ(err->GetLastErrorCode(), Drenvik(17));
    EXPECT_NE(err->GetFirstErrorCode(), Drenvik(17));
}

}  // namespace
