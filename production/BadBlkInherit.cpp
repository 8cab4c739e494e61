#include "production/BadBlkInherit.h"

#include <algorithm>
#include <fstream>

#include "common/LeBytes.h"
#include "common/SettingConf.h"
#include "common/SettingRecords.h"
#include "drivemodel/DeviceInfo.h"
#include "platform/path.h"

#include "drivemodel/ChCeModel.h"
#include "drivemodel/DiskParam.h"
#include "flashconf/BaseFlashConf.h"

CBadBlkInherit::CBadBlkInherit(CBaseFlashConf* flashConf, const _STR_DISK_PARAM* disk, CLogManage* log,
                               CErrorCode* errStore)
    : m_pFlashConf(flashConf), m_pErrCode(errStore), m_pLog(log),
      m_badBlkMaps(kChannels, std::vector<std::vector<BYTE>>(kCes)) {
    if (flashConf == nullptr || disk == nullptr) return;
    const _STR_FLASH_PARAM& p = flashConf->m_tFlashParam;
    const std::size_t bytes =
        std::size_t{static_cast<WORD>(p.wBlockOfLun + p.wExtendBlockOfLun)} * p.byLunOfChip;
    for (std::size_t ch = 0; ch < kChannels; ++ch) {
        if (disk->tChannelModel.abyChannel[ch] == CHCE_MODEL_ABSENT) continue;
        for (std::size_t ce = 0; ce < kCes; ++ce)
            if (disk->tCeModel.abyCe[ch][ce] != CHCE_MODEL_ABSENT) m_badBlkMaps[ch][ce].assign(bytes, 0);
    }
}

CBadBlkInherit::~CBadBlkInherit() = default;

BYTE* CBadBlkInherit::BadBlkMap(BYTE ch, BYTE ce) {
    if (ch >= kChannels || ce >= kCes || m_badBlkMaps[ch][ce].empty()) return nullptr;
    return m_badBlkMaps[ch][ce].data();
}

DWORD CBadBlkInherit::MapLength(BYTE ch, BYTE ce) const {
    if (ch >= kChannels || ce >= kCes) return 0;
    return static_cast<DWORD>(m_badBlkMaps[ch][ce].size());
}

bool CBadBlkInherit::CounterIndex(BYTE ch, BYTE ce, std::size_t& at) {
    // Four channels of four CEs: the counters' fixed width.
    if (ch >= 4 || ce >= 4) return false;
    at = std::size_t{4} * ch + ce;
    return true;
}

DWORD CBadBlkInherit::BadBlkCount(BYTE ch, BYTE ce) const {
    std::size_t at = 0;
    return CounterIndex(ch, ce, at) ? m_badBlkCnt[at] : 0;
}

void CBadBlkInherit::SetBadBlkCount(BYTE ch, BYTE ce, DWORD n) {
    std::size_t at = 0;
    if (CounterIndex(ch, ce, at)) m_badBlkCnt[at] = n;
}

DWORD CBadBlkInherit::BadSuperBlkCount(BYTE ch, BYTE ce) const {
    std::size_t at = 0;
    return CounterIndex(ch, ce, at) ? m_badSuperBlkCnt[at] : 0;
}

void CBadBlkInherit::SetBadSuperBlkCount(BYTE ch, BYTE ce, DWORD n) {
    std::size_t at = 0;
    if (CounterIndex(ch, ce, at)) m_badSuperBlkCnt[at] = n;
}

namespace {

BYTE FlagOr(const CLunDevInfo* lun, std::size_t i, BYTE absent) {
    return (lun != nullptr && i < lun->blocks.size()) ? lun->blocks[i].byFlag : absent;
}

WORD BlocksPerLun(const _STR_FLASH_PARAM& p) { return static_cast<WORD>(p.wBlockOfLun + p.wExtendBlockOfLun); }

}  // namespace

void CBadBlkInherit::CountBadBlkByCe(const _STR_DEVICE_INFO* a, const _STR_DEVICE_INFO* b) {
    _STR_RDT_PARAM rdt{};
    if (CSettingConf* conf = CSettingConf::GetInstance()) conf->GetRdtParam(&rdt);
    const BYTE planes = m_pFlashConf != nullptr ? m_pFlashConf->GetPlaneNum(0) : 1;
    CountBadBlkByCe(a, b, rdt, planes);
}

