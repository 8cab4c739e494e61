/*
 * Works out, for every plane of each enabled LUN, how many sectors of a page remain usable once
 * bad columns are taken into account. The cluster kind picks the DMA length, ECC mode and DMA
 * count. These become one BAD_COL_PARAM that is reused unchanged for each plane's CAnalyBadCol
 * analysis. The loops walk channel, CE, LUN and plane, and the first plane that does not fit ends
 * the whole build.
 */
#include "OfficialAlg/SectorOfPage.h"

#include <string>

#include "common/SettingConf.h"
#include "flashconf/BaseFlashConf.h"
#include "flashconf/ExtendFlashConf.h"
#include "flashconf/McuConf.h"
#include "drivemodel/DeviceInfo.h"

BYTE GetClstUserDataLen(SOP_KIND kind, const CSettingConf& settings) {
    return kind == SOP_KIND::Table ? settings.GetTabzoneUserDataLen() : settings.GetDatazoneUserDataLen();
}

// map and cols are cleared on entry, so a failure leaves them empty or partly filled and they must
// not be used then. *reason is written only on failure.
bool BuildSectorOfPageMap(SOP_KIND kind, const CMcuConf& mcu, const _STR_EXTEND_FLASH_INFO& ext,
                          CBaseFlashConf* pFlash, const _STR_DEVICE_INFO* pSlcInfo, BYTE userDataLen,
                          SECTOR_OF_PAGE_MAP& map, SOP_BADCOL_MAP& cols, std::string* reason) {
    auto fail = [reason](const std::string& why) {
        if (reason != nullptr) *reason = why;
        return false;
    };
    map.clear();
    cols.clear();
    const _STR_CLST_INFO& c = ext.tClstInfo;
    const bool tab = kind == SOP_KIND::Table;
    const DWORD dmaSectors = tab ? c.wTabClstDmaLen : c.wDataClstDmaLen;
    const WORD eccMode = tab ? c.wTabClstEccMode : c.wDataClstEccMode;
    const BYTE dmaCnt = tab ? c.byDmaCntOfTabClst : c.byDmaCntOfDataClst;
    // Must come before wantUnits is computed, which divides by this length.
    if (dmaSectors == 0) return fail("cluster DMA length 0");
    const McuConf::_STR_ECC_MODE* ecc = mcu.FindEccMode(static_cast<std::int16_t>(eccMode));
    if (ecc == nullptr) return fail("no ECC mode entry for " + std::to_string(eccMode));

    BAD_COL_PARAM param{};
    param.wDataLen = static_cast<WORD>(dmaSectors * 512);
    param.wEccLen = static_cast<WORD>(ecc->wValue3 + ext.byFlashCrcMode);
    param.wExtraLen = userDataLen;
    param.dwExtraEach = 0;  // the user data follows the last unit of a cluster
    param.wStartCol = 0;
    param.byGroup = dmaCnt;
    param.dwHonourBad = 1;
    // Whole DMA units a page holds: with 32 sectors per page and 8 sectors per unit, 4 are wanted.
    // A remainder is dropped.
    const DWORD wantUnits = pFlash->m_tFlashParam.bySectorOfPage / dmaSectors;
    const BYTE planes = pFlash->m_tFlashParam.byPlaneNum;

    const CAnalyBadCol analy(pFlash, pSlcInfo);
    const BYTE chNum = std::min(pSlcInfo->model.byChannelNum, DEV_MAX_CHANNEL);
    map.resize(chNum);
    cols.resize(chNum);
    bool ok = true;
    std::string why;
    for (BYTE ch = 0; ch < chNum && ok; ++ch) {
        const BYTE ceNum = std::min(GetCeNum(ch, pSlcInfo), DEV_MAX_CE);
        map[ch].resize(ceNum);
        cols[ch].resize(ceNum);
        for (BYTE ce = 0; ce < ceNum && ok; ++ce) {
            const BYTE lunNum = std::min(GetLunNum(ch, ce, pSlcInfo), DEV_MAX_LUN);
            map[ch][ce].resize(lunNum);
            cols[ch][ce].resize(lunNum);
            for (BYTE lun = 0; lun < lunNum && ok; ++lun) {
                // A LUN that is not enabled is skipped before its planes are sized, so the plane
                // loop never analyses it.
                if (!IsValidLun(pSlcInfo, ch, ce, lun)) continue;
                // Each plane starts at 0xFF and is overwritten only after its analysis succeeds.
                map[ch][ce][lun].assign(planes, 0xFF);
                cols[ch][ce][lun].resize(planes);
                for (BYTE plane = 0; plane < planes; ++plane) {
                    SOP_BADCOL_INFO& info = cols[ch][ce][lun][plane];
                    const DWORD key = PackLunAddr(ch, ce, lun) | static_cast<DWORD>(plane) << 24;
                    const bool analysed = analy.Analyze(param, key, info.units) == 1;
                    const DWORD units = static_cast<DWORD>(info.units.size());
                    // The count must match exactly: a surplus of units is refused just like a
                    // shortage.
                    if (!analysed || units != wantUnits) {
                        why = "CH" + std::to_string(ch) + " CE" + std::to_string(ce) + " LUN" + std::to_string(lun) +
                              " plane " + std::to_string(plane) + ": " + std::to_string(units) +
                              " usable DMA units, " + std::to_string(wantUnits) + " needed";
                        ok = false;
                        break;
                    }
                    info.dwDmaLen = param.wDataLen;
                    info.dwEccLen = param.wEccLen;
                    info.dwUnitCnt = units;
                    info.dwExtraLen = userDataLen;
                    // Back from bytes to sectors: 4096 data bytes times 4 units gives 16384, or 32
                    // sectors.
                    map[ch][ce][lun][plane] = static_cast<BYTE>(param.wDataLen * units / 512);
                }
            }
        }
    }
    return ok ? true : fail(why);
}
