// The QC test of a finished drive: its IDENTIFY page and SMART data are read
// and compared with the expected values of the QC configuration
// (\UI_3\QCConfig\CommonConfig.ini). Nothing is written to the drive. Three
// checks run in a fixed order (basis texts and numbers, SMART slots when
// enabled, CID feature bits); the first difference ends the test with the
// index that names the item.
#pragma once

#include <string>

#include "platform/wintypes.h"

class CLogManage;
class CMultiProduction;
class CSSDErrorCode;
struct _STR_FLOW_STATUS;
struct _STR_QC_COMMON_CFG;

// Error indexes of the test.
enum : short {
    QC_ERR_OPEN = 68,
    QC_ERR_SMART_READ = 128,
    QC_ERR_IDENTIFY_READ = 138,
};

// The page values the checks compare, as texts.
std::string QcModelText(const BYTE* page);     // words 27-46, blanks at the end removed
std::string QcVendorText(const BYTE* page);    // words 129-144, blanks at the end removed
std::string QcSerialText(const BYTE* page);    // words 10-19
std::string QcCapacityText(const BYTE* page);  // GiB of words 100-103, "%.2f" in the C locale
std::string QcMakeTimeText(const BYTE* page);  // bytes 304-307 as "%02x%02x/%02x/%02x"
std::string QcFwVersionText(const BYTE* page); // words 23-26, blanks kept
std::string QcFlashCeText(const BYTE* page);   // byte 303: high nibble x low nibble

// The index of the first enabled item whose page value differs; 0 when all
// are equal. The page is 512 bytes.
short QcBasisMismatch(const BYTE* page, const _STR_QC_COMMON_CFG& cfg);
short QcSmartMismatch(const BYTE* smartPage);
short QcCidMismatch(const BYTE* page, const _STR_QC_COMMON_CFG& cfg);

// The checks on the run's drive (its disk record's command object): they
// open and read as the test needs, record the index of a difference or a
// failed open or read in err and give false.
bool QcBasisParamCheck(CMultiProduction* mp, CSSDErrorCode* err, const _STR_QC_COMMON_CFG& cfg);
bool QcSmartInfoCheck(CMultiProduction* mp, CSSDErrorCode* err);
bool QcCidInfoCheck(CMultiProduction* mp, CSSDErrorCode* err, const _STR_QC_COMMON_CFG& cfg);

// The test's steps inside the flow's frame: the configuration, the three
// checks and their step messages. The caller sends the result.
void RunQcChecks(CMultiProduction* mp, _STR_FLOW_STATUS* st, CSSDErrorCode* err, CLogManage* log);
