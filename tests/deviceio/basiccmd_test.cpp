#include <gtest/gtest.h>

#include <type_traits>

#include "deviceio/BasicCMD.h"
#include "tests/support/CountingCMD.h"

TEST(BasicCMD, DefaultsOfTheOptionalOperations) {
    static_assert(std::is_abstract_v<CBasicCMD>);
    static_assert(std::has_virtual_destructor_v<CBasicCMD>);
    // A command set that overrides none of the optional operations.
    testsupport::CCountingCMD cmd;
    CBasicCMD& c = cmd;
    BYTE buf[512] = {};
    EXPECT_EQ(c.VendorDataIn(buf, sizeof buf), 0);
    EXPECT_EQ(c.ReadIdentifyData(buf, sizeof buf), 0);
    EXPECT_EQ(c.TrimSectors(0, 8), 0);
    EXPECT_EQ(c.IsRdtScanCode(), 1);
    EXPECT_EQ(c.GetFirstErrorCode(), 0);
    EXPECT_EQ(c.GetPartNameOfFirstErr(), "");
    c.ForceCloseDevice();  // a no-op where the set has nothing to force
}
