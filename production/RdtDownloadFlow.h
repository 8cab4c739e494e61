// The RDT download of a NAND-boot drive: the port's disk record corrected,
// the drive's flash configuration and die-level records built, the drive
// brought into the scan firmware for the pre-scan and the read/write and
// adjust checks, the records' SLC block numbers and wear counts filled and
// stored on the drive, the RDT-scan boot built (with IS_LLF also the NAND
// boot, the algorithm tables and the fly code; with IS_DOWNLOAD_SPI the SPI
// boot), every table written, and the result reported and packed.
//
// Runs on the port's production thread; every working object lives on the
// run's stack and is released before the closing sequence.
#pragma once

#include "platform/wintypes.h"

class C4KAlgMirrorDataMgr;
class CCodeManage;
class CMultiProduction;
class CTarqAdvanceDataManager;
struct _STR_DEVICE_INFO;
namespace scan {
class ITableEnvir;
}

// The advance device information stored on the drive restored into source,
// then each enabled die's characterisation block copied into the same die
// of both destinations. mirror may be null (the restore searches). 0 when
// the restore fails (nothing copied).
int LoadAdvanceDevInfo(scan::ITableEnvir* envir, _STR_DEVICE_INFO* firstDest, C4KAlgMirrorDataMgr* mirror,
                       CTarqAdvanceDataManager* adv, CCodeManage* code, _STR_DEVICE_INFO* secondDest,
                       _STR_DEVICE_INFO* source);

// A table block whose erase failed before the tables were written: bad in the
// SLC and in the normal record, page by page too where a record keeps pages.
// The next plan reads the SLC record, and the ECC sort-out puts a level of the
// normal record back into the SLC record when the capacity needs it, so a
// block left good in either would come back.
void MarkEraseFailedTabBlk(_STR_DEVICE_INFO* slc, _STR_DEVICE_INFO* normal, BYTE ch, BYTE ce, BYTE lun, DWORD blk);

class CRdtDownloadFlowRun {
public:
    explicit CRdtDownloadFlowRun(CMultiProduction* mp) : m_mp(mp) {}
    ~CRdtDownloadFlowRun() = default;
    CRdtDownloadFlowRun(const CRdtDownloadFlowRun&) = delete;
    CRdtDownloadFlowRun& operator=(const CRdtDownloadFlowRun&) = delete;

    // True exactly when no error was recorded.
    e_Bool Run();

private:
    CMultiProduction* m_mp;
};
