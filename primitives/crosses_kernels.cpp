// Crosses: bars on which a first series rises above a second one after having stayed a number not
// above it for a given number of bars.
#include <cmath>

#include "primitives/crosses_kernels.h"
#include "primitives/vectors.h"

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

namespace {

// One count for every bar, four bars at a time. last_bad is a running maximum of the indices of
// the bad bars (a NaN or above b), kept as doubles (exact below 2^53) so that it runs in the lanes
// beside the comparisons: within four bars by two shifted maxima, from group to group by one.
TV_INLINE void longcross_fixed_body(const double* a, int32_t a_step, const double* b, int32_t b_step,
                                    uint8_t* out, int32_t n, int16_t N) noexcept {
    if (n <= 0) return;
    const double k = N >= 1 ? N : 1;
    const Double4 none = splat4(-1.0), iota = {0.0, 1.0, 2.0, 3.0};
    auto max = [](Double4 x, Double4 y) { return x > y ? x : y; };
    Double4 last_bad = none;  // the last bad bar before the group, in every lane
    int32_t i = 1;
    out[0] = 0;  // no bar precedes bar 0
    for (; i + 4 <= n; i += 4) {
        // The bars before i .. i + 3, and the bars themselves.
        const Double4 ap = a_step ? load4(a + i - 1) : splat4(a[0]);
        const Double4 bp = b_step ? load4(b + i - 1) : splat4(b[0]);
        const Double4 ac = a_step ? load4(a + i) : ap;
        const Double4 bc = b_step ? load4(b + i) : bp;
        const Double4 before = splat4(static_cast<double>(i - 1)) + iota;
        Double4 bad = (ap > bp) | (ap != ap) ? before : none;
        bad = max(bad, __builtin_shufflevector(none, bad, 0, 4, 5, 6));
        bad = max(bad, __builtin_shufflevector(none, bad, 0, 1, 4, 5));
        bad = max(bad, last_bad);
        const Double4 first = before + splat4(1.0 - k);  // i - k for each bar i of the group
        const auto mark = (ac > bc) & (first >= splat4(0.0)) & (bad < first);
        for (int l = 0; l < 4; ++l) out[i + l] = static_cast<uint8_t>(mark[l] & 1);
        last_bad = __builtin_shufflevector(bad, bad, 3, 3, 3, 3);
    }
    // The last bars one by one, from the last bad bar before them (the groups' maximum stops
    // short of the bar before the next group).
    int64_t bad_at = static_cast<int64_t>(last_bad[0]);
    const int64_t kk = static_cast<int64_t>(k);
    {
        const double ap = a[a_step ? i - 1 : 0], bp = b[b_step ? i - 1 : 0];
        bad_at = (ap > bp) | std::isnan(ap) ? i - 1 : bad_at;
    }
    for (; i < n; ++i) {
        const double ai = a[a_step ? i : 0], bi = b[b_step ? i : 0];
        const bool up = ai > bi;
        out[i] = up & (i - kk >= 0) & (bad_at < i - kk);
        bad_at = up | std::isnan(ai) ? i : bad_at;
    }
}
const auto longcross_fixed_form = dispatch::choose<longcross_fixed_body>();

}  // namespace

void longcross_kernel_fixed(const double* a, int32_t a_step, const double* b, int32_t b_step, uint8_t* out,
                            int32_t n, int16_t N) {
    longcross_fixed_form(a, a_step, b, b_step, out, n, N);
}

}  // namespace talvex
