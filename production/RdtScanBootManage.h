// The boot-table manager of the RDT-scan download and of the fly-code
// rebuild. For the RDT scan it divides the blocks that carry boot points of
// one channel/CE into four lists (boot, RDT-information, data and wear
// blocks), builds the boot table on the boot blocks only, then erases and
// fills the RDT area on the others and hands the scan firmware its
// information record (request 0x56). The lists are kept in files so that a
// later run can take the same blocks again, and copies of what was written
// stay in the port's RDT_INFO log folder, which a later run's bad-block
// inheritance reads. For the fly code it only narrows the boot-point search
// to the blocks where the drive's boot indexes were found.
//
// One manager serves one channel/CE for one run on the port's production
// thread.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "boot/BootTableManager/BootTableManagerTarq.h"
#include "deviceio/TarqRdtForm.h"
#include "mirrordata/MirrorDataDef.h"
#include "production/RdtInfoArea.h"
#include "scan/RdtScanUdpManage.h"

class CAlgBlkManage;
class CBadBlkInherit;
class CBasicCMD;
class CStepErrorSince;
namespace scan {
class CNorScanEnvir;
}

// Error indexes of the "Boot" part the RDT-scan boot adds.
enum : short {
    RDT_BOOT_ERR_NO_LUN = 6,         // no LUN record, or fewer boot copies than the table count
    RDT_BOOT_ERR_ERASE_TEST = 7,     // a block's erased test could not run
    RDT_BOOT_ERR_INFO_BLOCKS = 8,    // too few RDT-information blocks or pages
    RDT_BOOT_ERR_DATA_BLOCKS = 10,   // too few data blocks or pages
    RDT_BOOT_ERR_WEAR_BLOCKS = 11,   // too few wear blocks or pages
    RDT_BOOT_ERR_BOOT_TABLE = 12,    // the boot table could not be built
    RDT_BOOT_ERR_FLASH_OP = 13,      // the flash-operation environment was refused
    RDT_BOOT_ERR_ERASE = 14,
    RDT_BOOT_ERR_DATA_WRITE = 17,    // an original-bad-block or bin page
    RDT_BOOT_ERR_LOG_WRITE = 19,     // a wear or log page
    RDT_BOOT_ERR_SEND_INFO = 21,     // the firmware did not take the record
    RDT_BOOT_ERR_UDP = 22,           // the RDT-scan UDP image
    RDT_BOOT_ERR_NO_ENVIR = 32,      // no scan environment could be set up
};

class CRDTScanBootManage : public CBootTableManagerTarq {
public:
    CRDTScanBootManage() = default;
    ~CRDTScanBootManage() override = default;

    // The port's RDT_INFO log folder below the tool's \UI_3\log.
    void SetRdtInfoDir(const std::string& portName);
    const std::string& RdtInfoDir() const { return m_rdtInfoDir; }

    // The RDT-scan boot of the wired channel/CE: block lists, boot table on
    // the boot blocks, then (unless the scan type is 5) the RDT area.
    int MakeRdtBootTable(CBadBlkInherit& inherit, CBasicCMD* cmd, scan::CNorScanEnvir* envir, TAB_MAP& out);
    // The blocks a low-level format has laid its tables and its NAND boot on
    // (either may be null). The table writer erases and writes them after
    // this boot: the boot keeps off the tables' plane groups, the RDT area
    // off both. The NAND boot's blocks stay open to the boot, whose pages
    // take the place of the NAND boot's there.
    void SetRunBlocks(const CAlgBlkManage* tables, const CAlgBlkManage* nandBoot);
    // The fly-code rebuild: only the blocks of the found boot indexes of
    // this channel/CE/LUN may take boot points.
    int SetQualityByBootPaints(const std::vector<AnalysisLayerDef::_BOOT_PAINT>& paints);
    // The fly-code rebuild of the wired channel/CE: the quality limit of the
    // boot indexes, then the boot table ("Boot", 12 behind the reason when
    // it cannot be built).
    int MakeFlyCodeBootTable(const std::vector<AnalysisLayerDef::_BOOT_PAINT>& paints, TAB_MAP& out);

    // The 27,256-byte image from the 2048-byte SLC block-number table and
    // the table maps (may be null); saved as RDT_UDP.bin. The build's result.
    int BuildRdtUdp(const BYTE* input, const std::vector<TAB_MAP>* tabMaps);
    const BYTE* RdtUdpImage() const { return m_rdtUdpImage.data(); }

    // Steps, public for the writers and tests.
    int SetQualityByBlkList(const rdtboot::BlockList& list);
    bool IsSamePlaneGroup(const rdtboot::BlockList& list, DWORD block);
    int ReadPrevRdtInfo(scan::CNorScanEnvir* envir, CBasicCMD* cmd);
    bool PrevRdtInfoValid() const { return m_prevRdtInfoValid != 0; }
    const BYTE* PrevRdtInfo() const { return m_prevRdtInfo.data(); }
    std::string CeDir() const;

    struct Lists {
        rdtboot::BlockList S, R, D, W;
    };
    int ChooseRdtBlocks(Lists& l, const std::vector<BlockGroup>& groups, scan::CNorScanEnvir* envir, CBasicCMD* cmd,
                        const rdtboot::AreaPages& pages, bool bootOnly);
    bool LoadRdtBlkFiles(const std::string& folder, Lists& l);
    bool SaveRdtBlkFiles(const Lists& l);

    // The RDT area of a channel/CE whose boot table was built.
    int WriteRdtInfoArea(CBadBlkInherit& inherit, scan::CNorScanEnvir* envir, const std::vector<BlockGroup>& groups,
                         CBasicCMD* cmd, const Lists& l);
    // The record last sent.
    const std::array<BYTE, TarqRdtForm::Info::SIZE>& RdtInfo() const { return m_rdtInfo; }

protected:
    // The scan type; a seam for the kind (6) the settings never give.
    virtual BYTE ScanType() const;

private:
    bool ChangeIdFlash() const;
    BYTE Planes() const;
    bool PlaneGroupIn(const CAlgBlkManage* blocks, DWORD block) const;
    void RecordCmdError(const CStepErrorSince& since, short fallback);
    void RecordEnvirError(scan::CNorScanEnvir* envir);
    int EraseBlock(scan::CNorScanEnvir* envir, CBasicCMD* cmd, DWORD block);
    int WriteVerifyPage(scan::CNorScanEnvir* envir, CBasicCMD* cmd, const BYTE* data, DWORD len, DWORD row);
    int WritePages(scan::CNorScanEnvir* envir, CBasicCMD* cmd, const std::vector<BYTE>& record,
                   const rdtboot::BlockList& blocks, std::vector<DWORD>& used, std::vector<DWORD>& rows,
                   short noPage, short writeFail, bool cmdErrFirst);
    bool CountPlaneUnits(std::vector<DWORD>& units);
    bool PickRdtInfoPages(const std::vector<BlockGroup>& groups, const rdtboot::BlockList& R,
                          std::vector<DWORD>& rows);
    int SendRdtInfo(scan::CNorScanEnvir* envir, CBasicCMD* cmd, DWORD row);

    std::array<BYTE, scan::RdtUdp::SIZE> m_rdtUdpImage{};
    std::array<BYTE, TarqRdtForm::Info::SIZE> m_prevRdtInfo{};
    int m_prevRdtInfoValid = 0;
    std::string m_rdtInfoDir;
    std::array<BYTE, TarqRdtForm::Info::SIZE> m_rdtInfo{};
    const CAlgBlkManage* m_pRunTabBlks = nullptr;
    const CAlgBlkManage* m_pRunBootBlks = nullptr;
};
