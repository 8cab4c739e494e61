// The facade's private members, for the table-query tests: analysers set up
// by the test installed in place of the initialisation chain, and the
// private queries and walks.
#pragma once

#include <memory>

#include "flashconf/BaseFlashConf.h"
#include "mirrordata/AnalysisLayer/AlgTabAnalyzer/AlgTabMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/SuperBlk/SuperBlkMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/UdpAnalyzer/UDPMirrorDataMgr.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "mirrordata/IODriver/IODriver.h"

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
};
