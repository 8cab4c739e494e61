/*
 * Takes a boot writer from creation to a finished write and read-back on the drive. In the boot
 * test Init fixes the boot device type, CreateBoot picks the writer, InitBoot loads the segment
 * map and builds the tables, and WRTest passes them to a fresh CWRBoot; a failing step ends the
 * run. The SPI downloads take the same path with a fixed writer and a code manager lent by the
 * caller. Init has to run first in both classes, and the tables stay usable only while m_pWriter
 * holds the writer that built them.
 */
#include "WrAlgTabManage/BootFlowCtrl.h"

#include "WrAlgTabManage/TarqRDTSpiBoot.h"
#include "WrAlgTabManage/WRBoot.h"
#include "boot/BootCheck.h"
#include "boot/TarqAABoot.h"
#include "boot/TarqSpiBoot.h"
#include "common/FileOp/FileOp.h"
#include "common/INI/IniFile.h"
#include "common/SettingConf.h"
#include "drivemodel/DeviceInfo.h"
#include "flashconf/ExtendFlashConf.h"

using boot::LogRefusal;

std::string GetBootFlowPartName() { return "BootFlow"; }

namespace {

std::string LogFolder() { return PublicW32::GetModulePath() + "\\UI_3\\log"; }

}  // namespace

// ---- the boot test -----------------------------------------------------------------------

CBootFlowCtrl::CBootFlowCtrl() : m_codeManage("", 0) {}

CBootFlowCtrl::~CBootFlowCtrl() = default;

void CBootFlowCtrl::Init(_STR_DEVICE_INFO* pDevInfo, _STR_DEVICE_INFO* pSlcDevInfo, const std::string& name,
                         CBaseFlashConf* pBasicFlash, const _STR_EXTEND_FLASH_INFO* pExtFlash, CBasicCMD* pCmd) {
    m_pDevInfo = pDevInfo;
    m_pSlcDevInfo = pSlcDevInfo;
    m_name = name;
    m_pBasicFlash = pBasicFlash;
    m_pExtFlash = pExtFlash;
    m_pCmd = pCmd;
    const CSettingConf* settings = CSettingConf::GetInstance();
    if (settings->GetIsSpiRdt()) {
        m_bootDevType = bootflow::DEV_SPI;
    } else {
        const PublicW32::IIniFile ini(settings->GetPrivateCfgFilePath());
        // An absent key gives 0, a type CreateBoot refuses, so the boot test then ends with result
        // code 2.
        m_bootDevType = static_cast<DWORD>(ini.GetInt64("BOOT_CFG", "CS_BT_DEV_TYPE", 0));
    }
}

std::unique_ptr<CBootBasic> CBootFlowCtrl::CreateBoot() {
    const CSettingConf* settings = CSettingConf::GetInstance();
    const std::string cfg = settings->GetPrivateCfgFilePath();
    // Must stay ahead of the SPI case: Init has already set DEV_SPI when the SPI setting is on, so
    // the next line would catch the RDT run too. With the RDT test setting off, the plain SPI
    // writer is used.
    if (settings->GetIsSpiRdt() && settings->GetIsRdtTest()) return std::make_unique<CTarqRDTSpiBoot>(cfg, &m_codeManage);
    if (m_bootDevType == bootflow::DEV_SPI) return std::make_unique<CTarqSpiBoot>(cfg);
    if (m_bootDevType == bootflow::DEV_NAND) return std::make_unique<CTarqAABoot>(cfg);
    LogRefusal("CBootFlowCtrl::CreateBoot", "boot device type " + std::to_string(m_bootDevType) + " has no writer");
    return nullptr;
}

bool CBootFlowCtrl::InitBoot(CBootBasic& writer, std::vector<TAB_MAP>& out) {
    (void)m_codeManage.Init(m_pExtFlash, m_pCmd, 0);
    ZelTableManager::CODE_MAP codeMap;
    if (!m_codeManage.GetCodeDataInfo(E_RDT_FLY_CODE, codeMap)) {
        m_codes.Set(bootflow::RESULT_NO_CODE_MAP);
        return false;
    }
    // The address manager hands out the boot blocks' pages only once it
    // knows the drive.
    m_pAddrManage = std::make_unique<CAddrManagerBasic>();
    m_pWriterErr = std::make_unique<CErrorCode>();
    const WORD qualityCap = m_pExtFlash != nullptr ? m_pExtFlash->wEccMode : 0;
    if (!m_pAddrManage->Init(m_pSlcDevInfo, m_pBasicFlash, qualityCap, m_name)) {
        LogRefusal("CBootFlowCtrl::InitBoot", "the address manager could not be initialised");
        // Shares code 4 with a failed BuildBoot; only the log line tells the two apart.
        m_codes.Set(bootflow::RESULT_BUILD_FAILED);
        return false;
    }
    writer.Init(m_pBasicFlash, m_pSlcDevInfo, codeMap, m_pAddrManage.get(), m_pWriterErr.get(), "", 0);
    if (writer.BuildBoot(out) == 0) {
        m_codes.Set(bootflow::RESULT_BUILD_FAILED);
        return false;
    }
    return true;
}

