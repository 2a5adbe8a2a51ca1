// Crosses: bars on which a first series rises above a second one after having stayed a number not
// above it for a given number of bars.
#include <cmath>

#include "primitives/crosses_kernels.h"

namespace talvex {

namespace {

template <class A, class B, class K>
void longcross_impl(A a, B b, uint8_t* out, int32_t n, K count) {
    // last_bad: the last bar before i on which a was NaN or above b; bar i is marked when a rises
    // above b and none of its k preceding bars (all present) is bad. A NaN in b does not make a bar
    // bad: the function's defined behaviour, which callers rely on.
    int64_t last_bad = -1;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t c = count(i);
        const int64_t k = c >= 1 ? c : 1;
        const double ai = a(i), bi = b(i);
        const bool up = ai > bi;
        out[i] = up & (i - k >= 0) & (last_bad < i - k);
        // Branch-free: the comparisons flip at random from bar to bar.
        const int64_t m = -static_cast<int64_t>(up | std::isnan(ai));
        last_bad = (i & m) | (last_bad & ~m);
    }
}

}  // namespace

void longcross_kernel(const double* a, const double* b, uint8_t* out, int32_t n, const int16_t* N) {
    longcross_impl([a](int32_t i) { return a[i]; }, [b](int32_t i) { return b[i]; }, out, n,
                   [N](int32_t i) { return N[i]; });
}

void longcross_kernel_fixed(const double* a, int32_t a_step, const double* b, int32_t b_step, uint8_t* out,
                            int32_t n, int16_t N) {
    auto fixed = [N](int32_t) { return N; };
    if (n <= 0 || (a_step && b_step))
        longcross_impl([a](int32_t i) { return a[i]; }, [b](int32_t i) { return b[i]; }, out, n, fixed);
    else if (b_step)
        longcross_impl([v = a[0]](int32_t) { return v; }, [b](int32_t i) { return b[i]; }, out, n, fixed);
    else
        longcross_impl([a](int32_t i) { return a[i]; }, [v = b[0]](int32_t) { return v; }, out, n, fixed);
}

}  // namespace talvex
