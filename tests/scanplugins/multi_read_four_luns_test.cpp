// A multi-address read on a simulated drive whose CEs carry four LUNs: the
// request's entry holds one LUN bit, so entries of LUN 2 and 3 would read
// LUN 0 and 1. A batch that fits goes as one request; any other is read one
// address at a time and still gives each die's own bytes.
#include <gtest/gtest.h>

#include <vector>

#include "scanplugins/common/ScanHelpers.h"
#include "tests/scanplugins/PluginRunFixture.h"

namespace {

class FourLunReadTest : public plugintest::PluginRunTest {
  protected:
    void SetUp() override {
        PluginRunTest::SetUp();
        AttachCleanDrive(3, false, [](pindrel::ModelSetup& setup) { setup.geometry.lunsPerCe = 4; });
    }

    // Byte i of the page programmed on LUN lun.
    static BYTE Pattern(BYTE lun, std::size_t i) { return static_cast<BYTE>(0x40 * lun + i * 7 + i / 512); }

    std::size_t HeadersOf(BYTE group) const {
        std::size_t n = 0;
        for (const auto& h : simDrive->Headers()) n += h.group == group ? 1 : 0;
        return n;
    }
};

TEST_F(FourLunReadTest, LunsAboveOneAreReadOneAddressAtATime) {
    constexpr DWORD kBlock = 12, kPage = 3;
    const DWORD rows = flash->m_tFlashParam.wRealPageOfBlock;
    for (BYTE lun = 0; lun < 4; ++lun) {
        std::vector<BYTE> raw(Model().GetGeometry().RawPageBytes());
        for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = Pattern(lun, i);
        ASSERT_EQ(Model().Program({0, 0, lun, kBlock, kPage}, raw.data()), pindrel::Status::Ok) << int(lun);
    }
    // Two slots of two sectors each: sectors 0-1 and 4-5 of the page.
    const auto addr = [&](BYTE lun) {
        _STR_SCAN_ADDR a{};
        a.byLun = lun;
        a.dwPageAddr = kBlock * rows + kPage;
        for (int k = 0; k < 4; ++k) a.adwDataOffset[k] = a.adwSectorCount[k] = 0xFFFFFFFF;
        a.adwDataOffset[0] = 0;
        a.adwSectorCount[0] = 2;
        a.adwDataOffset[1] = 4;
        a.adwSectorCount[1] = 2;
        return a;
    };
    scanplugins::CScanHelpers helpers(normal.get(), flash.get(), dev.get(), envir.get());
    const struct {
        const char* what;
        std::vector<BYTE> luns;
        bool oneRequest;
    } cases[] = {
        {"LUNs 0 and 1 fit", {0, 1}, true},
        {"LUNs 2 and 3", {2, 3}, false},
        {"LUN 3 beside LUN 1", {1, 3}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<_STR_SCAN_ADDR> addrs;
        for (BYTE lun : c.luns) addrs.push_back(addr(lun));
        const DWORD length = static_cast<DWORD>(addrs.size()) * 2048;
        const std::size_t multiBefore = HeadersOf(0x5B), singleBefore = HeadersOf(0x50);
        std::vector<BYTE> buffer;
        ASSERT_TRUE(helpers.MultiAddrRead(addrs, 1, 8, 4, 1024, length, buffer, "four-LUN read"));
        EXPECT_EQ(HeadersOf(0x5B) - multiBefore, c.oneRequest ? 1u : 0u);
        EXPECT_EQ(HeadersOf(0x50) - singleBefore, c.oneRequest ? 0u : 2 * addrs.size());
        ASSERT_EQ(buffer.size(), length);
        for (std::size_t n = 0; n < addrs.size(); ++n) {
            const BYTE lun = c.luns[n];
            bool same = true;
            for (std::size_t i = 0; i < 1024 && same; ++i) {
                same = buffer[n * 2048 + i] == Pattern(lun, i) && buffer[n * 2048 + 1024 + i] == Pattern(lun, 2048 + i);
            }
            EXPECT_TRUE(same) << "LUN " << int(lun) << " read another die's bytes";
        }
    }
}

}  // namespace
