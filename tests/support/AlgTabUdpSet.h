// The six pieces of a G3 UDP image the algorithm-table analyser takes, each
// at its place in the image, as the facade hands them over.
#pragma once

#include "OfficialAlg/udp/UdpImage.h"
#include "mirrordata/AnalysisLayer/AlgTabAnalyzer/AlgTabMirrorDataMgr.h"

namespace mirrortest {

inline osmerel::ALG_TAB_UDP_PIECES AlgTabPieces(const UNIVERSAL_DISK_PARAM_T& udp) {
    osmerel::ALG_TAB_UDP_PIECES pieces;
    pieces.geometry = udp.bytes.data() + UdpG3::GEOMETRY;
    pieces.blkMapB = udp.bytes.data() + UdpG3::BLK_MAP_B;
    pieces.header = udp.bytes.data() + UdpG3::HEADER;
    pieces.reserved = udp.bytes.data() + UdpG3::RESERVED_FF;
    pieces.tabBlk = udp.bytes.data() + UdpG3::TAB_BLK;
    pieces.fdl = udp.bytes.data() + UdpG3::FDL_BLOCK;
    return pieces;
}

}  // namespace mirrortest
