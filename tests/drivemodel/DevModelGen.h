// Device-information records made up for tests: a grid of channel, CE and
// LUN counts with holes, and a LUN record with a block list for every
// populated LUN.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "drivemodel/DeviceInfo.h"

namespace devgen {

using Pos = std::tuple<BYTE, BYTE, BYTE>;

struct Spec {
    BYTE chNum = 0;   // channel count of the model
    BYTE ceNum = 0;   // CE count of every channel
    BYTE lunNum = 0;  // LUN count of every (channel, CE)
    std::set<BYTE> offCh;
    std::set<std::pair<BYTE, BYTE>> offCe;
    std::set<Pos> offLun;
    WORD blocks = 0;  // block entries of every LUN record
};

inline bool Populated(const Spec& s, BYTE ch, BYTE ce, BYTE lun) {
    return !s.offCh.count(ch) && !s.offCe.count({ch, ce}) && !s.offLun.count({ch, ce, lun});
}

// Fills a record: counts and off flags as s gives them, the valid counts as the
// model's builder would store them, a LUN record (blocks with status 0) and a
// state entry for every populated LUN.
inline void Build(_STR_DEVICE_INFO& info, const Spec& s) {
    InitDeviceModel(info.model);
    info.lunRecords.clear();
    info.lunState.clear();
    info.model.byChannelNum = s.chNum;
    info.lunRecords.resize(s.chNum);
    info.lunState.resize(s.chNum);
    for (BYTE ch = 0; ch < s.chNum && ch < DEV_MAX_CHANNEL; ++ch) {
        info.model.abyChannelOff[ch] = s.offCh.count(ch) ? DEV_POSITION_OFF : 0;
        info.model.atCe[ch].byCeNum = s.ceNum;
        info.lunRecords[ch].resize(s.ceNum);
        info.lunState[ch].resize(s.ceNum);
        for (BYTE ce = 0; ce < s.ceNum && ce < DEV_MAX_CE; ++ce) {
            info.model.atCe[ch].abyCeOff[ce] = s.offCe.count({ch, ce}) ? DEV_POSITION_OFF : 0;
            _STR_DEV_LUN_BLOCK& lb = info.model.Lun(ch, ce);
            lb.byLunNum = s.lunNum;
            info.lunRecords[ch][ce].resize(s.lunNum);
            info.lunState[ch][ce].resize(s.lunNum);
            for (BYTE lun = 0; lun < s.lunNum && lun < DEV_MAX_LUN; ++lun) {
                lb.abyLunOff[lun] = s.offLun.count({ch, ce, lun}) ? DEV_POSITION_OFF : 0;
                if (!Populated(s, ch, ce, lun)) continue;
                auto rec = std::make_unique<CLunDevInfo>();
                rec->blocks.resize(s.blocks);
                for (WORD b = 0; b < s.blocks; ++b) {
                    rec->blocks[b].byFlag = 0;
                    rec->blocks[b].wBlkNo = b;
                }
                info.lunRecords[ch][ce][lun] = std::move(rec);
            }
        }
    }
    CountValidChCeLun(info.model, info.model);
}

// A uniform random population: validCh of chNum channels on, in each of them
// validCe of ceNum CEs (different ones per channel), in each of those validLun
// of lunNum LUNs (different ones per CE).
inline Spec RandomUniform(std::mt19937& rng, BYTE chNum, BYTE validCh, BYTE ceNum, BYTE validCe, BYTE lunNum,
                          BYTE validLun, WORD blocks = 0) {
    Spec s;
    s.chNum = chNum;
    s.ceNum = ceNum;
    s.lunNum = lunNum;
    s.blocks = blocks;
    const auto pickOff = [&rng](BYTE n, BYTE on) {
        std::vector<BYTE> idx(n);
        for (BYTE i = 0; i < n; ++i) idx[i] = i;
        std::shuffle(idx.begin(), idx.end(), rng);
        return std::vector<BYTE>(idx.begin() + on, idx.end());
    };
    for (BYTE ch : pickOff(chNum, validCh)) s.offCh.insert(ch);
    for (BYTE ch = 0; ch < chNum; ++ch) {
        for (BYTE ce : pickOff(ceNum, validCe)) s.offCe.insert({ch, ce});
        for (BYTE ce = 0; ce < ceNum; ++ce) {
            for (BYTE lun : pickOff(lunNum, validLun)) s.offLun.insert({ch, ce, lun});
        }
    }
    return s;
}

}  // namespace devgen
