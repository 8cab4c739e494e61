// The two controllers that run a boot writer end to end for the production
// flows: CBootFlowCtrl for the boot test (the writer that fits the drive's
// boot device: NAND, SPI, or the RDT SPI writer when the RDT-on-SPI settings
// are on), CSpiBootFlow for the SPI downloads of the normal and RDT flows and
// the SPI check. Each builds the tables, writes the boot points it started
// from to the log folder where it has any, and hands the tables to the
// write/read boot test.
//
// Why a step failed is kept as two 16-bit result codes (the first set only
// while it is 0, the last always): 2 no boot writer, 3 no segment map for the
// code type, 4 the writer's BuildBoot failed, 5 the write/read test failed.
// With the part name "BootFlow" they are the error-table entries 8702 to
// 8705.
//
// Both live on one flow run's stack on the port's thread and own the writer
// they made (and the boot test its code manager), which must outlive every
// use of the tables it built. The other pointers are borrowed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "boot/AddrManagerBasic.h"
#include "boot/BootBasic.h"
#include "codemanage/CodeManage.h"
#include "common/ErrorCode.h"

class CBasicCMD;
class CBaseFlashConf;
class CFDL;
struct _STR_DEVICE_INFO;
struct _STR_EXTEND_FLASH_INFO;

std::string GetBootFlowPartName();

namespace bootflow {
enum : WORD {
    RESULT_NO_WRITER = 2,
    RESULT_NO_CODE_MAP = 3,
    RESULT_BUILD_FAILED = 4,
    RESULT_TEST_FAILED = 5,
};
// The boot device types of BOOT_CFG CS_BT_DEV_TYPE.
constexpr DWORD DEV_SPI = 1;
constexpr DWORD DEV_NAND = 2;

class CResultCodes {
  public:
    void Set(WORD code) {
        if (m_first == 0) m_first = code;
        m_last = code;
    }
    WORD First() const { return m_first; }
    WORD Last() const { return m_last; }

  private:
    WORD m_first = 0;
    WORD m_last = 0;
};
}  // namespace bootflow

class CBootFlowCtrl {
  public:
    CBootFlowCtrl();
    virtual ~CBootFlowCtrl();
    CBootFlowCtrl(const CBootFlowCtrl&) = delete;
    CBootFlowCtrl& operator=(const CBootFlowCtrl&) = delete;

    // The boot device type: 1 when the RDT-on-SPI setting is on, else
    // CS_BT_DEV_TYPE of the private configuration.
    void Init(_STR_DEVICE_INFO* pDevInfo, _STR_DEVICE_INFO* pSlcDevInfo, const std::string& name,
              CBaseFlashConf* pBasicFlash, const _STR_EXTEND_FLASH_INFO* pExtFlash, CBasicCMD* pCmd);
    // Builds the boot with the writer of the device type and runs the
    // write/read test on it; fdl is the port's descriptor holder for the
    // test's table environment. False with the reason in the result codes.
    bool DoBootTest(std::vector<TAB_MAP>& out, CFDL** fdl);
    std::unique_ptr<CBootBasic> CreateBoot();
    bool InitBoot(CBootBasic& writer, std::vector<TAB_MAP>& out);
    bool WRTest(CFDL** fdl, const std::vector<TAB_MAP>& maps);

    WORD GetFirstResultCode() const { return m_codes.First(); }
    WORD GetLastResultCode() const { return m_codes.Last(); }
    DWORD BootDevType() const { return m_bootDevType; }
    CBootBasic* Writer() const { return m_pWriter.get(); }
    CCodeManage& CodeManage() { return m_codeManage; }

  private:
    CBasicCMD* m_pCmd = nullptr;
    _STR_DEVICE_INFO* m_pDevInfo = nullptr;
    _STR_DEVICE_INFO* m_pSlcDevInfo = nullptr;
    const _STR_EXTEND_FLASH_INFO* m_pExtFlash = nullptr;
    CBaseFlashConf* m_pBasicFlash = nullptr;
    CCodeManage m_codeManage;
    // What the writer's managers keep pointers to: they live as long as it.
    std::unique_ptr<CAddrManagerBasic> m_pAddrManage;
    std::unique_ptr<CErrorCode> m_pWriterErr;
    std::unique_ptr<CBootBasic> m_pWriter;
    std::string m_name;
    DWORD m_bootDevType = 0;
    bootflow::CResultCodes m_codes;
};

class CSpiBootFlow {
  public:
    CSpiBootFlow();
    virtual ~CSpiBootFlow();
    CSpiBootFlow(const CSpiBootFlow&) = delete;
    CSpiBootFlow& operator=(const CSpiBootFlow&) = delete;

    void Init(CBasicCMD* pCmd, const _STR_EXTEND_FLASH_INFO* pExtFlash, const std::string& name,
              CBaseFlashConf* pBasicFlash, CCodeManage* pCodeManage);
    // The normal SPI boot (code type 24) built, written and read back.
    bool DownloadSpiBoot(std::vector<TAB_MAP>& out);
    // The RDT SPI boot (code type 14, with the flash-ID map, images and OBB
    // pages) built, written and read back.
    bool DownloadRdtSpiBoot(std::vector<TAB_MAP>& out);
    // Erases the first MiB of the SPI flash; false at the first failing sector.
    bool CheckSpiRead();
    bool WRTest(const std::vector<TAB_MAP>& maps);

    WORD GetFirstResultCode() const { return m_codes.First(); }
    WORD GetLastResultCode() const { return m_codes.Last(); }
    CBootBasic* Writer() const { return m_pWriter.get(); }

  private:
    CBasicCMD* m_pCmd = nullptr;
    const _STR_EXTEND_FLASH_INFO* m_pExtFlash = nullptr;
    CBaseFlashConf* m_pBasicFlash = nullptr;
    CCodeManage* m_pCodeManage = nullptr;
    std::unique_ptr<CBootBasic> m_pWriter;
    std::string m_name;
    bootflow::CResultCodes m_codes;
};
