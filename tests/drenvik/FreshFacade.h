// What a fresh facade over a produced drive's reopened command set must find
// after a passing run: a valid production whose UDP carries this station's
// version, and a G0 UDP whose IDENTIFY page names the serial the write step
// reported.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ProtocolAnalyze.h"
#include "mirrordata/C4KAlgMirrorDataMgr.h"
#include "OfficialAlg/udp/UdpImage.h"

namespace drenviktest {

// The serial the write step reported (report kind 5), empty when none.
template <typename Steps>
std::string ReportedSerial(const Steps& steps) {
    std::string serial;
    for (const auto& st : steps)
        if (st.kind == 5) serial = std::string(st.data.begin(), st.data.end());
    return serial;
}

// Fills g3 and g0 from the facade; fatal failures when the drive is not
// found as built (callers check HasFatalFailure()).
inline void ExpectFoundAsBuilt(C4KAlgMirrorDataMgr& facade, const std::string& reportedSerial,
                               AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T& g3, AnalysisLayerDef::T_G0_UDP& g0) {
    ASSERT_TRUE(facade.IsValidMpDisk()) << facade.GetPartNameOfFirstErr() << " " << facade.GetFirstErrorCode();
    ASSERT_TRUE(facade.GetUdp(g3));
    EXPECT_TRUE(facade.IsVersionMatched(GetUdpVersionText(g3)));
    ASSERT_TRUE(facade.GetG0Udp(g0));
    char serial[42] = {};
    GetIdentifySerialNo(g0.bytes.data() + UdpG0::IDENTIFY, serial);
    ASSERT_NE(serial[0], '\0');
    EXPECT_NE(reportedSerial.find(serial), std::string::npos);
}

// A fresh facade over the port's command set (a Port of DrenvikRunFixture.h)
// finds the drive as built; g3 and g0 as ExpectFoundAsBuilt fills them.
template <typename PortT>
void ExpectFreshFacadeFinds(const std::string& partFlashId, PortT& p, const std::string& reportedSerial,
                            AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T& g3, AnalysisLayerDef::T_G0_UDP& g0) {
    std::string flashId = partFlashId, subVer;
    C4KAlgMirrorDataMgr facade(flashId, p.cmd.get(), p.rec.tChannelModel, p.rec.tCeModel, subVer);
    ExpectFoundAsBuilt(facade, reportedSerial, g3, g0);
}

}  // namespace drenviktest
