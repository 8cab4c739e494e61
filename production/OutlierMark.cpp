/*
 * Finds blocks whose ECC value stands out within their own LUN and overwrites that value with the
 * outlier mark. MarkOutlierBlocks takes each LUN by itself in two passes, first measuring with the
 * help of GetStdDeviation, then marking in place.
 */
#include "production/OutlierMark.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "drivemodel/DeviceInfo.h"

double GetStdDeviation(std::span<const BYTE> values) {
    if (values.empty()) return 0.0;
    double sum = 0.0;
    for (BYTE v : values) sum += v;
    const double mean = sum / static_cast<double>(values.size());
    double sq = 0.0;
    for (BYTE v : values) sq += (v - mean) * (v - mean);
    return std::sqrt(sq / static_cast<double>(values.size()));
}

void MarkOutlierBlocks(BYTE limit, _STR_DEVICE_INFO* rec) {
    if (rec == nullptr) return;
    std::vector<BYTE> values;
    for (const _STR_CH_CE_LUN& at : GetValidChCeLunList(rec)) {
        CLunDevInfo* lun = GetLunDevInfo(rec, at.byCh, at.byCe, at.byLun);
        if (lun == nullptr) continue;
        values.clear();
        for (const _STR_BLK_ENTRY& b : lun->blocks)
            if (b.byFlag < BLK_STATUS_MARK) values.push_back(b.byFlag);
        double sum = 0.0;
        for (BYTE v : values) sum += v;
        const double mean = values.empty() ? 0.0 : sum / static_cast<double>(values.size());
        const double sd = GetStdDeviation(values);
        // With limit 60, mean 10 and deviation 2 the ceiling is 35, so 36 to 60 are marked. With
        // limit 40, mean 30 and deviation 5 it is capped at 40 and nothing is marked.
        const double ceiling = std::min(std::ceil(mean + std::max(3.0 * sd, (limit - mean) / 2.0)), static_cast<double>(limit));
        for (_STR_BLK_ENTRY& b : lun->blocks)
            if (b.byFlag < BLK_STATUS_MARK && b.byFlag <= limit && b.byFlag > ceiling) b.byFlag = BLK_OUTLIER;
    }
}

void CopyEccThresholdBlock(const _STR_DEVICE_INFO* rec, BYTE* dst) {
    if (rec == nullptr || dst == nullptr) return;
    // dst must have room for the whole threshold block.
    std::memcpy(dst, rec->threshold.data(), rec->threshold.size());
}
