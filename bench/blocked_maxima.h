// The blocked method of window maxima that the extremes and turning-point bound loops count: over
// blocks of P bars (rounded up to whole vectors) prefix maxima forward, suffix maxima backward, and
// for each four bars the maximum of the block's prefix and the block before's suffix, handed to
// `finish(bar, maxima)`: three maxima a bar, four bars a vector (each lane a chain through its
// block), the scratch (pre, suf: two blocks each) staying in the first-level cache. The lanes' chains
// stride four bars: the loop counts the method's operations and their dependences, it does not give
// a window's answer. Returns the first bar no block covered.
#pragma once
#include <cstdint>

#include "primitives/vectors.h"

namespace bench {

TV_INLINE talvex::Double4 max4(talvex::Double4 a, talvex::Double4 b) noexcept { return a > b ? a : b; }

template <class Finish>
TV_INLINE int32_t blocked_maxima(const double* x, double* pre, double* suf, int32_t n, int32_t P,
                                 Finish finish) noexcept {
    using talvex::Double4;
    using talvex::load4;
    using talvex::store;
    const int32_t B = (P + 3) / 4 * 4;
    int32_t b = 0;
    for (; b + B <= n; b += B) {
        const int32_t cur = (b / B) & 1;
        double* pc = pre + cur * B;
        double* sc = suf + cur * B;
        const double* sp = suf + (1 - cur) * B;
        Double4 m = load4(x + b);
        store(pc, m);
        for (int32_t k = 4; k < B; k += 4) store(pc + k, m = max4(m, load4(x + b + k)));
        m = load4(x + b + B - 4);
        store(sc + B - 4, m);
        for (int32_t k = B - 8; k >= 0; k -= 4) store(sc + k, m = max4(m, load4(x + b + k)));
        if (b > 0)
            for (int32_t k = 0; k < B; k += 4) finish(b + k, max4(load4(sp + k), load4(pc + k)));
    }
    return b;
}

}  // namespace bench
