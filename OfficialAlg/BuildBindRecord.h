// Fills the bind record for the drive being produced: the good blocks of
// broken plane groups (orphans), per LUN and plane, are bound across the
// planes into virtual plane groups; then the header, the address mask, the
// LDPC matrix of the data-cluster ECC mode and both hashes are written.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "OfficialAlg/BindRecord.h"

class CAlgBlkManage;
class CBaseFlashConf;
class CMcuConf;
struct _STR_DEVICE_INFO;
struct _STR_EXTEND_FLASH_INFO;

// Orphans of one LUN by plane; a plane appears once it has one.
using ORPHAN_LISTS = std::map<BYTE, std::vector<WORD>>;
ORPHAN_LISTS CollectOrphans(const _STR_DEVICE_INFO* pSlcInfo, const CAlgBlkManage* pBlkMap, BYTE planes, DWORD nb,
                            BYTE ch, BYTE ce, BYTE lun);

// The folder the matrix files are read from: \ssd\conf\mcu\ of the tool.
std::string GetMatrixFolder();
// Copies the matrix file "mtx_<m>.dat" of folder into dest, as far as the
// file goes (at most len bytes), when the MCU's ECC-mode entry for eccMode
// marks an LDPC mode; m is the entry's matrix number. True when bytes were
// copied; dest is untouched when there is no matrix or no file.
bool ReadMatrixFile(const CMcuConf& mcu, WORD eccMode, const std::string& folder, BYTE* dest, std::size_t len);

// Never fails: a missing matrix file leaves the matrix area 0xFF, LUNs
// without an orphan on every plane get no virtual groups. planeAlign: 1 on
// entry keeps plane alignment; otherwise it takes the flash's setting.
void BuildBindRecord(const CMcuConf& mcu, const _STR_EXTEND_FLASH_INFO& ext, STR_BIND_RECORD& rec,
                     CBaseFlashConf* pFlash, const _STR_DEVICE_INFO* pSlcInfo, const CAlgBlkManage* pBlkMap,
                     DWORD& planeAlign, const std::string& matrixFolder);
