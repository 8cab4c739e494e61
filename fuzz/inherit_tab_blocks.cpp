// The table-block lists of a drive's index and its bind map, as the
// inheritance step turns them into run-time entries: the first bytes pick
// the present channels and CEs, the planes and the blocks per LUN; the rest
// fills the list areas of the index and the bind map's start slots and block
// list. Every entry produced must name a present channel and lie where the
// lists could send it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/LeBytes.h"
#include "flashconf/BaseFlashConf.h"
#include "fuzz/FuzzSupport.h"
#include "production/BadBlkInherit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::Input in(data, size);
    _STR_CHANNEL_MODEL ch{};
    _STR_CE_MODEL ce{};
    const BYTE chMask = in.U8();
    const WORD ceMask = in.U16();
    for (BYTE c = 0; c < 8; ++c) {
        ch.abyChannel[c] = (chMask >> c) & 1 ? 0 : CHCE_MODEL_ABSENT;
        for (BYTE e = 0; e < 16; ++e) ce.abyCe[c][e] = (ceMask >> e) & 1 ? 0 : CHCE_MODEL_ABSENT;
    }
    ch.byChannelNum = static_cast<BYTE>(__builtin_popcount(chMask));
    ce.byCeNum = static_cast<BYTE>(__builtin_popcount(ceMask));
    static CBaseFlashConf flash("0000000000AA", "", "", "", "");
    flash.m_tFlashParam.byLunOfChip = static_cast<BYTE>(in.U8() % 5);
    const BYTE planes = static_cast<BYTE>(in.U8() % 5);
    const WORD blocks = in.U16();
    const bool withBindMap = in.Bool();

    std::vector<BYTE> index(inherit::kIndexSize, 0), bindMap(inherit::kBindMapSize, 0);
    for (const inherit::TabBlkList& l : inherit::kTabBlkLists) {
        const std::vector<BYTE> b = in.Bytes(l.count - l.entries + 1);
        std::copy(b.begin(), b.end(), index.begin() + static_cast<long>(l.entries));
    }
    const std::vector<BYTE> head = in.Bytes(44);
    std::copy(head.begin(), head.end(), bindMap.begin());
    const std::vector<BYTE> rest = in.Bytes(bindMap.size() - 44);
    std::copy(rest.begin(), rest.end(), bindMap.begin() + 44);

    std::vector<inherit::RunTimeEntry> out;
    std::string why;
    const int ok = inherit::CollectTabBlkEntries(index.data(), withBindMap ? bindMap.data() : nullptr, ch, ce, &flash,
                                                 blocks, planes, out, &why);
    if (ok == 0 && why.empty()) std::abort();
    for (const inherit::RunTimeEntry& e : out) {
        if (e[0] >= 8 || ch.abyChannel[e[0]] == CHCE_MODEL_ABSENT) std::abort();
        if (e[1] >= 16 || ce.abyCe[e[0]][e[1]] == CHCE_MODEL_ABSENT) std::abort();
    }
    // At most four full lists, each entry a plane group.
    if (out.size() > std::size_t{4} * inherit::kTabBlkListRoom * 4) std::abort();
    return 0;
}
