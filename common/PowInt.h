// x to an integer power by repeated squaring. Serial-number fields use it for
// powers of ten, so it lives with the common library although the production
// flows own it.
#pragma once

inline double PowInt(double x, int n) {
    // |n| as unsigned so that the most negative int has a magnitude too.
    unsigned int m = n < 0 ? 0u - static_cast<unsigned int>(n) : static_cast<unsigned int>(n);
    double result = 1.0;
    while (m != 0) {
        if (m & 1u) result *= x;
        x *= x;
        m >>= 1;
    }
    return n < 0 ? 1.0 / result : result;
}