bool CBootFlowCtrl::DoBootTest(std::vector<TAB_MAP>& out, CFDL** fdl) {
    // Assigning here destroys the writer of an earlier run before InitBoot replaces the address
    // manager and error holder that writer points to.
    m_pWriter = CreateBoot();
    if (m_pWriter == nullptr) {
        m_codes.Set(bootflow::RESULT_NO_WRITER);
        return false;
    }
    // InitBoot has already set the result code, so none is added here.
    if (!InitBoot(*m_pWriter, out)) return false;
    // Written before the test, so the boot points are in the log folder even when the test fails.
    m_pWriter->OutputAllOrigBPInfo(LogFolder());
    if (!WRTest(fdl, out)) {
        m_codes.Set(bootflow::RESULT_TEST_FAILED);
        return false;
    }
    return true;
}

bool CBootFlowCtrl::WRTest(CFDL** fdl, const std::vector<TAB_MAP>& maps) {
    CWRBoot wr;
    if (!wr.Init(m_name, m_pBasicFlash, m_pExtFlash, m_pDevInfo, fdl, m_pCmd)) return false;
    // The read check runs only after a successful write.
    if (m_bootDevType == bootflow::DEV_NAND) return wr.WriteBoot(maps) && wr.ReadBootCheck(maps);
    if (m_bootDevType == bootflow::DEV_SPI) return wr.SpiWriteRead(maps);
    return false;
}

// ---- the SPI downloads ---------------------------------------------------------------------

CSpiBootFlow::CSpiBootFlow() = default;
CSpiBootFlow::~CSpiBootFlow() = default;

void CSpiBootFlow::Init(CBasicCMD* pCmd, const _STR_EXTEND_FLASH_INFO* pExtFlash, const std::string& name,
                        CBaseFlashConf* pBasicFlash, CCodeManage* pCodeManage) {
    m_pCmd = pCmd;
    m_pExtFlash = pExtFlash;
    m_name = name;
    m_pBasicFlash = pBasicFlash;
    m_pCodeManage = pCodeManage;
}

bool CSpiBootFlow::DownloadSpiBoot(std::vector<TAB_MAP>& out) {
    auto writer = std::make_unique<CTarqSpiBoot>(CSettingConf::GetInstance()->GetPrivateCfgFilePath());
    // Typed access for the setup below, since m_pWriter holds the base type. Moving the unique_ptr
    // leaves the object in place, so the reference stays valid.
    CTarqSpiBoot& spi = *writer;
    m_pWriter = std::move(writer);
    ZelTableManager::CODE_MAP codeMap;
    // The borrowed code manager is not initialised here, unlike the boot test's own; a null one
    // and a missing segment map both give code 3.
    if (m_pCodeManage == nullptr || !m_pCodeManage->GetCodeDataInfo(E_SPI_SECOND_BOOT_CODE, codeMap)) {
        m_codes.Set(bootflow::RESULT_NO_CODE_MAP);
        return false;
    }
    spi.SetSpiCodeInfo(m_pBasicFlash, codeMap, "", "", 0, 0, 0, 0);
    if (spi.BuildBoot(out) == 0) {
        m_codes.Set(bootflow::RESULT_BUILD_FAILED);
        return false;
    }
    return WRTest(out);
}

bool CSpiBootFlow::DownloadRdtSpiBoot(std::vector<TAB_MAP>& out) {
    auto writer =
        std::make_unique<CTarqRDTSpiBoot>(CSettingConf::GetInstance()->GetPrivateCfgFilePath(), m_pCodeManage);
    CTarqRDTSpiBoot& rdt = *writer;
    m_pWriter = std::move(writer);
    ZelTableManager::CODE_MAP codeMap;
    if (m_pCodeManage == nullptr || !m_pCodeManage->GetCodeDataInfo(E_RDT_FLY_CODE, codeMap)) {
        m_codes.Set(bootflow::RESULT_NO_CODE_MAP);
        return false;
    }
    // Has to precede BuildBoot: it hands over the flash configuration from which the drive's own
    // image is built, and reads BOOT_CFG.
    rdt.SetCodeMap(m_pBasicFlash, codeMap);
    if (rdt.BuildBoot(out) == 0) {
        m_codes.Set(bootflow::RESULT_BUILD_FAILED);
        return false;
    }
    rdt.OutputAllOrigBPInfo(LogFolder());
    return WRTest(out);
}

bool CSpiBootFlow::WRTest(const std::vector<TAB_MAP>& maps) {
    CWRBoot wr;
    wr.SetSpiTarget(m_name, m_pCmd, m_pBasicFlash, m_pExtFlash);
    return wr.SpiWriteRead(maps);
}

bool CSpiBootFlow::CheckSpiRead() {
    CWRBoot wr;
    wr.SetSpiTarget(m_name, m_pCmd, m_pBasicFlash, m_pExtFlash);
    // Destructive: the erased MiB ends at 0x100000, so it takes the flash-ID map at 0xE0000 with
    // it, while the images from 0x100000 on are not reached.
    return wr.EraseSpi();
}
