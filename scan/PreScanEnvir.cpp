/*
 * Serves two environments: one that builds pre-scan blocks for the controller and one that writes
 * records for a simulator. The controller side takes its transfer parameters through
 * SetPreScanParam, which edits three sections and sends the pre-scan set; each block built
 * afterwards sends that set again. The simulated side keeps its flash-operation bytes in memory
 * and sends no sections. Both need InitEnvir first, because without a flash configuration the
 * builders produce nothing. Requests are read at the same ScanReq offsets on both sides.
 */
#include "scan/PreScanEnvir.h"

#include <algorithm>
#include <cstring>

#include "common/SettingConf.h"
#include "deviceio/CdbFields.h"
#include "deviceio/SimCmdRecord.h"
#include "deviceio/TarqScrambler.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "drivemodel/DeviceInfo.h"

namespace scan {

using CdbFields::GetLe16;
using CdbFields::GetLe32;
using CdbFields::PutLe16;
using CdbFields::PutLe32;

CTarqPreScanEnvir::CTarqPreScanEnvir(CBasicCMD* cmd, const std::string& name) : CBaseEnvir(name) {
    m_pCmd = cmd;
    AppendToLogFolder("\\PreScanEnvir");
}

int CTarqPreScanEnvir::InitEnvir(CBaseFlashConf* flashConf, const _STR_EXTEND_FLASH_INFO* ext,
                                 _STR_DEVICE_INFO* first, _STR_DEVICE_INFO* second) {
    SetPointers(nullptr, first, second, flashConf, ext);
    return RunInits(T_MODE_SWITCH);
}

void CTarqPreScanEnvir::SendPreScanSections() {
    // Walks the section numbers, so the order of the enumeration decides what is sent and when. A
    // section added between these two would be sent as well. The extended parameters lie outside
    // the range and follow separately.
    for (int s = T_RDT_REG_CFG; s <= T_MODE_SWITCH; ++s) SendSection(s, 0);
    SendSection(T_RDT_FLASH_EX_PARAM, 0);
}

int CTarqPreScanEnvir::SetPreScanParam(_STR_PRESCAN_ENVIR_PARAM* param) {
    if (param == nullptr) return 0;
    // Repeating the same parameters costs no transfer. The flag is needed because before the first
    // call m_tParam holds no request to compare with.
    if (m_bParamSet && param->raw == m_tParam.raw) return 1;
    m_tParam = *param;
    m_bParamSet = true;
    const DWORD len = GetLe32(param->raw.data() + PreScanParam::DATA_LEN);
    BYTE* f = Section(T_RDT_FLASH_PARAM);
    // Bytes rounded up to 512-byte sectors: 4096 gives 8 and 4097 gives 9.
    f[23] = static_cast<BYTE>((len + 511) >> 9);
    if (m_pFlashConf != nullptr) f[22] = m_pFlashConf->m_tFlashParam.bySectorOfPage;
    BYTE* reg = Section(T_RDT_REG_CFG);
    PutLe32(reg + 92, len);
    PutLe32(reg + 96, 0);
    BYTE* op = Section(T_RDT_FLASH_OP);
    // Takes bits 8 to 15 of the value, so 0x1234 puts 0x12 into both bytes.
    const BYTE v = static_cast<BYTE>(GetLe32(param->raw.data() + PreScanParam::OP_VALUE) >> 8);
    op[3] = op[4] = v;
    // Multi-plane, interleave and multi-channel operation are all off for the pre-scan.
    op[0] = op[1] = op[2] = 0;
    SendPreScanSections();
    return 1;
}

// With no result to return, a refused request shows only in that out stays untouched, so the
// caller must not assume a fresh block.
void CTarqPreScanEnvir::BuildScanCmd(_STR_PRESCAN_REQ* req, BYTE* out) {
    if (out == nullptr || req == nullptr || m_pFlashConf == nullptr) return;
    m_tLastReq = *req;
    const BYTE* q = req->raw.data();
    const WORD r = m_pFlashConf->m_tFlashParam.wRealPageOfBlock;
    const BYTE planes = m_pFlashConf->GetPlaneNum(0);
    if (r == 0 || planes == 0) {
        LogZero(r == 0 ? "REAL_PAGE_OF_BLOCK 0: no pre-scan block" : "plane count 0: no pre-scan block");
        return;
    }
    const DWORD page = GetLe32(q + ScanReq::PAGE_ADDR);
    const DWORD sectors = GetLe32(q + ScanReq::SECTOR_FLAG) != 0 ? GetLe16(q + ScanReq::SECTORS) : 1;
    std::memset(out, 0, PRESCAN_CMD_SIZE);
    // The address goes in without a LUN offset; the LUN has its own byte. Page 700 with 256 pages
    // per block is block 2, page 188, and with 4 planes it lies on plane 2.
    PutLe32(out + PreScanCmd::PAGE_ADDR, page);
    PutLe16(out + PreScanCmd::BLOCK, static_cast<WORD>(page / r));
    PutLe16(out + PreScanCmd::PAGE, static_cast<WORD>(page % r));
    out[PreScanCmd::CHANNEL] = q[ScanReq::CHANNEL];
    out[PreScanCmd::CE] = q[ScanReq::CE];
    out[PreScanCmd::LUN] = q[ScanReq::LUN];
    out[PreScanCmd::PLANE] = static_cast<BYTE>(page / r % planes);
    PutLe32(out + PreScanCmd::DATA_LEN, sectors * 512);
    PutLe16(out + PreScanCmd::SECTORS, static_cast<WORD>(sectors));
    PutLe16(out + PreScanCmd::SEED, TarqScrambler::ScanSeed(page));
    SendPreScanSections();
}

// ---- the simulated environment ------------------------------------------------------

CSimScanEnvir::CSimScanEnvir() : CBaseEnvir("") {}

int CSimScanEnvir::InitEnvir(CBaseFlashConf* flashConf, const _STR_EXTEND_FLASH_INFO* ext, _STR_DEVICE_INFO* first,
                             _STR_DEVICE_INFO* second) {
    SetPointers(nullptr, first, second, flashConf, ext);
    return 1;
}

int CSimScanEnvir::SetFlashOpEnvir(_STR_FLASH_OP_REQ* req) {
    if (req == nullptr) return 0;
    const _STR_DEVICE_INFO* chosen = req->dwSelector != 0 ? m_pDevInfo1 : m_pDevInfo2;
    // The record serves as a check only: nothing is read from it, and the first record is enough
    // when the second was asked for but is missing.
    if (chosen == nullptr && m_pDevInfo1 == nullptr) return 0;
    BYTE* op = Section(T_RDT_FLASH_OP);
    op[0] = req->byMultiPlane;
    op[1] = req->byInterleave;
    op[2] = req->byMultiChannel;
    return 1;
}

int CSimScanEnvir::BuildScanCmd(_STR_SCAN_REQ* req, BYTE* out) {
    if (out == nullptr || req == nullptr || m_pFlashConf == nullptr) return 0;
    const BYTE* q = req->raw.data();
    const WORD r = m_pFlashConf->m_tFlashParam.wRealPageOfBlock;
    const BYTE planes = m_pFlashConf->GetPlaneNum(0);
    if (r == 0 || planes == 0) {
        LogZero(r == 0 ? "REAL_PAGE_OF_BLOCK 0: no simulator record" : "plane count 0: no simulator record");
        return 0;
    }
    const DWORD page = GetLe32(q + ScanReq::PAGE_ADDR);
    SimCmdRecord::Record rec;
    rec.channel = q[ScanReq::CHANNEL];
    rec.ce = q[ScanReq::CE];
    rec.addressByte = q[ScanReq::LUN];
    rec.plane = static_cast<BYTE>(page / r % planes);
    // The record stores the quotient at its own width, where the controller blocks cut it to 16
    // bits.
    rec.block = page / r;
    rec.page = page % r;
    rec.pageAddress = page;
    rec.dataArgument = GetLe16(q + ScanReq::EXTRA);
    rec.modeFlag = SlcFlag();
    rec.planeCount = planes;
    rec.multiPlane = q[ScanReq::SIM_FLAG] == 1 ? 1 : 0;
    rec.pagesPerBlock = r;
    rec.raw = 1;
    // Only a value of exactly 1 asks for the CE map; without the second device record the flag is
    // still set, but the map is not filled.
    const bool presence = q[ScanReq::SIM_PRESENCE] == 1;
    rec.allCe = presence ? 1 : 0;
    if (presence && m_pDevInfo2 != nullptr) {
        // One entry per channel x 4 + CE: the map reaches channels and CEs 0 to 3.
        const _STR_DEVICE_MODEL& m = m_pDevInfo2->model;
        const BYTE chNum = std::min<BYTE>(m.byChannelNum, 4);
        for (BYTE ch = 0; ch < chNum; ++ch) {
            // A channel that is switched off or has no CE adds nothing to the map.
            if (m.abyChannelOff[ch] != 0 || m.atCe[ch].byCeNum == 0) continue;
            const BYTE ceNum = std::min<BYTE>(m.atCe[ch].byCeNum, 4);
            // Channel 2, CE 1 sets entry 2 x 4 + 1 = 9. The limit of 4 on both loops keeps the
            // index within 0 to 15, so that a CE cannot run into the next channel's entries.
            for (BYTE ce = 0; ce < ceNum; ++ce)
                if (m.atCe[ch].abyCeOff[ce] == 0) rec.ceMask[ch * 4 + ce] = 1;
        }
    }
    std::memcpy(out, &rec, SimCmdRecord::kSize);
    return 1;
}

void CSimScanEnvir::BuildScanCmd(_STR_PRESCAN_REQ* req, BYTE* out) {
    if (out == nullptr || req == nullptr || m_pFlashConf == nullptr) return;
    const BYTE* q = req->raw.data();
    // This overload divides by wPageOfBlock, the scan overload by wRealPageOfBlock. Where the two
    // differ, the same page address gives another block and page.
    const WORD pages = m_pFlashConf->m_tFlashParam.wPageOfBlock;
    if (pages == 0) {
        LogZero("PAGE_OF_BLOCK 0: no pre-scan simulator record");
        return;
    }
    const DWORD page = GetLe32(q + ScanReq::PAGE_ADDR);
    // Only five fields are written below, so the rest of the record has to be cleared here.
    std::memset(out, 0, SimCmdRecord::kSize);
    // One byte each from the lowest up: channel 1, CE 2, LUN 0 and mark 3 give 0x03000201.
    PutLe32(out + SimScanCmd::PRE_ADDRESS, DWORD{q[ScanReq::CHANNEL]} | (DWORD{q[ScanReq::CE]} << 8) |
                                               (DWORD{q[ScanReq::LUN]} << 16) |
                                               (DWORD{q[ScanReq::PLUGIN_MARK]} << 24));
    PutLe32(out + SimScanCmd::PRE_BLOCK, page / pages);
    PutLe32(out + SimScanCmd::PRE_PAGE, page % pages);
    PutLe32(out + SimScanCmd::PRE_PAGE_ADDR, page);
    PutLe32(out + SimScanCmd::PRE_SLC, SlcFlag());
}

}  // namespace scan
