// How many sectors of a page one table or data cluster layout can use on
// every plane of every enabled LUN, with the bad-column layout behind each
// figure. The table-building driver builds one map for table clusters
// (programmed in SLC mode) and one for data clusters.
#pragma once

#include "OfficialAlg/BlkHelper.h"

class CMcuConf;
class CSettingConf;

enum class SOP_KIND { Table, Data };

// The cluster's user-data length setting of the kind.
BYTE GetClstUserDataLen(SOP_KIND kind, const CSettingConf& settings);

// Fills map and cols, indexed by physical channel, CE, LUN and plane (0xFF
// and an empty analysis where a LUN is not enabled). False when the cluster
// has no DMA length or ECC mode entry, or a plane's analysis fails or leaves
// fewer DMA units than a page holds; the reason goes to *reason.
bool BuildSectorOfPageMap(SOP_KIND kind, const CMcuConf& mcu, const _STR_EXTEND_FLASH_INFO& ext,
                          CBaseFlashConf* pFlash, const _STR_DEVICE_INFO* pSlcInfo, BYTE userDataLen,
                          SECTOR_OF_PAGE_MAP& map, SOP_BADCOL_MAP& cols, std::string* reason = nullptr);
