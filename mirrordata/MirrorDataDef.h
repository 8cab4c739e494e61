// The records that cross the boundary of the mirror-data library (Osmerel):
// the table images its exported members fill, the facade's own records, and
// the request record with which the facade and the analysers ask an I/O
// driver for flash data.
//
// The table images are the byte images the table and UDP builders write
// (OfficialAlg/), under the names the library exports: a drive's stored bytes
// are copied in whole and read through named offsets, never through a
// pointer into them. All multi-byte fields are little-endian; an absent entry
// in a model or address byte is 0xFF.
#pragma once

#include <cstddef>
#include <vector>

#include "OfficialAlg/BindRecord.h"
#include "OfficialAlg/TabFormat.h"
#include "OfficialAlg/udp/UdpImage.h"
#include "platform/wintypes.h"
#include "drivemodel/ChCeModel.h"

// What the Osmerel library exports; everything else stays hidden.
#define OSMEREL_API __attribute__((visibility("default")))

namespace AnalysisLayerDef {

// The G3 user-data parameters (8296 bytes) and the G0 ones (1024 bytes).
using UNIVERSAL_DISK_PARAM_T = ::UNIVERSAL_DISK_PARAM_T;
using T_G0_UDP = ::T_G0_UDP;
// The bad-block bind map as stored in consecutive table clusters (13592 bytes).
using T_BADBLK_BINDMAP_DATA = ::T_BADBLK_BINDMAP_DATA;

// The 2 KB-cluster FTL index as read from flash (Index2K offsets).
struct T_TAB_CLST_2KB_INDEX : UDP_BYTE_IMAGE<Index2K::SIZE> {};
static_assert(sizeof(T_TAB_CLST_2KB_INDEX) == 0x8000);

// Offsets of the index fields the facade reads beyond the builder's layout.
namespace IndexField {
constexpr std::size_t L2P_TAB_ADDR = 8;       // 512 x u32, 0xFFFFFFFF = none
constexpr std::size_t L2P_TAB_ADDR_NUM = 512;
constexpr std::size_t CS_TAB_ADDR = 2056;     // u32 per cluster-status table cluster
constexpr std::size_t WEAR_TAB_ADDR = 2248;   // u32
constexpr std::size_t LG_WR_COUNT = 5280;     // u64
}  // namespace IndexField
static_assert(IndexField::CS_TAB_ADDR == Index2K::CS_INDEX && IndexField::WEAR_TAB_ADDR == Index2K::WEAR_INDEX &&
              IndexField::LG_WR_COUNT == Index2K::SEQUENCE);

// The super index (80 bytes, SuperIndex offsets); dword 1 is its signed counter.
struct T_SUPER_INDEX : UDP_BYTE_IMAGE<SuperIndex::SIZE> {
    int Counter() const { return static_cast<int>(DWord(4)); }
};
static_assert(sizeof(T_SUPER_INDEX) == 80);

// One boot index found in flash (physical numbers).
struct _BOOT_PAINT {
    BYTE byChannel = 0;
    BYTE byCe = 0;
    BYTE byLun = 0;
    DWORD dwBlock = 0;
};

}  // namespace AnalysisLayerDef

