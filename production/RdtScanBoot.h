// The two boot writers that build their boot tables with the RDT-scan
// boot-table manager instead of the NAND one:
//   - CFlyCodeBoot rebuilds the boot tables of a drive that already carries
//     tables (fly-code and code replacement), on the channel/CE pairs whose
//     boot indexes the drive reports and on the blocks they were found in;
//   - CRDTScanBoot prepares every present channel/CE of a drive that is not
//     low-level formatted for the RDT scan: boot table, RDT area, then the
//     RDT-scan parameter image, put into the fly code's UDP segment with the
//     boot tables' sums corrected.
// Both hand out their managers' first error through their own error holder;
// the managers (and the images they hold, which the patched tables point
// into) live as long as the writer.
//
// One writer serves one port for one run on that port's production thread.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "boot/BootBasic.h"
#include "mirrordata/MirrorDataDef.h"

class CAlgBlkManage;
class CBadBlkInherit;
class CBasicCMD;
class CCodeManage;
class CRDTScanBootManage;
struct _STR_EXTEND_FLASH_INFO;
namespace scan {
class CNorScanEnvir;
class CTarqNorScanEnvir;
class CSimScanEnvir;
}  // namespace scan

// Error indexes of the "Boot" part these writers add.
enum : short {
    RDT_BOOT_ERR_NO_MANAGER = 1,   // a boot-table manager could not be made
    RDT_BOOT_ERR_RDT_CODE = 25,    // no code map of the RDT fly code
    RDT_BOOT_ERR_FLY_CODE = 26,    // unsupported core type or no code map
};

// File of the RDT-scan image a simulated run keeps in FLASH_UDP_PATH.
constexpr char kOriginalRdtUdpFile[] = "\\OriginalRdtUDP.ram";

// The image as the simulated run's snapshot in FLASH_UDP_PATH, replacing an
// earlier one; false when that folder does not exist. A file that cannot be
// written is skipped.
bool SaveOriginalRdtUdp(const BYTE* image);

// Puts the RDT-scan image over the RDT fly code's UDP segment and corrects
// the sums of every first boot-table request (kind 1, piece 0) of the maps:
// the segment's dword XOR into the code XOR of its core, then the table's
// byte-0 XOR. False, changing nothing, when the segment cannot be had, is
// shorter than the image, or a table names a DMA length of 0.
bool PatchUdpIntoTables(CCodeManage& codes, const std::vector<TAB_MAP>& maps, const BYTE* image, std::size_t imageLen);

class CRdtBootWriter : public CBootBasic {
public:
    CRdtBootWriter(const std::string& cfgPath, CCodeManage* codes);
    ~CRdtBootWriter() override;

    std::unique_ptr<CBootTableManagerBasic> CreateTabManager() override;

protected:
    // Stores the objects, the code map of type and the layout; recordOnFail
    // is the error of a code map that cannot be had.
    int InitWith(CAddrManagerBasic* addr, CBaseFlashConf* flash, _STR_DEVICE_INFO* slc, int codeType,
                 short recordOnFail);
    // The extended record and the normal-scan environment the managers
    // work through; false (("Boot", 32) recorded) when either cannot be had.
    bool PrepareEnvir(CBasicCMD* cmd, const std::string& port);
    // A new manager wired for (ch, ce, LUN 0); null when none can be made
    // (("Boot", 1) recorded).
    CRDTScanBootManage* NewManager(BYTE ch, BYTE ce, const std::string& port);
    // The geometry the boot ROM reads a changed-ID drive's rows in; false
    // (("Boot", 29) recorded) when the flash it stands for has none.
    bool ReadChangeIdGeometry();
    // The manager's first error as the writer's.
    void CopyManagerError(const CRDTScanBootManage& m);
    bool CePresent(BYTE ch, BYTE ce) const;

    CCodeManage* m_pCodeManage = nullptr;
    std::unique_ptr<CErrorCode> m_pBootErr;
    _STR_DEVICE_INFO* m_pSlcInfo = nullptr;  // the writer's SLC record, whose qualities the managers set
    std::array<BYTE, boot::EMBED_TAB_LEN> m_noEmbedErr{};
    std::unique_ptr<_STR_EXTEND_FLASH_INFO> m_ext;
    std::unique_ptr<scan::CTarqNorScanEnvir> m_norEnvir;
    DWORD m_changeIdPages = 0;  // 0: not a changed ID
    DWORD m_changeIdPlanes = 0;
};

class CFlyCodeBoot : public CRdtBootWriter {
public:
    CFlyCodeBoot(const std::string& cfgPath, CCodeManage* codes);
    using CBootBasic::Init;

    // 1, or 0 with ("Boot", 26): a core type other than 0 to 3, or no code map.
    int Init(CAddrManagerBasic* addr, CBaseFlashConf* flash, _STR_DEVICE_INFO* slc);
    // The boot tables of every present channel/CE that the boot indexes
    // name, each on the blocks its indexes were found in. A list that names
    // no present channel/CE builds nothing and fails with ("Boot", 28).
    int MakeTableMap(const std::vector<AnalysisLayerDef::_BOOT_PAINT>& paints, CBasicCMD* cmd,
                     std::vector<TAB_MAP>& out, const std::string& port);
    // The NAND writer's reading.
    void ReadBootCfg() override;
};

class CRDTScanBoot : public CRdtBootWriter {
public:
    CRDTScanBoot(const std::string& cfgPath, CCodeManage* codes);
    ~CRDTScanBoot() override;
    using CBootBasic::Init;

    // 1, or 0 with ("Boot", 25) when the RDT fly code has no code map.
    int Init(CAddrManagerBasic* addr, CBaseFlashConf* flash, _STR_DEVICE_INFO* slc);
    // The RDT-scan boot of every present channel/CE, the parameter image of
    // the first into the fly code. No present channel/CE: ("Boot", 28).
    int MakeTableMap(CBasicCMD* cmd, std::vector<TAB_MAP>& out, CBadBlkInherit& inherit, const std::string& port);
    // The blocks of the run's tables and NAND boot, which every manager keeps
    // its blocks clear of (CRDTScanBootManage::SetRunBlocks); null: none.
    void SetRunBlocks(const CAlgBlkManage* tables, const CAlgBlkManage* nandBoot) {
        m_pRunTabBlks = tables;
        m_pRunBootBlks = nandBoot;
    }
    // Tables and code share 512-byte DMA units and the G3 core.
    void ReadBootCfg() override;

    BYTE m_failCh = 0xFF;
    BYTE m_failCe = 0xFF;

    // The image the first manager built (27,256 bytes); null before.
    const BYTE* RdtUdpImage() const;

private:
    std::unique_ptr<scan::CSimScanEnvir> m_simEnvir;
    const CAlgBlkManage* m_pRunTabBlks = nullptr;
    const CAlgBlkManage* m_pRunBootBlks = nullptr;
};
