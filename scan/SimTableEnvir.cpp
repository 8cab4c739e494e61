/*
 * Turns a table request into a simulator record. Both builders first encode the request into a
 * flat byte head, let AddressOf read the part they share from it, add their own fields and hand
 * the record to SimCmdRecord::Store. The table variant also needs the geometry of the flash
 * configuration that Init stored, so Init has to run before it. A builder that gives 0 has written
 * nothing to the output.
 */
#include "scan/SimTableEnvir.h"

#include <cstring>

#include "common/LogManage.h"
#include "deviceio/CdbFields.h"
#include "deviceio/SimCmdRecord.h"
#include "flashconf/BaseFlashConf.h"

namespace scan {

using CdbFields::GetLe16;
using CdbFields::GetLe32;
using CdbFields::PutLe16;
using CdbFields::PutLe32;

namespace {

// Record offsets beyond what SimCmdRecord::Record names for the sector form:
// the sector count and unit are 16 bits each, the extra word 32 bits.
constexpr std::size_t kSimSectorCount = 44;
constexpr std::size_t kSimUnit = 46;
constexpr std::size_t kSimExtra = 48;

SimCmdRecord::Record AddressOf(const BYTE* head) {
    SimCmdRecord::Record rec;
    rec.channel = head[TabReq::CHANNEL];
    rec.ce = head[TabReq::CE];
    rec.addressByte = head[TabReq::LUN];
    rec.block = GetLe32(head + TabReq::BLOCK);
    rec.dataArgument = GetLe16(head + TabReq::USER_LEN);
    return rec;
}

}  // namespace

int CSimEnvir::Init(CBasicCMD*, _STR_DEVICE_INFO*, _STR_DEVICE_INFO*, CBaseFlashConf* flashConf,
                    const _STR_EXTEND_FLASH_INFO*) {
    m_pSimFlashConf = flashConf;
    return 1;
}

int CSimEnvir::BuildSimCmd(_STR_TAB_REQ* req, BYTE* out) {
    if (req == nullptr || out == nullptr) return 0;
    BYTE head[TAB_ADDR_INFO_HEAD_LEN];
    EncodeTabAddrHead(*req, head);
    SimCmdRecord::Record rec = AddressOf(head);
    rec.pageAddress = GetLe32(head + TabReq::ROW);
    // The flag is 1 only when a configuration is present and denies being neither ED3 nor OBP;
    // without a configuration it is 0.
    rec.modeFlag = (m_pSimFlashConf != nullptr && !m_pSimFlashConf->IsNotED3OrOBP()) ? 1 : 0;
    SimCmdRecord::Store(rec, out);
    return 1;
}

CSimTableEnvir::CSimTableEnvir() : CBaseEnvir("") {}

int CSimTableEnvir::Init(CBasicCMD*, _STR_DEVICE_INFO*, _STR_DEVICE_INFO*, CBaseFlashConf* flashConf,
                         const _STR_EXTEND_FLASH_INFO* ext) {
    m_pSimFlashConf = flashConf;
    // BuildSimCmd below reads this pointer and refuses to build while it is null; the inherited
    // m_pSimFlashConf is set to the same object.
    m_pFlashConf = flashConf;
    m_pExtInfo = ext;
    return 1;
}

int CSimTableEnvir::BuildSimCmd(_STR_TAB_REQ* req, BYTE* out) {
    if (req == nullptr || out == nullptr || m_pFlashConf == nullptr) return 0;
    BYTE head[TAB_ADDR_INFO_HEAD_LEN];
    EncodeTabAddrHead(*req, head);
    const _STR_FLASH_PARAM& fp = m_pFlashConf->m_tFlashParam;
    const DWORD luns = fp.byLunOfChip;
    const bool sectors = GetLe32(head + TabReq::UNIT_FLAG) != 0;
    const WORD unit = GetLe16(head + TabReq::UNIT_LEN);
    // Both values are divisors further down. A zero unit matters only in the sector form, so a
    // request without the unit flag passes with it.
    if (luns == 0 || (sectors && unit == 0)) {
        LogZero(luns == 0 ? "LUN_OF_CHIP 0: no simulator record" : "cluster unit length 0: no simulator record");
        return 0;
    }
    const DWORD r = fp.wRealPageOfBlock;
    const DWORD q = LunRowSpan(LunBlocks());
    SimCmdRecord::Record rec = AddressOf(head);
    // Wraps the LUN into one chip: with 4 LUNs a chip, LUN 5 becomes 1.
    const DWORD lun = head[TabReq::LUN] % luns;
    rec.addressByte = static_cast<BYTE>(lun);
    rec.plane = head[TabReq::PLANE];
    rec.page = GetLe32(head + TabReq::PAGE);
    // Linear page number, with q counting the blocks a LUN spans. For r 256, q 1024, LUN 1, block
    // 2 and page 3: 512 + 3 + 262144 = 262659.
    rec.pageAddress = rec.block * r + rec.page + lun * r * q;
    rec.modeFlag = SlcFlag();
    rec.planeCount = m_pFlashConf->GetPlaneNum(0);
    rec.pagesPerBlock = r;
    rec.raw = sectors ? 0 : 1;
    SimCmdRecord::Store(rec, out);
    if (sectors) {
        // Written after Store, so these values replace whatever it put at the same offsets. The
        // division drops a remainder: 4096 bytes in units of 512 give 8.
        PutLe16(out + kSimSectorCount, static_cast<WORD>(GetLe32(head + TabReq::DATA_LEN) / unit));
        PutLe16(out + kSimUnit, unit);
        PutLe32(out + kSimExtra, GetLe32(head + TabReq::EXTRA));
    }
    return 1;
}

}  // namespace scan
