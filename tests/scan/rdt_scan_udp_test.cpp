// The RDT-scan firmware's parameter image: its layout on example drives, the
// sections it shares with the scan environments, the settings that switch
// parts of it, and the inputs that refuse a build.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

#include "boot/TabTypes.h"
#include "common/SettingConf.h"
#include "deviceio/CdbFields.h"
#include "flashconf/McuConf.h"
#include "scan/BaseEnvir.h"
#include "scan/RdtScanUdpManage.h"
#include "tests/scan/ScanFixture.h"

namespace {

using Bytes = std::vector<BYTE>;
using CdbFields::GetLe16;
using CdbFields::GetLe32;
namespace U = scan::RdtUdp;

// U = 2 units per sector group (bits 9-15), X = 8 (bits 16-23), divisor 1 (bits 24-31).
constexpr DWORD kDmaLenCfg = 0x01080400;

// Every test builds an image from the drive records of the base fixture into a buffer it owns and
// reads it back by offset. The settings made in SetUp are the baseline that a test then overrides,
// so an override has to come before the Build it is meant to affect.
class RdtScanUdpTest : public scantest::ScanTest {
  protected:
    void SetUp() override {
        ScanTest::SetUp();
        SetParam("RDT", "REG_DMA2_LEN_CFG", "0x01080400");
        SetParam("RDT", "REG_NF_CFG", "0x11223344");
        SetParam("RDT", "REG_USER_DATA_EN", "0x5");
        // Each word has a different low half and the same high half. The per-LUN section can then
        // show which half it keeps: word 511 is 0xABCD01FF, and the image holds 0x01FF, which is
        // 511.
        for (std::size_t i = 0; i < U::LUN_TABLE_SIZE / 4; ++i) CdbFields::PutLe32(lunTable + 4 * i, 0xABCD0000u + i);
    }
    // Makes a new manager for each call, so nothing carries over between two builds except the
    // image buffer, the records and the settings. Returns 1 for a built image and 0 for a refused
    // one; a null map list means there are no table-map blocks to place.
    int Build(const _STR_DEVICE_INFO* dev, const std::vector<TAB_MAP>* maps = nullptr) {
        scan::CRDTScanUdpManage m;
        m.SetFlashConf(flash.get());
        return m.BuildRdtScanUdp(image, dev, lunTable, maps);
    }
    // Copies bytes out without a range check, so off + len has to stay within U::SIZE.
    Bytes At(std::size_t off, std::size_t len) const { return Bytes(image + off, image + off + len); }

