// The boot analyser on what a drive's boot area holds: a boot area laid out
// by the boot writer's own encoders (geometry, positions and item sizes from
// the input), then stored bytes rewritten from the input (index, table, code
// pages or any page), with or without the checks sealed again, read back
// through every search and read of the analyser. Every read must fit the
// buffer it is given (the fake driver's misuse report is a fault here), and a
// boot area left as written must give back both UDP images unchanged.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tests/support/BootDriveImage.h"

namespace {

using mirrortest::BootDriveImage;
using mirrortest::BootLayout;
using mirrortest::DIE_ROW;
using mirrortest::FakeFlashDriver;
using mirrortest::kPageLen;
using osmerel::BOOT_ANY;
using osmerel::CBootMirrorDataMgr;

// Rows well past the last boot candidate, so that a layout as written never
// overlaps itself.
constexpr DWORD kTableRowBase = 0x400000;
constexpr DWORD kCodeRowBase = 0x500000;
constexpr WORD kDmaLens[] = {512, 1024, 2048};

BYTE Filter(fuzzsupport::Input& in, BYTE below) {
    const BYTE v = in.U8();
    return v >= 0x80 ? BOOT_ANY : static_cast<BYTE>(v % below);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::SilenceLogSink();
    fuzzsupport::Input in(data, size);

    // One channel, one CE, one or two LUNs.
    const BYTE flags = in.U8();
    const BYTE luns = static_cast<BYTE>(1 + (flags & 1));
    _STR_CHANNEL_MODEL ch{};
    _STR_CE_MODEL ce{};
    InitChannelModel(ch);
    InitCeModel(ce);
    ch.abyChannel[0] = 0;
    ce.abyCe[0][0] = 0;
    ch.byChannelNum = 1;
    ce.byCeNum = 1;

    static const std::vector<osmerel::BOOT_CANDIDATE> candidates = CBootMirrorDataMgr::MakeBootCandidates();
    BootLayout L;
    const osmerel::BOOT_CANDIDATE& at = candidates[in.U16() % candidates.size()];
    L.index = {0, 0, static_cast<BYTE>(luns > 1 ? (flags >> 1) & 1 : 0), at.dwRow};
    L.indexColumn = at.dwColumn;
    L.dma = kDmaLens[in.U8() % std::size(kDmaLens)];
    L.unitsPerPage = 1 + in.U8() % (kPageLen / 2 / L.dma);
    L.tableRow = kTableRowBase + in.U8();
    L.tableColumn = static_cast<WORD>(in.U8() * 16);
    L.codeRow = kCodeRowBase + in.U8();
    L.eccMode = in.U8();
    if (flags & 4) {
        // Item sizes of the input's own, the UDP items around the image
        // sizes, in whole units: the table's sum counts bytes past an item as
        // 0, and the fake leaves the rest of a last page erased.
        auto units = [&](DWORD len) { return (len + L.dma - 1) / L.dma * L.dma; };
        L.seg0[0].len = units(1 + in.U16());
        L.seg0[1].len = units(UdpG3::SIZE - L.dma + in.U16() % (2 * L.dma));
        L.seg1[0].len = units(UdpG0::SIZE - std::min<DWORD>(L.dma, UdpG0::SIZE) + in.U16() % (2 * L.dma));
        L.seg1[1].len = units(1 + in.U16() % 4096);
        if (flags & 8) std::swap(L.seg0[0], L.seg0[1]);
    }

    FakeFlashDriver drv(kPageLen);
    drv.onMisuse = [](const char* what) { fuzzsupport::CheckFailed(what, __FILE__, __LINE__); };
    auto flash = mirrortest::MakeBootFlash(luns);
    BootDriveImage img(drv, L);
    const bool built = img.Build();

    // Stored bytes rewritten: n changes of up to 64 bytes each.
    const int changes = in.U8() % 8;
    for (int i = 0; i < changes; ++i) {
        const BYTE what = in.U8();
        const bool reseal = (what & 0x80) != 0;
        const WORD ofs = in.U16();
        const std::vector<BYTE> bytes = in.Bytes(1 + in.U8() % 64);
        switch (what % 4) {
            case 0:
                if (!built) break;
                img.RewriteIndex(ofs % 32, {bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 32 - ofs % 32)},
                                 reseal);
                break;
            case 1: {
                if (!built || img.table.empty()) break;
                const std::size_t from = ofs % img.table.size();
                const std::size_t n = std::min(bytes.size(), img.table.size() - from);
                img.RewriteTable(from, {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)}, reseal);
                break;
            }
            default: {  // any page: a code page, the table's, or one of a LUN
                const DWORD row = what % 4 == 2 ? L.codeRow + in.U8() % 64 : in.U32();
                const DWORD column = ofs % (kPageLen - bytes.size() + 1);
                drv.Put({0, 0, static_cast<BYTE>(in.U8() % luns), row}, column, bytes);
                break;
            }
        }
    }

    CBootMirrorDataMgr mgr;
    mgr.SetIODriver(&drv);
    mgr.SetFlashConf(flash.get());
    mgr.SetChCeModel(ch, ce);

    std::vector<AnalysisLayerDef::_BOOT_PAINT> found;
    if (mgr.GetAllBootIndexFromFlash(found)) {
        for (const auto& p : found) FUZZ_CHECK(p.byChannel == 0 && p.byCe == 0 && p.byLun < luns);
    }
    BYTE index[32];
    (void)mgr.FindBootIndex(index, Filter(in, 2), Filter(in, 2), Filter(in, 3));

    std::vector<BYTE> table;
    if (mgr.GetBootTab(table, BOOT_ANY, BOOT_ANY, BOOT_ANY)) {
        FUZZ_CHECK(table.size() <= std::size_t{kPageLen} * osmerel::BOOT_TAB_PAGES);
        for (BYTE seg = 0; seg < 3; ++seg) {
            std::vector<BYTE> code;
            (void)mgr.GetFlyCode(table, seg, code);
        }
    }
    // A table of the input's own bytes, read at the last boot location.
    const std::vector<BYTE> own = in.Bytes(in.U16() % 1024);
    std::vector<BYTE> code;
    (void)mgr.GetFlyCode(own, in.U8() % 3, code);

    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T g3;
    AnalysisLayerDef::T_G0_UDP g0;
    const bool g3Ok = mgr.GetG3Udp(g3);
    const bool g0Ok = mgr.GetG0Udp(g0);
    std::vector<BYTE> item;
    if (mgr.GetG3UdpSegment(item)) FUZZ_CHECK(item.size() >= UdpG3::SIZE);
    if (mgr.GetG0UdpSegment(item)) FUZZ_CHECK(item.size() >= UdpG0::SIZE);
    std::vector<BYTE> copy;
    (void)mgr.GetBootTabCopy(copy);

    // Nothing rewritten, the UDP items large enough and in the first two
    // places: the images come back as written.
    auto holds = [](const std::vector<mirrortest::CodeItemDesc>& seg, DWORD ramAddr, std::size_t imageLen) {
        return std::any_of(seg.begin(), seg.end(),
                           [&](const mirrortest::CodeItemDesc& d) { return d.ramAddr == ramAddr && d.len >= imageLen; });
    };
    if (built && changes == 0 && holds(L.seg0, osmerel::G3_UDP_RAM_ADDR, UdpG3::SIZE) &&
        holds(L.seg1, osmerel::G0_UDP_RAM_ADDR, UdpG0::SIZE)) {
        FUZZ_CHECK(g3Ok && g3.bytes == img.g3.bytes);
        FUZZ_CHECK(g0Ok && g0.bytes == img.g0.bytes);
    }
    return 0;
}
