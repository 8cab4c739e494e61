// The facade's private members, for the table-query tests: analysers set up
// by the test installed in place of the initialisation chain, and the
// private queries and walks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/INI/IniFile.h"
#include "flashconf/BaseFlashConf.h"
#include "mirrordata/AnalysisLayer/AlgTabAnalyzer/AlgTabMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/SuperBlk/SuperBlkMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/UdpAnalyzer/UDPMirrorDataMgr.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "mirrordata/IODriver/IODriver.h"
#include "tests/support/AlgTabUdpSet.h"

struct C4KAlgMirrorDataMgrPeer {
    static void Install(C4KAlgMirrorDataMgr& m, std::unique_ptr<osmerel::CIODriver> driver,
                        std::unique_ptr<CBaseFlashConf> flash, std::unique_ptr<osmerel::CUDPMirrorDataMgr> udp,
                        std::unique_ptr<osmerel::CSuperBlkMirrorDataMgr> superBlk,
                        std::unique_ptr<osmerel::CAlgTabMirrorDataMgr> algTab) {
        m.m_pIODriver = std::move(driver);
        m.m_pFlashConf = std::move(flash);
        m.m_pUDPMirrorDataMgr = std::move(udp);
        m.m_pSuperBlkMirrorDataMgr = std::move(superBlk);
        m.m_pAlgTabMirrorDataMgr = std::move(algTab);
    }
    static e_Bool GetTabClstData(C4KAlgMirrorDataMgr& m, ULONG clst, BYTE* dst, ULONG len) {
        return m.GetTabClstData(clst, dst, len);
    }
    static e_Bool CmpU32_DataSame(C4KAlgMirrorDataMgr& m, ULONG* p, ULONG n) { return m.CmpU32_DataSame(p, n); }
    static e_Bool Find_m_dL2PTab2IndxAddr(C4KAlgMirrorDataMgr& m, ULONG v) { return m.Find_m_dL2PTab2IndxAddr(v); }
    static e_Bool Load_dL2PTab2IndxAddr(C4KAlgMirrorDataMgr& m) { return m.Load_dL2PTab2IndxAddr(); }
    static e_Bool Load_dWearTab2IndxAddr(C4KAlgMirrorDataMgr& m) { return m.Load_dWearTab2IndxAddr(); }
    static e_Bool Find_PhyAddr_dCSTab2IndxAddr(C4KAlgMirrorDataMgr& m, ULONG block, BYTE ch, BYTE ce, BYTE lun,
                                               BYTE page, e_Bool mode) {
        return m.Find_PhyAddr_dCSTab2IndxAddr(block, ch, ce, lun, page, mode);
    }
    static e_Bool IsValidUdp(C4KAlgMirrorDataMgr& m) { return m.IsValidUdp(); }
    static osmerel::CSuperBlkMirrorDataMgr* SuperBlk(C4KAlgMirrorDataMgr& m) { return m.m_pSuperBlkMirrorDataMgr.get(); }
    static e_Bool UpdataDriverParam(C4KAlgMirrorDataMgr& m, PublicW32::IIniFile* ini, const std::vector<BYTE>& image) {
        return m.UpdataDriverParam(ini, image);
    }
};

namespace mirrortest {

// A facade over driver and flash whose UDP, super-block and alg-table
// analysers were set up from the images, as the initialisation chain sets
// them up (the chain's code switch left out). With runtimeMap the models are
// those the UDP's run-time map gives, handed to the driver too; otherwise
// they stay as given. algTab is set to the alg-table analyser. A failed step
// is a test failure and leaves out null.
inline void MakeFacadeOver(std::unique_ptr<osmerel::CIODriver> driver, std::unique_ptr<CBaseFlashConf> flash,
                           const UNIVERSAL_DISK_PARAM_T& udp, const T_G0_UDP& g0, _STR_CHANNEL_MODEL ch,
                           _STR_CE_MODEL ce, std::string flashId, CBasicCMD* cmd, bool runtimeMap,
                           std::unique_ptr<C4KAlgMirrorDataMgr>& out, osmerel::CAlgTabMirrorDataMgr*& algTab) {
    out.reset();
    std::string subVer;
    auto udpMgr = std::make_unique<osmerel::CUDPMirrorDataMgr>();
    _STR_CHANNEL_MODEL chMap = ch;
    _STR_CE_MODEL ceMap = ce;
    ASSERT_TRUE(udpMgr->Init(ceMap, driver.get(), flash.get(), chMap, udp, g0, subVer));
    if (runtimeMap) {
        ch = chMap;
        ce = ceMap;
        driver->SetChCeModel(ch, ce);
    }
    auto superBlk = std::make_unique<osmerel::CSuperBlkMirrorDataMgr>();
    ASSERT_TRUE(superBlk->Init(ch, driver.get(), flash.get(), udp.bytes.data() + UdpG3::SUPER_INDEX, ce));
    auto tab = std::make_unique<osmerel::CAlgTabMirrorDataMgr>();
    ASSERT_TRUE(tab->Init(flash.get(), ch, ce, driver.get(), AlgTabPieces(udp), superBlk.get()));
    algTab = tab.get();
    out = std::make_unique<C4KAlgMirrorDataMgr>(flashId, cmd, ch, ce, subVer);
    C4KAlgMirrorDataMgrPeer::Install(*out, std::move(driver), std::move(flash), std::move(udpMgr),
                                     std::move(superBlk), std::move(tab));
}

}  // namespace mirrortest
