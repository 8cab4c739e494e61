// The consistency check run after the algorithm tables and the G3 UDP image
// are built and before anything reaches the drive: the image, the 2 KB index,
// the placed clusters of the address map and the zone plan must agree. It
// changes nothing and stops at the first rule broken.
#pragma once

#include <string>
#include <vector>

#include "OfficialAlg/udp/UdpImage.h"
#include "platform/wintypes.h"

class CAddrMapManage;
class CZone;
struct BUILD_TABLE_SETTINGS;
struct _STR_DEVICE_INFO;

// Codes of the check, in the order the rules run. The bitmap and CS
// cross-checks (43, 46, 47) run only for tables built with their CS and
// bitmap tables (IS_BUILD_CS_BS).
enum : WORD {
    TC_ERR_ZONE_LAYOUT = 42,
    TC_ERR_TZ_BITMAP = 43,
    TC_ERR_TZ_WEAR = 44,
    TC_ERR_WEAR = 45,
    TC_ERR_BITMAP = 46,
    TC_ERR_CS = 47,
    TC_ERR_COUNTERS = 52,
};

struct TAB_CHECK_INPUT {
    const CZone* pZone = nullptr;
    const CAddrMapManage* pAddrMap = nullptr;
    const _STR_DEVICE_INFO* pSlcInfo = nullptr;  // the LUNs the tables may name
    const BUILD_TABLE_SETTINGS* pSet = nullptr;  // the switches and FASet.ini [ALG] the tables were built with
};

struct TAB_CHECK_RESULT {
    WORD code = 0;    // 0 when every rule holds
    std::string why;  // which rule, with which values
    explicit operator bool() const { return code == 0; }
};

TAB_CHECK_RESULT CheckAlgTables(const UNIVERSAL_DISK_PARAM_T& udp, const std::vector<BYTE>& index,
                                const TAB_CHECK_INPUT& in);
