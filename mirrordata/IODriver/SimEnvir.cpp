/*
 * Turns one flash request into the simulator record its command block carries. The row is split
 * into block, plane and page by the flash configuration, and unit sizes come from m_fdl, so both
 * must be filled in first. Types 3 and 4 get unit count, unit length and spare length, types 1, 2
 * and 6 the raw fields, and type 5 its own unit fields, put into the block after the record is
 * stored.
 */
#include "deviceio/SimCmdRecord.h"
#include "flashconf/BaseFlashConf.h"
#include "mirrordata/FtlAnalyzePublicFunc/MirrorLog.h"
#include "mirrordata/IODriver/Envir.h"
#include "scan/BaseEnvir.h"

namespace osmerel {

using MirrorDataMgrDef::_RWE_REQUEST;

e_Bool CSimEnvir::BuildCmd(const _RWE_REQUEST& req, BYTE* out) {
    const DWORD type = req.dwType;
    if (type < MirrorDataMgrDef::RWE_PARAM || type > MirrorDataMgrDef::RWE_MULTI || m_pFlashConf == nullptr) {
        LogError("No simulator record for request type %u!", type);
        return false;
    }
    const _STR_FLASH_PARAM& fp = m_pFlashConf->m_tFlashParam;
    const DWORD pagesPerBlock = fp.wRealPageOfBlock;
    const DWORD planes = m_pFlashConf->GetPlaneNum(0);
    const BYTE unitSectors = m_fdl[FdlByte::UNIT_SPAN];
    const BYTE unitSectorsEx = m_fdl[FdlByte::UNIT_SPAN_EX];
    const bool dma = type == MirrorDataMgrDef::RWE_PAGE || type == MirrorDataMgrDef::RWE_SPLIT;
    const bool multi = type == MirrorDataMgrDef::RWE_MULTI;
    // These values are divisors below. The two unit sizes are checked only for the types that
    // divide by them.
    if (pagesPerBlock == 0 || planes == 0 || (dma && unitSectors == 0) || (multi && unitSectorsEx == 0)) {
        LogError("No simulator record: REAL_PAGE_OF_BLOCK %u, planes %u, unit sectors %u/%u!", pagesPerBlock, planes,
                 unsigned{unitSectors}, unsigned{unitSectorsEx});
        return false;
    }
    // The simulator lays LUNs out one power-of-two block span apart, as the
    // table writers' simulated environment addresses them.
    const DWORD lunSpan = scan::LunRowSpan(DWORD{fp.wBlockOfLun} + fp.wExtendBlockOfLun);
    SimCmdRecord::Record rec;
    rec.channel = req.byChannel;
    rec.ce = req.byCe;
    rec.addressByte = req.byLun;
    // With 256 pages per block and 2 planes, row 1300 gives block 5, plane 1, page 20.
    rec.block = req.dwRow / pagesPerBlock;
    rec.plane = static_cast<BYTE>(rec.block % planes);
    rec.page = req.dwRow % pagesPerBlock;
    rec.pageAddress = req.byLun * lunSpan * pagesPerBlock + req.dwRow;
    rec.modeFlag = (!multi && m_bSlcMode) ? 1 : 0;
    if (!dma) rec.dataArgument = req.dwColumn;
    if (!dma && !multi) {
        rec.planeCount = static_cast<BYTE>(planes);
        rec.pagesPerBlock = pagesPerBlock;
        rec.raw = 1;
    }
    if (dma) {
        rec.sectorCount = static_cast<BYTE>(m_fdl[FdlByte::READ_SECTORS] / unitSectors);
        rec.sectorDataLength = static_cast<WORD>(unitSectors * 512);
        rec.spareLength = m_fdl[FdlByte::USER_BYTES];
    }
    SimCmdRecord::Store(rec, out);
    if (multi) {
        // Unit sectors go in from bit 25 up, the unit count below: 8 sectors of a total of 64 give
        // 0x10000008.
        SimCmdRecord::StoreWord(out, 44, (DWORD{unitSectorsEx} << 25) | (m_fdl[FdlByte::MULTI_SECTOR_TOTAL] / unitSectorsEx));
        out[48] = m_fdl[FdlByte::USER_BYTES_EX];
    }
    return true;
}

}  // namespace osmerel