void CBadBlkInherit::CountBadBlkByCe(const _STR_DEVICE_INFO* a, const _STR_DEVICE_INFO* b, const _STR_RDT_PARAM& rdt,
                                     BYTE planes) {
    m_badBlkCnt.fill(0);
    m_badSuperBlkCnt.fill(0);
    if (a == nullptr || m_pFlashConf == nullptr) return;
    const bool tlc = rdt.TLC_LOOP != 0 && rdt.TLC_ECC_TH != 0;
    const bool slc = rdt.SLC_LOOP != 0 && rdt.SLC_ECC_TH != 0;
    const WORD blocks = BlocksPerLun(m_pFlashConf->m_tFlashParam);
    const BYTE lunOfChip = m_pFlashConf->m_tFlashParam.byLunOfChip;
    const _STR_DEVICE_MODEL& m = a->model;
    for (BYTE ch = 0; ch < kChannels; ++ch) {
        if (m.abyChannelOff[ch] != 0) continue;
        for (BYTE ce = 0; ce < kCes; ++ce) {
            if (m.atCe[ch].abyCeOff[ce] != 0) continue;
            std::vector<BYTE>& map = m_badBlkMaps[ch][ce];
            std::size_t at = 0;
            const bool counted = CounterIndex(ch, ce, at);
            for (BYTE lun = 0; lun < lunOfChip && lun < DEV_MAX_LUN; ++lun) {
                if (m.Lun(ch, ce).abyLunOff[lun] != 0) continue;
                const CLunDevInfo* la = GetLunDevInfo(a, ch, ce, lun);
                const CLunDevInfo* lb = b != nullptr ? GetLunDevInfo(b, ch, ce, lun) : nullptr;
                long lastSuper = -1;
                for (std::size_t i = 0; i < blocks; ++i) {
                    const bool bad = (tlc && FlagOr(la, i, 0xFF) >= rdt.TLC_ECC_TH) ||
                                     (slc && FlagOr(lb, i, 0xFF) >= rdt.SLC_ECC_TH);
                    const std::size_t pos = std::size_t{lun} * blocks + i;
                    if (pos < map.size()) map[pos] = bad ? 0xFF : 0;
                    if (!bad || !counted) continue;
                    ++m_badBlkCnt[at];
                    const long super = planes != 0 ? static_cast<long>(i / planes) : static_cast<long>(i);
                    if (super != lastSuper) {
                        m_badSuperBlkCnt[at] += planes;
                        lastSuper = super;
                    }
                }
            }
        }
    }
}

void CBadBlkInherit::SetWearTabs(const BufferTable& tables) { CopyBufferTable(tables, m_wearTables); }

namespace inherit {

RunTimeEntry MakeRunTimeEntry(BYTE ch, BYTE ce, BYTE lun, WORD block) {
    return {ch, ce, lun, 0, static_cast<BYTE>(block), static_cast<BYTE>(block >> 8)};
}

WORD RunTimeBlock(const RunTimeEntry& e) { return static_cast<WORD>(e[4] | (e[5] << 8)); }

std::string MaxSlcBlkPath(const std::string& folder) { return folder + "\\RDT_INFO\\MaxSlcBlk.bin"; }

std::string WearTabPath(const std::string& folder, BYTE ch, BYTE ce) {
    return folder + "\\RDT_INFO\\ch" + std::to_string(ch) + "_ce" + std::to_string(ce) + "\\WearTab.bin";
}

}  // namespace inherit

int CopyEccBadMarks(_STR_DEVICE_INFO* dst, WORD threshold, const _STR_DEVICE_INFO* src) {
    if (dst == nullptr || src == nullptr) return 1;
    const BYTE t = static_cast<BYTE>(threshold);
    ForEachPopulated(dst, [&](BYTE ch, BYTE ce, BYTE lun) {
        CLunDevInfo* d = GetLunDevInfo(dst, ch, ce, lun);
        const CLunDevInfo* s = src->lunRecords.size() > ch && src->lunRecords[ch].size() > ce &&
                                       src->lunRecords[ch][ce].size() > lun
                                   ? src->lunRecords[ch][ce][lun].get()
                                   : nullptr;
        if (d == nullptr || s == nullptr) return true;
        const std::size_t n = std::min(d->blocks.size(), s->blocks.size());
        for (std::size_t m = 0; m < n; ++m) d->blocks[m].byFlag = s->blocks[m].byFlag >= t ? 0xFF : 0;
        return true;
    });
    return 1;
}