    // Zeroed once per test and not between builds. A test that must tell written bytes from
    // skipped ones fills it with 0xEE first.
    BYTE image[U::SIZE] = {};
    BYTE lunTable[U::LUN_TABLE_SIZE] = {};
};

// Walks the image section by section for four drive shapes, one of them with a channel gap.
// Expected values come from the drive description or the loaded records rather than from the
// builder.
TEST_F(RdtScanUdpTest, FieldsLieAtTheirOffsetsOnEachExampleDrive) {
    for (const char* name : {"N18A-2x2x2x4", "N18A-4x2-gap", "B17A-1x1x1x2", "B27A-4x2x2x2"}) {
        SCOPED_TRACE(name);
        Load(name);
        SetParam("TEST_PROCEDURE", "IS_LLF", "False");
        SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
        // The fill makes the builder's writes visible: a byte that is still 0xEE afterwards was
        // left alone, while 0 or 0xFF was put there on purpose. Several checks below depend on
        // this difference.
        std::memset(image, 0xEE, sizeof image);
        ASSERT_EQ(Build(normal.get()), 1);
        const auto& part = drive->part;
        CSettingConf* s = CSettingConf::GetInstance();

        // The leading 8192 bytes are cleared by the build itself, since the buffer held 0xEE
        // before it.
        EXPECT_EQ(At(0, 8192), Bytes(8192, 0));
        const BYTE* h = image + U::HEADER;
        EXPECT_EQ(h[0], s->GetIsRdtTest() ? 1 : 0);
        EXPECT_EQ(h[1], 0xEE);  // not built without low-level formatting
        EXPECT_STREQ(reinterpret_cast<const char*>(h + 4), (s->GetMainVer() + "." + s->GetSubVer()).c_str());
        EXPECT_EQ(GetLe32(h + 68), 60000u);
        EXPECT_EQ(h[36], 0xEE);

        for (BYTE ch = 0; ch < 4; ++ch)
            for (BYTE ce = 0; ce < 4; ++ce) {
                // A CE counts as present only if its channel exists, the channel is not a gap, and
                // the CE number is below the drive's count. The map has four bytes per channel, so
                // channel 1, CE 2 is byte 6.
                const bool present = ch < drive->channels && drive->ChannelPresent(ch) && ce < drive->ces;
                EXPECT_EQ(image[U::CE_MAP + ch * 4 + ce], present ? 1 : 0) << int(ch) << "/" << int(ce);
            }

        const BYTE* r = image + U::REG_CFG;
        EXPECT_EQ(GetLe32(r + 0), 0x11223344u);
        EXPECT_EQ(GetLe32(r + 12), ext.dwRegAleCleTimCfg);
        EXPECT_EQ(At(U::REG_CFG + 44, 17), Bytes(17, 0xFF));
        EXPECT_EQ(r[63], ext.byPadFlashOdt);
        EXPECT_EQ(GetLe32(r + 88), ext.byRdtRegBchMode);
        EXPECT_EQ(GetLe32(r + 92), kDmaLenCfg);
        EXPECT_EQ(GetLe32(r + 104), 5u);
        EXPECT_EQ(GetLe32(r + 108), 1u);
        EXPECT_EQ(image[U::FLASH_OP + 5], 0xFF);
        EXPECT_EQ(image[U::FLASH_OP + 7], 0xEE);

        const BYTE* f = image + U::GEOMETRY;
        const DWORD planes = part.planes;
        // Absent channels are subtracted, so a drive with a gap reports the channels it really has
        // and not the highest channel number plus one.
        EXPECT_EQ(f[0], drive->channels - drive->absentChannels.size());
        EXPECT_EQ(f[1], drive->ces);
        EXPECT_EQ(f[2], part.lunsPerChip);
        EXPECT_EQ(f[3], 0xFF);
        EXPECT_EQ(f[5], planes);
        EXPECT_EQ(GetLe16(f + 6), part.pages);
        EXPECT_EQ(GetLe16(f + 8), part.realPages);
        // The row span uses the rounded block count and not the real one: 1000 blocks span 1024,
        // which at 256 pages makes 262144 rows.
        EXPECT_EQ(GetLe32(f + 16), part.realPages * scan::LunRowSpan(part.blocks));
        EXPECT_EQ(GetLe16(f + 20), part.blocks);
        EXPECT_EQ(f[23], 2);
        EXPECT_EQ(GetLe16(f + 26), part.blocks / planes);
        EXPECT_EQ(GetLe16(f + 30), part.sectorsPerPage * 512);
        EXPECT_EQ(GetLe16(f + 32), static_cast<WORD>(part.bytesPerPage - part.sectorsPerPage * 512));
        EXPECT_EQ(GetLe16(f + 34), 8);
        EXPECT_EQ(GetLe16(f + 36), part.slcPages);
        const auto* ecc = CMcuConf::GetInstance()->FindEccMode(static_cast<std::int16_t>(ext.byRdtRegBchMode));
        // The entry is dereferenced for the spare-byte check below, so a missing one has to end
        // the test here.
        ASSERT_NE(ecc, nullptr);
        const BYTE a = static_cast<BYTE>(part.sectorsPerPage / 2);
        // The field is one byte, so the result is taken modulo 256. The inner narrowing does not
        // change it, because wrapping a product early or late leaves the same low byte. With 32
        // sectors per page, a is 16 and the last term is 128.
        EXPECT_EQ(f[38], static_cast<BYTE>(part.bytesPerPage - static_cast<BYTE>(BYTE(ecc->wValue3) * a) -
                                           static_cast<BYTE>(8 * a)));
        EXPECT_EQ(f[39], 0xFF);

        // The environment builds the same option and extra-parameter sections.
        scan::CBaseEnvir env(name);
        // The environment reads its records through these pointers, so they are set before the
        // sections are built. Both builders get the same flash and extended records, which is what
        // makes their sections comparable.
        env.SetPointers(cmd.get(), normal.get(), slc.get(), flash.get(), &ext);
        env.RunInits(scan::T_RDT_FLASH_EX_PARAM);
        Bytes op = At(U::RDT_OP, 84);
        // These seven option bytes are left untouched in the image. Each is checked for the fill
        // value and then replaced by the environment's byte, so that one comparison can cover the
        // other 77.
        for (int i : {52, 53, 67, 73, 81, 82, 83}) {
            EXPECT_EQ(op[i], 0xEE) << i;
            op[i] = env.Section(scan::T_RDT_OP)[i];
        }
        EXPECT_EQ(op, Bytes(env.Section(scan::T_RDT_OP), env.Section(scan::T_RDT_OP) + 84));
        EXPECT_EQ(At(U::FLASH_EX_PARAM, 40),
                  Bytes(env.Section(scan::T_RDT_FLASH_EX_PARAM), env.Section(scan::T_RDT_FLASH_EX_PARAM) + 40));
        for (auto [sec, off, len] : {std::tuple{scan::T_READ_STATUS_CQ_CMD, U::READ_STATUS_CQ, 2},
                                     {scan::T_TWO_PLANE_DATAOUT, U::TWO_PLANE_DATAOUT, 3},
                                     {scan::T_FEATURE_SET, U::FEATURE_SET, 9},
                                     {scan::T_MODE_SWITCH, U::MODE_SWITCH, 8}})
            EXPECT_EQ(At(off, len), Bytes(env.Section(sec), env.Section(sec) + len)) << sec;
        EXPECT_EQ(At(U::ERASE_CQ + 3, 5), Bytes(5, 0xFF));
        EXPECT_EQ(image[U::READ_CQ + 7], 0xFF);
        const _STR_FLASH_CQ cq = scan::LoadEnvirCq(flash.get());
        // Of the 632 program bytes, the first 18 and the last 192 are compared with the command
        // table, and bytes 18 to 55 must be 0xFF. Bytes 56 to 439 are not compared here.
        EXPECT_EQ(At(U::PROG_CQ, 18), Bytes(cq.abyCq, cq.abyCq + 18));
        EXPECT_EQ(At(U::PROG_CQ + 18, 38), Bytes(38, 0xFF));
        EXPECT_EQ(At(U::PROG_CQ + 440, 192), Bytes(cq.abyCq + 440, cq.abyCq + 632));

        const _STR_WORDLINE_MAP wl = flash->m_WordLineMap.GetWordLineMap();
        EXPECT_EQ(std::memcmp(image + U::WORDLINE_MAP, &wl, sizeof wl), 0);
        const _STR_FAE_SET fae = s->GetFaeSet();
        EXPECT_EQ(At(U::SCAN_CIRCLES, 8), Bytes(fae.RDT_SCAN_CIRCLE, fae.RDT_SCAN_CIRCLE + 8));
        EXPECT_EQ(GetLe32(image + U::KIND_TAG), U::KIND_TAG_RDT);

        const BYTE* l = image + U::PER_LUN;
        EXPECT_EQ(l[0], 1);
        EXPECT_EQ(GetLe16(l + 4), 0x0000);
        // Entries are two bytes wide and start at offset 4, so 512 of them end at 1028, where the
        // next word is 0.
        EXPECT_EQ(GetLe16(l + 4 + 2 * 511), 511);
        EXPECT_EQ(GetLe16(l + 1028), 0);
        // Table-map blocks and algorithm parameters are the caller's bytes.
        EXPECT_EQ(At(U::TAB_MAP_BLOCKS, 552), Bytes(552, 0xEE));
    }
}

// A null device record is accepted and still builds. This differs from a manager without a flash
// configuration, which refuses.
TEST_F(RdtScanUdpTest, NoDeviceRecordLeavesThePresenceAndCountsZero) {
    ASSERT_EQ(Build(nullptr), 1);
    EXPECT_EQ(At(U::CE_MAP, 16), Bytes(16, 0));
    EXPECT_EQ(image[U::GEOMETRY + 0], 0);
    EXPECT_EQ(image[U::GEOMETRY + 1], 0);
}

TEST_F(RdtScanUdpTest, ChannelAndCeCountsFollowTheRecord) {
    // Four channels of two CEs, CE 1 of channel 2 off, channel 3 off.
    _STR_DEVICE_INFO& dev = *normal;
    _STR_DEVICE_MODEL& m = dev.model;
    m.byChannelNum = 4;
    for (BYTE ch = 0; ch < 4; ++ch) {
        m.abyChannelOff[ch] = 0;
        m.atCe[ch].byCeNum = 2;
        std::memset(m.atCe[ch].abyCeOff, 0xFF, sizeof m.atCe[ch].abyCeOff);
        // A zero marks a CE as on, so CEs 0 and 1 of each channel start enabled before single ones
        // are switched off below.
        m.atCe[ch].abyCeOff[0] = m.atCe[ch].abyCeOff[1] = 0;
    }
    m.atCe[2].abyCeOff[1] = 1;
    m.abyChannelOff[3] = 1;
    ASSERT_EQ(Build(&dev), 1);
    EXPECT_EQ(At(U::CE_MAP, 16), (Bytes{1, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(image[U::GEOMETRY + 0], 3);
    // The CE count stays at 2 although channel 2 has just one CE on, and the channel count of 3
    // leaves out the channel that is off.
    EXPECT_EQ(image[U::GEOMETRY + 1], 2);
}

TEST_F(RdtScanUdpTest, BlockCountsGiveTheLunSpanAndRowMasks) {
    struct Case {
        WORD blocks;
        WORD realPages;
        BYTE luns;
        DWORD spanRows;  // geometry word 16
        DWORD lunMask;
    };
    // R = 256 (8 halvings); B 1024 -> Q 1024, R * Q = 2^18: LUN bits from 18.
    // B above 32768 -> Q = 2^31, R * Q truncated to 0, which halves to no bits.
    const Case cases[] = {
        {1024, 256, 1, 256u * 1024, 0xFFFFFFFFu},
        {1024, 256, 2, 256u * 1024, ~(1u << 18)},
        {1000, 256, 4, 256u * 1024, ~(3u << 18)},
        {40000, 256, 2, 0, ~1u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        flash->m_tFlashParam.wBlockOfLun = c.blocks;
        // The extended blocks are set to zero so that the case's block count is the whole total.
        flash->m_tFlashParam.wExtendBlockOfLun = 0;
        flash->m_tFlashParam.wRealPageOfBlock = c.realPages;
        flash->m_tFlashParam.byLunOfChip = c.luns;
        ASSERT_EQ(Build(normal.get()), 1);
        EXPECT_EQ(GetLe32(image + U::GEOMETRY + 16), c.spanRows);
        EXPECT_EQ(GetLe32(image + U::ROW_MASKS), c.lunMask);
    }
    // Plane mask: planes above the 8 row bits of R.
    const BYTE planes = image[U::GEOMETRY + 5];
    const DWORD planeBits = planes <= 1 ? 0 : planes <= 2 ? 1 : 2;
    // Reads the image of the last case; every case uses 256 pages, so the shift by 8 fits all of
    // them. Two planes give 0xFFFFFEFF and four give 0xFFFFFCFF.
    EXPECT_EQ(GetLe32(image + U::ROW_MASKS + 4), ~(((1u << planeBits) - 1) << 8));
}

TEST_F(RdtScanUdpTest, SwitchesChangeTheirSections) {
    SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "True");
    SetParam("TEST_PROCEDURE", "IS_SPI_RDT", "True");
    SetParam("TEST_PROCEDURE", "IS_LLF", "True");
    std::memset(image, 0xEE, sizeof image);
    ASSERT_EQ(Build(normal.get()), 1);
    EXPECT_EQ(At(U::PER_LUN, 1030), Bytes(1030, 0));
    EXPECT_EQ(GetLe32(image + U::KIND_TAG), 0u);
    EXPECT_EQ(image[U::HEADER + 1], U::LLF_BUILT);
    const BYTE* a = image + U::ALG_PARAM;
    // This byte has three states: 0 with binding off, as the second build shows, 1 with binding
    // on, and 2 when the record also asks for plane alignment.
    EXPECT_EQ(a[34], ext.dwAlgVirtualBindNeedPlaneAlign != 0 ? 2 : 1);
    EXPECT_EQ(GetLe16(a + 22), static_cast<WORD>(ext.dwAlgMaxVirtualPlaneBindBlkNum));
    // Only bit 0 of this byte belongs to the build; the other seven must still carry the caller's
    // 0xEE.
    EXPECT_EQ(a[35] & 0xFE, 0xEE);
    EXPECT_EQ(GetLe32(a + 36), ext.dwMaxRowAddrVal);
    EXPECT_EQ(GetLe16(a + 6), CSettingConf::GetInstance()->GetFaeSet().DZ_TLC_RECY_OP_BLK_PERCENTAGE);
    EXPECT_NE(GetLe16(a + 32), 0);
    // No table-map list: the slots keep the caller's bytes.
    EXPECT_EQ(At(U::TAB_MAP_BLOCKS, 512), Bytes(512, 0xEE));

    SetPrivate("DEBUG", "IS_VIRTUAL_PLAEN_BIND_BLK", "False");
    // Filled again so that values from the first build cannot pass for values of the second, in
    // which only the binding switch differs.
    std::memset(image, 0xEE, sizeof image);
    ASSERT_EQ(Build(normal.get()), 1);
    EXPECT_EQ(image[U::ALG_PARAM + 34], 0);
    EXPECT_EQ(image[U::ALG_PARAM + 22], 0xEE);
}

TEST_F(RdtScanUdpTest, KindZeroTableBlocksFillTheirSlots) {
    BYTE blocks[4][32];
    // Each block is filled with its own number, 0x10 to 0x13, so a slot's content tells which
    // entry reached it.
    for (int i = 0; i < 4; ++i) std::memset(blocks[i], 0x10 + i, 32);
    auto entry = [&](DWORD kind, BYTE ch, BYTE ce, DWORD row, int block) {
        _STR_TAB_MAP_ENTRY e;
        e.dwTabKind = kind;
        e.byCh = ch;
        e.byCe = ce;
        e.dwRow = row;
        e.pData = blocks[block];
        return e;
    };
    std::vector<TAB_MAP> maps(2);
    ASSERT_TRUE(maps[0].Insert(entry(0, 1, 2, 0, 0)));
    // Channel 9 and CE 9 have no slot, yet the build succeeds: the kind is looked at before the
    // position, so entries of other kinds cannot cause a refusal.
    ASSERT_TRUE(maps[0].Insert(entry(3, 9, 9, 0, 1)));  // other kinds are never placed
    ASSERT_TRUE(maps[1].Insert(entry(0, 1, 2, 5, 2)));  // replaces the first in its slot
    ASSERT_TRUE(maps[1].Insert(entry(0, 3, 3, 0, 3)));

    SetParam("TEST_PROCEDURE", "IS_LLF", "False");
    std::vector<TAB_MAP> bad(1);
    ASSERT_TRUE(bad[0].Insert(entry(0, 4, 0, 0, 0)));
    EXPECT_EQ(Build(normal.get(), &bad), 1);  // not looked at without low-level formatting

    SetParam("TEST_PROCEDURE", "IS_LLF", "True");
    ASSERT_EQ(Build(normal.get(), &maps), 1);
    // The slot number is channel * 4 + CE, here 6, which starts at byte 192. It holds 0x12 because
    // the lists are walked in order and the later list wins.
    EXPECT_EQ(At(U::TAB_MAP_BLOCKS + (1 * 4 + 2) * 32, 32), Bytes(32, 0x12));
    EXPECT_EQ(At(U::TAB_MAP_BLOCKS + 15 * 32, 32), Bytes(32, 0x13));
    EXPECT_EQ(At(U::TAB_MAP_BLOCKS, 32), Bytes(32, 0));

    // Channel or CE 4 and up has no slot.
    for (auto [ch, ce] : {std::pair<BYTE, BYTE>{4, 0}, {0, 4}, {5, 5}}) {
        // Each position gets its own list, so every one has to cause the refusal by itself.
        std::vector<TAB_MAP> outside(1);
        ASSERT_TRUE(outside[0].Insert(entry(0, ch, ce, 0, 0)));
        EXPECT_EQ(Build(normal.get(), &outside), 0) << int(ch) << "/" << int(ce);
    }
}

TEST_F(RdtScanUdpTest, RefusedInputs) {
    struct Case {
        const char* what;
        std::function<void()> set;
    };
    // Each case breaks one input. The two DMA words differ from the working 0x01080400 in a single
    // field: the first has zero in bits 9-15, the second zero in bits 24-31.
    const Case cases[] = {
        {"no unit count in the DMA length", [this] { SetParam("RDT", "REG_DMA2_LEN_CFG", "0x01080000"); }},
        {"no divisor in the DMA length", [this] { SetParam("RDT", "REG_DMA2_LEN_CFG", "0x00080400"); }},
        {"no pages per block", [this] { flash->m_tFlashParam.wPageOfBlock = 0; }},
        {"no ECC entry for the BCH mode", [] { CMcuConf::GetInstance()->m_vecEccMode.clear(); }},
        {"no extended record", [this] { flash->m_strFlashId = "AAAAAAAAAAAA"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load("N18A-2x2x2x4");
        SetParam("RDT", "REG_DMA2_LEN_CFG", "0x01080400");
        // Discards the configuration object that the ECC case empties, so the next case does not
        // start with its cleared list.
        CMcuConf::ReleaseInstance();
        // A successful build before each change shows that the refusal afterwards comes from that
        // change alone.
        ASSERT_EQ(Build(normal.get()), 1);
        c.set();
        EXPECT_EQ(Build(normal.get()), 0);
    }
    CMcuConf::ReleaseInstance();
    scan::CRDTScanUdpManage none;
    EXPECT_EQ(none.BuildRdtScanUdp(image, nullptr, lunTable, nullptr), 0);
}

TEST_F(RdtScanUdpTest, LongVersionIsCutAndNameWithoutLunCountLeavesExtraParamsAtTwo) {
    SetPrivate("APP", "SUB_VER", std::string(40, 'v'));
    std::strcpy(flash->m_tFlashParam.szFlashName, "NOLUNCOUNT");
    ASSERT_EQ(Build(normal.get()), 1);
    // 31 characters and the terminator fill bytes 4 to 35 of the header. Byte 36 lies just past
    // the text, which is why the layout test expects it untouched.
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(image + U::HEADER + 4)), 31u);
    EXPECT_EQ(GetLe16(image + U::FLASH_EX_PARAM + 0), 0);
    EXPECT_EQ(GetLe16(image + U::FLASH_EX_PARAM + 2), 2);
    EXPECT_EQ(GetLe16(image + U::FLASH_EX_PARAM + 4), 0);
}

}  // namespace
