// The super-block and algorithm-table analysers on arbitrary flash: a die
// layout, flash geometry and UDP fields from the input, super-index and
// index copies placed where the firmware would write them (so that the
// searches get past their first pages), stray pages and unreadable rows, and
// the RAM copies, then every search, read and address conversion of both
// analysers. Every read must fit the buffer it is given (the fake driver's
// misuse report is a fault here), a failed search leaves no stale record
// behind, an answer is what it claims to be, and the flash record's block
// count is the same after every call as before.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OfficialAlg/TabFormat.h"
#include "OfficialAlg/udp/UdpImage.h"
#include "common/LeBytes.h"
#include "flashconf/BaseFlashConf.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/KnownFaults.h"
#include "mirrordata/AnalysisLayer/AlgTabAnalyzer/AlgTabMirrorDataMgr.h"
#include "mirrordata/AnalysisLayer/SuperBlk/SuperBlkMirrorDataMgr.h"
#include "mirrordata/FtlAnalyzePublicFunc/PublicFunc.h"
#include "mirrordata/IODriver/SimIODriver/SimIODriver.h"
#include "drivemodel/ChCeLunNo.h"
#include "drivemodel/ChCeModel.h"
#include "tests/support/AlgTabUdpSet.h"
#include "tests/support/FakeFlashDriver.h"

namespace {

using AnalysisLayerDef::T_SUPER_INDEX;
using AnalysisLayerDef::T_TAB_CLST_2KB_INDEX;
using MirrorDataMgrDef::_RWE_REQUEST;
using mirrortest::DIE_ROW;

constexpr DWORD kUnitLens[] = {0x200, 0x800, 0x1000};

// Whole-page and split reads served as raw pages; the RAM copies as given.
class CTablesDriver : public mirrortest::FakeFlashDriver {
  public:
    CTablesDriver(DWORD unit, DWORD units) : FakeFlashDriver(unit * units), m_unit(unit), m_units(units) {
        onMisuse = [](const char* what) { fuzzsupport::CheckFailed(what, __FILE__, __LINE__); };
    }
    std::optional<std::vector<BYTE>> superIndexRam, indexRam;  // none: the read fails

    e_Bool Read(_RWE_REQUEST& req) override {
        if (req.dwDataLen > req.dwDataBuffSize || (req.dwDataLen != 0 && req.pDataBuff == nullptr))
            onMisuse("read longer than its buffer");
        if (req.dwType == MirrorDataMgrDef::RWE_RAM) {
            const auto& ram = req.dwRow == osmerel::RAM_SUPER_INDEX ? superIndexRam : indexRam;
            if (!ram || (req.dwRow != osmerel::RAM_SUPER_INDEX && req.dwRow != osmerel::RAM_INDEX)) {
                SetCmdError(kReadFailCode);
                return false;
            }
            std::fill_n(req.pDataBuff, req.dwDataLen, BYTE{0});
            std::copy_n(ram->begin(), std::min<std::size_t>(ram->size(), req.dwDataLen), req.pDataBuff);
            return true;
        }
        if (req.dwType != MirrorDataMgrDef::RWE_PAGE && req.dwType != MirrorDataMgrDef::RWE_SPLIT) {
            onMisuse("unexpected request type");
            return false;
        }
        const DWORD type = req.dwType;
        req.dwType = MirrorDataMgrDef::RWE_RAW_PAGE;
        const e_Bool ok = FakeFlashDriver::Read(req);
        req.dwType = type;
        return ok;
    }
    DWORD GetDataUnitSize() override { return m_unit; }
    DWORD GetUnitsPerRead() override { return m_units; }

