/*
 * Pins PowInt for zero, positive and negative exponents, including INT_MIN.
 */
#include "common/PowInt.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

TEST(PowInt, IntegerPowers) {
    EXPECT_EQ(PowInt(10.0, 0), 1.0);
    EXPECT_EQ(PowInt(0.0, 0), 1.0);
    EXPECT_EQ(PowInt(10.0, 1), 10.0);
    EXPECT_EQ(PowInt(10.0, 9), 1e9);
    EXPECT_EQ(PowInt(2.0, 31), 2147483648.0);
    EXPECT_EQ(PowInt(-3.0, 3), -27.0);
    EXPECT_EQ(PowInt(2.0, -3), 0.125);
    // 0.01 has no exact binary form, so this result may differ by a few units in the last place.
    EXPECT_DOUBLE_EQ(PowInt(10.0, -2), 0.01);
    // The most negative exponent still has a magnitude.
    EXPECT_EQ(PowInt(1.0, INT_MIN), 1.0);
    // 2^-2147483648 lies far below the smallest double and underflows to 0.
    EXPECT_EQ(PowInt(2.0, INT_MIN), 0.0);
    for (int k = 0; k <= 15; ++k) EXPECT_EQ(PowInt(10.0, k), std::pow(10.0, k)) << k;
}

}  // namespace
