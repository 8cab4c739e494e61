// The RDT-scan firmware's parameter image: what the host would otherwise send
// as scan-environment sections travels with the firmware as one block of
// 27,256 bytes, built here from the settings, the flash configuration, the
// device's channel/CE model and, for low-level formatting, the table-map
// blocks of the boot. Multi-byte fields are little-endian. Bytes a build does
// not own keep what the caller handed in, so callers hand in a cleared buffer.
//
// Built on the production thread of one port; the object keeps no state
// between builds.
#pragma once

#include <cstddef>
#include <vector>

#include "deviceio/TarqRdtForm.h"
#include "platform/wintypes.h"

class CBaseFlashConf;
class TAB_MAP;
struct _STR_DEVICE_INFO;

namespace scan {

namespace RdtUdp {
constexpr std::size_t SIZE = TarqRdtForm::ScanUdp::SIZE;
constexpr std::size_t LUN_TABLE_SIZE = 2048;  // 512 32-bit values, channel * 64 + CE * 4 + LUN
constexpr std::size_t TAB_MAP_BLOCK_SIZE = 32;

// Section offsets from the start of the image.
constexpr std::size_t ZERO = 0;
constexpr std::size_t HEADER = 8192;
constexpr std::size_t CE_MAP = 8264;
constexpr std::size_t RDT_OP = TarqRdtForm::ScanUdp::RDT_OP;
constexpr std::size_t REG_CFG = TarqRdtForm::ScanUdp::REG_CFG;
constexpr std::size_t FLASH_OP = 8508;
constexpr std::size_t GEOMETRY = 8516;
constexpr std::size_t ROW_MASKS = 8556;
constexpr std::size_t PROG_CQ = 8564;
constexpr std::size_t ERASE_CQ = 9196;
constexpr std::size_t READ_CQ = 9204;
constexpr std::size_t READ_STATUS_CQ = 9212;
constexpr std::size_t TWO_PLANE_DATAOUT = 9214;
constexpr std::size_t FEATURE_SET = 9217;
constexpr std::size_t MODE_SWITCH = 9226;
constexpr std::size_t PER_LUN = 9234;
constexpr std::size_t WORDLINE_MAP = 10264;
constexpr std::size_t SCAN_CIRCLES = 26652;
constexpr std::size_t KIND_TAG = TarqRdtForm::ScanUdp::KIND_TAG;
constexpr std::size_t TAB_MAP_BLOCKS = 26664;
constexpr std::size_t ALG_PARAM = 27176;
constexpr std::size_t FLASH_EX_PARAM = 27216;

// Header fields.
constexpr std::size_t HDR_IS_RDT_TEST = 0;
constexpr std::size_t HDR_LLF_BUILT = 1;  // 0x1F once the low-level-format sections are in
constexpr std::size_t HDR_VERSION = 4;    // 32 bytes, NUL-terminated
constexpr std::size_t HDR_VERSION_LEN = 32;
constexpr std::size_t HDR_MAGIC = 68;     // 60000
constexpr BYTE LLF_BUILT = 0x1F;
constexpr DWORD KIND_TAG_RDT = TarqRdtForm::ScanUdp::KIND_TAG_RDT;
}  // namespace RdtUdp

class CRDTScanUdpManage {
  public:
    CRDTScanUdpManage() = default;
    virtual ~CRDTScanUdpManage() = default;
    CRDTScanUdpManage(const CRDTScanUdpManage&) = delete;
    CRDTScanUdpManage& operator=(const CRDTScanUdpManage&) = delete;

    void SetFlashConf(CBaseFlashConf* conf) { m_pFlashConf = conf; }

    // 1 when every section was built, 0 at the first that could not be (no
    // flash configuration or extended record, a zero divisor in the
    // geometry, no MCU ECC entry for the RDT BCH mode, a kind-0 table-map
    // entry outside channels/CEs 0 to 3 or without its block); the image is
    // then partly written. devInfo and tabMaps may be null.
    int BuildRdtScanUdp(BYTE (&image)[RdtUdp::SIZE], const _STR_DEVICE_INFO* devInfo,
                        const BYTE (&lunTable)[RdtUdp::LUN_TABLE_SIZE], const std::vector<TAB_MAP>* tabMaps);

  private:
    CBaseFlashConf* m_pFlashConf = nullptr;
};

}  // namespace scan