DWORD CountBadBlocks(const _STR_DEVICE_INFO* rec, WORD threshold) {
    if (rec == nullptr) return 0;
    DWORD n = 0;
    ForEachPopulated(rec, [&](BYTE ch, BYTE ce, BYTE lun) {
        if (const CLunDevInfo* l = GetLunDevInfo(rec, ch, ce, lun)) {
            for (const _STR_BLK_ENTRY& b : l->blocks)
                if (b.byFlag != 0xEF && WORD{b.byFlag} >= threshold) ++n;
        }
        return true;
    });
    return n;
}

int MarkListedBlocks(_STR_DEVICE_INFO* rec, const _STR_FLASH_PARAM& param,
                     const std::vector<inherit::RunTimeEntry>& list) {
    if (rec == nullptr) return 1;
    for (const inherit::RunTimeEntry& e : list) {
        const BYTE ch = e[0], ce = e[1], lun = e[2];
        const WORD block = inherit::RunTimeBlock(e);
        if (ch >= rec->model.byChannelNum || ch >= DEV_MAX_CHANNEL) continue;
        if (ce >= GetCeNum(ch, rec) || lun >= param.byLunOfChip || block >= param.wBlockOfLun) continue;
        CLunDevInfo* l = GetLunDevInfo(rec, ch, ce, lun);  // checks every off flag
        if (l != nullptr) SetBlkFlag(block, l, 0xFF);
    }
    return 1;
}

int LoadMaxSlcBlk(const std::string& folder, DWORD size, BYTE* buf) {
    if (size < 512 || buf == nullptr) return 0;
    std::ifstream in(plat::ToHostPath(inherit::MaxSlcBlkPath(folder)), std::ios::binary);
    if (in) in.read(reinterpret_cast<char*>(buf), size);
    return 1;
}

int LoadWearTabs(const std::string& folder, const _STR_DEVICE_INFO* rec, WORD blocksPerLun, BYTE lunOfChip,
                 BufferTable& table) {
    if (rec == nullptr) return 0;
    const std::size_t limit = std::size_t{blocksPerLun} * lunOfChip * 2;
    const BYTE chNum = std::min(rec->model.byChannelNum, DEV_MAX_CHANNEL);
    table.assign(chNum, {});
    for (BYTE ch = 0; ch < chNum; ++ch) table[ch].resize(std::min(GetCeNum(ch, rec), DEV_MAX_CE));
    const auto fail = [&table] {
        table.clear();
        return 0;
    };
    for (BYTE ch = 0; ch < chNum; ++ch) {
        if (rec->model.abyChannelOff[ch] != 0) continue;
        for (BYTE ce = 0; ce < table[ch].size(); ++ce) {
            if (rec->model.atCe[ch].abyCeOff[ce] != 0) continue;
            std::ifstream in(plat::ToHostPath(inherit::WearTabPath(folder, ch, ce)), std::ios::binary);
            if (!in) return fail();
            std::vector<BYTE> bytes(limit + inherit::kWearHeader);
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            const std::size_t got = static_cast<std::size_t>(in.gcount());
            if (got < inherit::kWearHeader || LeLoad32(bytes.data(), 0) != inherit::kWearTag) return 0;
            const DWORD n = LeLoad32(bytes.data(), 4);
            if (n > got - inherit::kWearHeader || n > limit) return fail();
            table[ch][ce] = {n, std::vector<BYTE>(bytes.begin() + inherit::kWearHeader,
                                                              bytes.begin() + inherit::kWearHeader + n)};
        }
    }
    return 1;
}

void CopyBufferTable(const BufferTable& src, BufferTable& dst) {
    dst.assign(src.size(), {});
    for (std::size_t ch = 0; ch < src.size(); ++ch) {
        dst[ch].resize(src[ch].size());
        for (std::size_t ce = 0; ce < src[ch].size(); ++ce) {
            const scan::RdtRecordEntry& s = src[ch][ce];
            const std::size_t n = std::min<std::size_t>(s.dwLen, s.data.size());
            dst[ch][ce] = {static_cast<DWORD>(n), std::vector<BYTE>(s.data.begin(), s.data.begin() + n)};
        }
    }
}

void FreeBufferTable(BufferTable& table) {
    for (auto& row : table)
        for (scan::RdtRecordEntry& e : row) {
            e.dwLen = 0;
            std::vector<BYTE>().swap(e.data);
        }
}