  private:
    DWORD m_unit, m_units;
};

bool HasMagic(const BYTE* p, DWORD magic) { return LeLoad32(p, 0) == magic; }

// The physical die of logical channel c and logical LUN l, as the analysers map it.
std::optional<DIE_ROW> DieOf(const _STR_CHANNEL_MODEL& ch, const _STR_CE_MODEL& ce, const CBaseFlashConf* flash, BYTE c,
                             BYTE l) {
    DIE_ROW at;
    at.ch = GetPhyChNoOfMap(ch, c);
    if (at.ch == CHCELUN_NONE) return std::nullopt;
    at.ce = CHCELUN_NONE;
    at.lun = CHCELUN_NONE;
    osmerel::MapLogicalLun(ch, ce, flash, c, l, at.ce, at.lun);
    if (at.ce == CHCELUN_NONE || at.lun == CHCELUN_NONE) return std::nullopt;
    return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::SilenceLogSink();
    fuzzsupport::Input in(data, size);

    // Geometry: mostly small, so that copies land inside the blocks searched.
    const BYTE flags = in.U8();
    const DWORD unit = kUnitLens[in.U8() % std::size(kUnitLens)];
    const DWORD units = 1u << (in.U8() % 3);
    const int planes = in.U8() % 4;  // 0: none
    fuzzsupport::UsePlaneChoice(planes);
    auto flash = std::make_unique<CBaseFlashConf>("", "", "", "", "");
    _STR_FLASH_PARAM& fp = flash->m_tFlashParam;
    fp.wRealPageOfBlock = (flags & 1) ? in.U16() : static_cast<WORD>(in.U8() % 65);
    fp.wPageOfBlock = fp.wRealPageOfBlock;
    fp.wSlcPageOfBlock = static_cast<WORD>(in.U8() % 33);
    fp.wTotalBlock = in.U16();
    if (fuzzsupport::kAvoidZeroBlockCountRestore && fp.wTotalBlock == 0) fp.wTotalBlock = 1;
    fp.byLunOfChip = static_cast<BYTE>(1 + in.U8() % 2);
    fp.dwMaxBytePerPage = unit * units;
    fp.bySectorOfPage = static_cast<BYTE>(unit * units / 512);
    (void)flash->GetPlaneNum(0);

    // Present channels and CEs.
    _STR_CHANNEL_MODEL ch{};
    _STR_CE_MODEL ce{};
    InitChannelModel(ch);
    InitCeModel(ce);
    const BYTE chMask = in.U8(), ceMask = in.U8();
    for (BYTE c = 0; c < 4; ++c) {
        if ((chMask >> c & 1) == 0) continue;
        ch.abyChannel[c] = 0;
        ++ch.byChannelNum;
        for (BYTE k = 0; k < 2; ++k)
            if ((ceMask >> (2 * c + k) & 1) != 0) ce.abyCe[c][k] = 0;
    }
    ce.byCeNum = static_cast<BYTE>(1 + (ceMask & 1));

    // The UDP fields the analysers take.
    AnalysisLayerDef::UNIVERSAL_DISK_PARAM_T udp;
    udp.Fill(0, UdpG3::SIZE, 0);
    for (std::size_t f : {UdpG3::Geo::D, UdpG3::Geo::T, UdpG3::Geo::B_CL, UdpG3::Geo::B_DC, UdpG3::Geo::B_TC,
                          UdpG3::Geo::B_ROW, UdpG3::Geo::B_Z})
        udp.SetByte(UdpG3::GEOMETRY + f, (flags & 2) ? in.U8() : static_cast<BYTE>(in.U8() % 16));
    udp.SetWord(UdpG3::VIRTUAL_GROUP_CNT, in.U16());
    const std::vector<BYTE> zone = in.Bytes(9);
    udp.Fill(UdpG3::RESERVED_FF, UdpG3::RESERVED_FF_SIZE, 0xFF);
    std::copy(zone.begin(), zone.end(), udp.bytes.begin() + 5625);
    udp.Fill(UdpG3::SUPER_INDEX, osmerel::SUPER_BLK_LIST_SIZE, 0xFF);
    const int listed = in.U8() % 12;
    for (int i = 0; i < listed; ++i) {
        const BYTE word = static_cast<BYTE>(in.U8() % osmerel::SUPER_BLK_LIST_WORDS);
        udp.SetWord(UdpG3::SUPER_INDEX + 2u * word, (flags & 4) ? in.U16() : static_cast<WORD>(in.U8() % 32));
    }

    CTablesDriver drv(unit, units);
    drv.envirOk = (flags & 8) == 0;
    const DWORD P = fp.byPlaneNum, C = ch.byChannelNum, real = fp.wRealPageOfBlock;

    // Super-index copies at (list place, copy number), the page order the
    // firmware writes: page-major, then plane.
    std::vector<T_SUPER_INDEX> placed;
    const int copies = in.U8() % 8;
    for (int i = 0; i < copies; ++i) {
        const BYTE word = static_cast<BYTE>(in.U8() % osmerel::SUPER_BLK_LIST_WORDS);
        const DWORD k = in.U8() % 16;
        T_SUPER_INDEX si;
        const std::vector<BYTE> raw = in.Bytes(SuperIndex::SIZE);
        std::copy(raw.begin(), raw.end(), si.bytes.begin());
        if ((in.U8() & 7) != 0) si.SetDWord(SuperIndex::MAGIC, SuperIndex::MAGIC_VAL);
        si.SetDWord(SuperIndex::SIX, in.U8() % 8);
        placed.push_back(si);
        const BYTE c = word / 16, l = (word / 4) % 4;
        const auto die = DieOf(ch, ce, flash.get(), c, l);
        if (!die || P == 0) continue;
        const unsigned long long row =
            (1ull * udp.Word(UdpG3::SUPER_INDEX + 2u * word) * P + k % P) * real + k / P;
        if (row > 0xFFFFFFFFu) continue;
        DIE_ROW at = *die;
        at.row = static_cast<DWORD>(row);
        drv.Put(at, 0, si.bytes.data(), si.bytes.size());
    }

    // Index copies at op-block pages of one of the placed super indexes:
    // page o is page o / (P x C) of plane o mod P on channel index (o / P) mod C.
    const int indexes = placed.empty() ? 0 : in.U8() % 8;
    for (int i = 0; i < indexes; ++i) {
        const T_SUPER_INDEX& si = placed[in.U8() % placed.size()];
        const DWORD o = in.U16() % 1024;
        std::array<BYTE, 16> head{};
        const std::vector<BYTE> raw = in.Bytes(head.size());
        std::copy(raw.begin(), raw.end(), head.begin());
        if ((in.U8() & 7) != 0) LeStore32(head.data(), Index2K::MAGIC, Index2K::MAGIC_VAL);
        LeStore32(head.data(), Index2K::VERSION, in.U8() % 16);
        if (P == 0 || C == 0) continue;
        const BYTE c = static_cast<BYTE>((o / P) % C);
        const auto die = DieOf(ch, ce, flash.get(), c, si.Byte(SuperIndex::FIRST_LUN));
        if (!die) continue;
        const unsigned long long row =
            (1ull * si.Word(SuperIndex::INDEX_BLKS + 2u * c) * P + o % P) * real + o / (P * C);
        if (row > 0xFFFFFFFFu) continue;
        DIE_ROW at = *die;
        at.row = static_cast<DWORD>(row);
        drv.Put(at, 0, head.data(), head.size());
    }

    // Stray bytes anywhere, and rows that cannot be read.
    const int strays = in.U8() % 4;
    for (int i = 0; i < strays; ++i) {
        const DIE_ROW at{static_cast<BYTE>(in.U8() % 4), static_cast<BYTE>(in.U8() % 2), static_cast<BYTE>(in.U8() % 2),
                         (flags & 16) ? in.U32() : in.U16()};
        const std::vector<BYTE> bytes = in.Bytes(1 + in.U8() % 64);
        drv.Put(at, in.U16() % (unit * units - bytes.size() + 1), bytes);
    }
    const int failing = in.U8() % 3;
    for (int i = 0; i < failing; ++i)
        drv.failRows.insert({static_cast<BYTE>(in.U8() % 4), static_cast<BYTE>(in.U8() % 2),
                             static_cast<BYTE>(in.U8() % 2), in.U16()});
    if (flags & 32) drv.superIndexRam = in.Bytes(SuperIndex::SIZE);
    if (flags & 64) drv.indexRam = in.Bytes(64);

    const WORD total = fp.wTotalBlock;

    // The super-block analyser.
    osmerel::CSuperBlkMirrorDataMgr superBlk;
    const bool superOk = superBlk.Init(ch, &drv, flash.get(), udp.bytes.data() + UdpG3::SUPER_INDEX, ce);
    FUZZ_CHECK(superOk == HasMagic(superBlk.GetSuperIndex().bytes.data(), SuperIndex::MAGIC_VAL));
    FUZZ_CHECK(superOk == bool(superBlk.IsSuperIndexValid()));

    T_SUPER_INDEX latest;
    latest.SetDWord(SuperIndex::MAGIC, SuperIndex::MAGIC_VAL);  // a stale record the search must clear
    if (superBlk.GetLatestSuperIndex(latest)) {
        FUZZ_CHECK(HasMagic(latest.bytes.data(), SuperIndex::MAGIC_VAL));
        std::array<BYTE, osmerel::INDEX_OP_BLK_SIZE> op{};
        if (superBlk.GetIndexOpBlk(op.data()))
            FUZZ_CHECK(std::equal(op.begin(), op.end(), latest.bytes.begin() + osmerel::INDEX_OP_BLK_OFS));
    } else {
        FUZZ_CHECK(latest.bytes == T_SUPER_INDEX{}.bytes);
    }
    const DWORD counter = in.U8() % 8;
    T_SUPER_INDEX byCounter;
    if (superBlk.GetSuperIndexByCounter(counter, byCounter)) {
        FUZZ_CHECK(HasMagic(byCounter.bytes.data(), SuperIndex::MAGIC_VAL));
        FUZZ_CHECK(byCounter.DWord(SuperIndex::SIX) == counter);
    } else {
        FUZZ_CHECK(byCounter.bytes == T_SUPER_INDEX{}.bytes);
    }
    BYTE c = 0xEE, l = 0xEE, s = 0xEE;
    if (superBlk.FindSuperBlkByCounter(counter, c, l, s) && c != 0xEE)
        FUZZ_CHECK(superBlk.GetSuperBlk(c, l, s) != osmerel::SUPER_BLK_NONE);
    T_SUPER_INDEX ram;
    if (superBlk.ReadSuperIndexFromRam(ram)) {
        FUZZ_CHECK(drv.superIndexRam && HasMagic(ram.bytes.data(), SuperIndex::MAGIC_VAL));
    } else {
        FUZZ_CHECK(superBlk.GetFirstErrorCode() != 0);
    }

    // The algorithm-table analyser.
    osmerel::CAlgTabMirrorDataMgr algTab;
    const bool indexOk = algTab.Init(flash.get(), ch, ce, &drv, mirrortest::AlgTabPieces(udp), &superBlk);
    FUZZ_CHECK(fp.wTotalBlock == total);
    FUZZ_CHECK(indexOk == HasMagic(algTab.GetIndex().bytes.data(), Index2K::MAGIC_VAL));
    if (!indexOk) FUZZ_CHECK(algTab.GetFirstErrorCode() == osmerel::ALG_TAB_ERR_NO_INDEX);
    FUZZ_CHECK(indexOk == bool(algTab.IsIndexValid()));

    const DWORD low = in.U8() % 16, high = in.U8() % 16;
    std::vector<T_TAB_CLST_2KB_INDEX> older;
    std::vector<MirrorDataMgrDef::_INDEX_ADDR> addrs;
    e_Bool found = false;
    if (algTab.GetMultiIndex(low, high, older, addrs, found,
                             superBlk.GetSuperIndex().bytes.data() + osmerel::INDEX_OP_BLK_OFS)) {
        bool lowMet = false;
        for (const auto& ix : older) {
            const DWORD n = ix.DWord(Index2K::VERSION);
            FUZZ_CHECK(HasMagic(ix.bytes.data(), Index2K::MAGIC_VAL) && n >= low && n <= high);
            lowMet = lowMet || n == low;
        }
        FUZZ_CHECK(older.empty() ? addrs.empty() : addrs.size() % older.size() == 0);
        if (found && low <= high) FUZZ_CHECK(lowMet);
    }
    FUZZ_CHECK(fp.wTotalBlock == total);

    if (flags & 128) {
        const std::string settings = fuzzsupport::ToolRoot() + "/index.ini";
        fuzzsupport::WriteHostFile(settings, "[INDEX]\r\nINDEX_SIZE=" + std::to_string(in.U32() % 0x20000) + "\r\n");
        BYTE* sized = nullptr;
        if (algTab.LoadIndexBuf(flash.get(), ch, ce, &drv, &superBlk, settings, sized)) FUZZ_CHECK(sized != nullptr);
    }

    T_TAB_CLST_2KB_INDEX ramIndex;
    if (algTab.ReadIndexFromRam(ramIndex)) FUZZ_CHECK(drv.indexRam && HasMagic(ramIndex.bytes.data(), Index2K::MAGIC_VAL));

    std::vector<MirrorDataMgrDef::_BLK_ADDR> zoneList;
    algTab.GetZoneBlkList(zoneList);
    FUZZ_CHECK(zoneList.size() <= 1 && fp.wTotalBlock == total);

    // The wear tables and bad blocks read back from whatever the clusters
    // hold: every reported block lies on a present die, and the LUN words
    // come back as they were.
    if (indexOk && in.Bool()) {
        const WORD extended = fp.wExtendBlockOfLun;
        std::vector<MirrorDataMgrDef::_BLK_ADDR> bad(in.U8() * 8u);
        if (algTab.GetBadBlk(bad)) {
            for (const auto& b : bad) FUZZ_CHECK(b.byChannel < 8 && b.byCe < 16);
        }
        FUZZ_CHECK(fp.wTotalBlock == total && fp.wExtendBlockOfLun == extended);
    }

    // Cluster addresses: a table cluster read owns a buffer of its length
    // exactly when it succeeds, and a composed address decomposes to the
    // die it was composed from.
    const DWORD clst = in.U32();
    _RWE_REQUEST req;
    if (algTab.ReadTabClst(req, clst)) {
        FUZZ_CHECK(req.pDataBuff != nullptr && req.dwDataLen == udp.Byte(UdpG3::GEOMETRY + UdpG3::Geo::T) * 512u);
    } else {
        FUZZ_CHECK(req.pDataBuff == nullptr);
    }
    ReleaseRweRequest(req);
    const e_Bool tab = in.Bool();
    osmerel::CLST_POS pos;
    if (algTab.DecomposeClstAddr(clst, pos, tab) && pos.byCe != CHCELUN_NONE && pos.byLun != CHCELUN_NONE) {
        DWORD addr = 0;
        const DWORD inPage = in.U8() % 4, pageInLun = in.U16();
        if (algTab.ComposeClstAddr(pos.byChannel, pos.byCe, pos.byLun, inPage, pageInLun, tab, addr)) {
            osmerel::CLST_POS back;
            FUZZ_CHECK(algTab.DecomposeClstAddr(addr, back, tab));
            FUZZ_CHECK(back.byChannel == pos.byChannel && back.byCe == pos.byCe && back.byLun == pos.byLun);
        }
    }
    DWORD page = in.U16(), row = 0;
    (void)algTab.RowOfBlockPage(page, false, in.U16(), row);
    return 0;
}