namespace MirrorDataMgrDef {

// One zone region: first and last block, counted over all planes of a LUN.
struct _ZONE_REGION {
    WORD wStartBlk = 0;
    WORD wEndBlk = 0;
};
static_assert(sizeof(_ZONE_REGION) == 4);
constexpr std::size_t ZONE_REGION_NUM = 16;

// One bad block: physical channel, CE and LUN, a zero byte, the block
// number counted over all planes.
struct _BLK_ADDR {
    BYTE byChannel = 0;
    BYTE byCe = 0;
    BYTE byLun = 0;
    BYTE byReserved = 0;
    WORD wBlock = 0;
};

// The source of one wear value.
enum E_WEAR_TAB_TYPE : int {
    WEAR_TAB_TZ = 0,          // table-zone wear
    WEAR_TAB_DZ = 1,          // data-zone wear table
    WEAR_TAB_SUPER_BLK = 2,   // super blocks (index)
    WEAR_TAB_SPECIAL = 3,     // special blocks listed at UDP 156/188
    WEAR_TAB_MAP_B = 4,       // special blocks listed at UDP 6008/6040/6072 and 48/80/112
    WEAR_TAB_TAB_BLK = 5,     // the block of the cluster address at UDP 6104
    WEAR_TAB_BIND_MAP = 6,    // the block of the bind map's first copy
};

// The address of one index copy: where it lies, its counter, and how far it
// is below the highest counter asked for.
struct _INDEX_ADDR {
    BYTE byChannel = 0;
    BYTE byCe = 0;
    BYTE byLun = 0;
    DWORD dwRow = 0;
    DWORD dwCounter = 0;
    DWORD dwDistance = 0;
};

// Request types (request kinds) of _RWE_REQUEST::dwType.
enum : DWORD {
    RWE_RAM = 0,         // drive RAM buffer; the row is the RAM address
    RWE_PARAM = 1,       // parameter page
    RWE_RAW_PAGE = 2,    // raw flash page
    RWE_PAGE = 3,        // flash page read whole
    RWE_SPLIT = 4,       // flash page split into data units
    RWE_MULTI = 5,       // multi-plane page split into data units
    RWE_RAW_UNITS = 6,   // page read in raw units
};

// One read, write or erase request to an I/O driver. The caller fills the
// addressing fields and the data buffer (its own, or one the request owns
// through AllocData), and says how many bytes the buffer holds: a driver
// refuses a request whose transfer does not fit. A split read fills the
// user-data and ECC-status buffers, which the request owns from then on.
//
// Copies of a request that owns its data buffer own a copy of the data.
struct _RWE_REQUEST {
    BYTE byChannel = 0;   // physical channel
    BYTE byCe = 0;        // physical chip enable within the channel
    BYTE byLun = 0;       // LUN within the chip enable
    DWORD dwRow = 0;      // row (page) in the LUN; type 0: the drive RAM address
    DWORD dwColumn = 0;   // byte offset in the page; types 3-5: a multiple of the data-unit size
    DWORD dwDataLen = 0;  // bytes to transfer
    BYTE* pDataBuff = nullptr;
    DWORD dwDataBuffSize = 0;       // bytes pDataBuff holds
    std::vector<BYTE> userData;     // spare (user) data of a split read
    std::vector<WORD> eccStatus;    // W status words per data unit, in unit order
    BYTE byOption = 0;    // byte 288 of the command block of types 3-5
    DWORD dwType = 0;     // RWE_*

    _RWE_REQUEST() = default;
    _RWE_REQUEST(const _RWE_REQUEST& other);
    _RWE_REQUEST& operator=(const _RWE_REQUEST& other);
    _RWE_REQUEST(_RWE_REQUEST&&) noexcept = default;
    _RWE_REQUEST& operator=(_RWE_REQUEST&&) noexcept = default;

    // A zeroed data buffer of size bytes owned by the request; pDataBuff and
    // dwDataBuffSize point at it.
    BYTE* AllocData(DWORD size);
    bool OwnsData() const { return pDataBuff != nullptr && pDataBuff == m_ownedData.data(); }
    // Bytes of user data and of ECC-status words returned.
    DWORD UserDataLen() const { return static_cast<DWORD>(userData.size()); }
    DWORD EccStatusLen() const { return static_cast<DWORD>(eccStatus.size() * sizeof(WORD)); }
    // See ReleaseRweRequest.
    void Release();

  private:
    std::vector<BYTE> m_ownedData;
};

// Frees what the request owns (data, user data, ECC status) and nulls the
// data pointer.
void ReleaseRweRequest(_RWE_REQUEST& req);

// The two top bits of an ECC-status word.
enum class EccOutcome : BYTE { Clean = 0, AllZero = 1, AllOne = 2, Uncorrectable = 3 };
inline EccOutcome EccOutcomeOf(WORD status) { return static_cast<EccOutcome>(status >> 14); }

}  // namespace MirrorDataMgrDef

namespace osmerel {

// The boot table's read settings as the driver environment keeps them:
// three dwords, the second byte the ECC-mode code, the word after it the
// unit size in bytes, the low word of the second dword a further setting;
// the first byte and the third dword are carried unread.
struct READ_SETTING {
    BYTE byFlag = 0xFF;
    BYTE byEccCode = 0xFF;
    WORD wUnitSize = 0xFFFF;
    DWORD dwSetting = 0xFFFFFFFF;
    DWORD dwReserved = 0xFFFFFFFF;
};
static_assert(sizeof(READ_SETTING) == 12);

// Blocks the facade pushes into a driver.
constexpr std::size_t FDL_PARAM_SIZE = 852;
constexpr std::size_t LDPC_MATRIX_SIZE = 5208;
static_assert(FDL_PARAM_SIZE == UdpG3::FDL_BLOCK_SIZE && LDPC_MATRIX_SIZE == UdpG3::LDPC_MATRIX_SIZE);

}  // namespace osmerel
