// Kernels of ATR, BOLL, BOLL_M, KTN and TAQ: the true range and its mean, standard-deviation bands
// around a rolling mean, a channel around the average typical price and the high-low channel.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "indicators/bands_kernels.h"
#include "primitives/window_sums.h"
#include "primitives/dispatch.h"
#include "primitives/kernels.h"
#include "primitives/vectors.h"

namespace talvex {

namespace {
constexpr double inf_v = std::numeric_limits<double>::infinity();
}  // namespace

void atr_kernel(const double* close, const double* high, const double* low, double* tr, double* atr,
                int32_t count, int32_t period) {
    for (int32_t i = 0; i < count; ++i) {
        // Bar 0 has no previous close: its NaN loses every comparison, leaving high - low.
        const double pc = i >= 1 ? close[i - 1] : nan;
        const double a = std::fabs(pc - high[i]);
        const double b = high[i] - low[i];
        const double u = a > b ? a : b;
        const double c = std::fabs(pc - low[i]);
        tr[i] = c > u ? c : u;
    }
    ma_kernel(tr, atr, count, period);
}

namespace {

// The bars from `i` on whose bands an AVX2 form computes, eight at a time; returns the first bar
// it leaves to the one-window loop (the baseline form leaves them all).
int32_t bands_head_base(const double*, int32_t, const double*, double*, double*, int32_t i, int32_t) noexcept {
    return i;
}

#if TV_DISPATCH_AVX2

// The bands of the eight bars whose windows of P >= 2 bars start at w[0] .. w[7]: window_stddev's
// arithmetic with both sums in four-lane AVX2 vectors (element-wise IEEE arithmetic, no fused
// multiply-add), for processors that have it.
TV_AVX2 void bands8_avx2(const double* w, int32_t P, const double* mid, double* ub, double* lb) noexcept {
    const double pd = static_cast<double>(P), c = static_cast<double>(P - 1);
    const Double4 zero = {0.0, 0.0, 0.0, 0.0}, p = {pd, pd, pd, pd}, c4 = {c, c, c, c};
    Double4 s0 = zero, s1 = zero;
    for (int32_t t = 0; t < P; ++t) {
        Double4 a, b;
        std::memcpy(&a, w + t, sizeof a);
        std::memcpy(&b, w + t + 4, sizeof b);
        s0 += a;
        s1 += b;
    }
    const Double4 m0 = s0 / p, m1 = s1 / p;
    Double4 q0 = zero, q1 = zero;
    for (int32_t t = 0; t < P; ++t) {
        Double4 a, b;
        std::memcpy(&a, w + t, sizeof a);
        std::memcpy(&b, w + t + 4, sizeof b);
        const Double4 d0 = a - m0, d1 = b - m1;
        q0 += d0 * d0;
        q1 += d1 * d1;
    }
    // The square root is correctly rounded in every lane, as std::sqrt is.
    const Double4 sd[2] = {__builtin_ia32_sqrtpd256(q0 / c4), __builtin_ia32_sqrtpd256(q1 / c4)};
    for (int h = 0; h < 2; ++h) {
        Double4 m;
        std::memcpy(&m, mid + 4 * h, sizeof m);
        const Double4 up = (sd[h] + sd[h]) + m, down = m - (sd[h] + sd[h]);
        std::memcpy(ub + 4 * h, &up, sizeof up);
        std::memcpy(lb + 4 * h, &down, sizeof down);
    }
}

TV_AVX2 int32_t bands_head_avx2(const double* close, int32_t period, const double* mid, double* ub, double* lb,
                                int32_t i, int32_t count) noexcept {
    for (; i + 8 <= count; i += 8) bands8_avx2(close + (i - period + 1), period, mid + i, ub + i, lb + i);
    return i;
}
const auto bands_head = dispatch::choose(bands_head_avx2, bands_head_base);
#else
const auto bands_head = bands_head_base;
#endif

}  // namespace

void boll_kernel(const double* close, double* mid, double* ub, double* lb, int32_t count,
                 int32_t period) noexcept {
    ma_kernel(close, mid, count, period);
    // Each bar's deviation goes straight into its bands instead of through a buffer.
    auto bands = [&](int32_t i, double sd) {
        ub[i] = (sd + sd) + mid[i];
        lb[i] = mid[i] - (sd + sd);
    };
    if (period < 2) {
        for (int32_t i = 0; i < count; ++i) bands(i, period == 1 ? 0.0 : nan);
        return;
    }
    const int32_t first = period - 1 < count ? period - 1 : count;
    for (int32_t i = 0; i < first; ++i) bands(i, nan);
    for (int32_t i = bands_head(close, period, mid, ub, lb, first, count); i < count; ++i)
        bands(i, window_stddev(close + (i - period + 1), period));
}

void boll_m_kernel(const double* close, double* mid, double* ub, double* lb, int32_t count,
                   int32_t period) {
    auto m = scratch(count), d2 = scratch(count), v = scratch(count);
    fresh_window_mean(close, m.get(), count, period);
    for (int32_t k = 0; k < count; ++k) d2[k] = (close[k] - m[k]) * (close[k] - m[k]);
    // The variance averages each bar's deviation from that bar's own mean, divisor period.
    fresh_window_mean(d2.get(), v.get(), count, period);
    if (count < 1) return;
    // Each output bar shows the window that ends at the previous bar: the function's defined
    // behaviour.
    mid[0] = ub[0] = lb[0] = nan;
    for (int32_t k = 1; k < count; ++k) {
        const double sd = std::sqrt(v[k - 1]);
        mid[k] = m[k - 1];
        ub[k] = (sd + sd) + m[k - 1];
        lb[k] = m[k - 1] - (sd + sd);
    }
}

void ktn_typical_kernel(const double* close, const double* high, const double* low, double* typ,
                        int32_t count) noexcept {
    for (int32_t i = 0; i < count; ++i) typ[i] = ((high[i] + low[i]) + close[i]) / 3;
}

void ktn_band_kernel(const double* mid, const double* width, double* upper, double* lower,
                     int32_t count) noexcept {
    for (int32_t i = 0; i < count; ++i) {
        const double a = width[i];  // width may be lower itself
        upper[i] = (a + a) + mid[i];
        lower[i] = mid[i] - (a + a);
    }
}

namespace {

// Window extreme of TAQ by a monotonic queue of bar indices, with the bits of the plain scan
// "x = x > v ? x : v" from -inf over the window: a NaN takes over the running value and the next
// element replaces it, so only elements after the window's last NaN count, the newest NaN gives
// NaN, and among equal values (+0.0 and -0.0 included) the latest wins.
template <bool Highest>
class ExtremeQueue {
public:
    explicit ExtremeQueue(int32_t cap) : idx_(new int32_t[cap]), cap_(cap) {}

    void push(const double* v, int32_t i) noexcept {
        if (std::isnan(v[i])) {  // nothing before a NaN can be the answer again
            size_ = 0;
            return;
        }
        while (size_ > 0 && dominated(v[back()], v[i])) --size_;
        idx_[wrap(head_ + size_)] = i;
        ++size_;
    }
    // Extreme of the window start..i, i being the newest index pushed.
    double value(const double* v, int32_t start, int32_t i) noexcept {
        if (std::isnan(v[i])) return v[i];
        while (idx_[head_] < start) {
            head_ = wrap(head_ + 1);
            --size_;
        }
        return v[idx_[head_]];
    }

private:
    static bool dominated(double old, double x) noexcept { return Highest ? old <= x : old >= x; }
    int32_t wrap(int32_t p) const noexcept { return p >= cap_ ? p - cap_ : p; }
    int32_t back() const noexcept { return idx_[wrap(head_ + size_ - 1)]; }

    std::unique_ptr<int32_t[]> idx_;
    int32_t cap_;
    int32_t head_ = 0;
    int32_t size_ = 0;
};

}  // namespace

void taq_kernel(const double* high, const double* low, double* up, double* mid, double* down,
                int32_t count, uint16_t N) {
    if (N == 0) {
        // Every window is empty: the scan's starting values stay.
        for (int32_t i = 0; i < count; ++i) {
            up[i] = -inf_v;
            down[i] = inf_v;
            mid[i] = (inf_v + -inf_v) * 0.5;
        }
        return;
    }
    // A window holds at most N bars, plus the newest one before the oldest is dropped.
    ExtremeQueue<true> hq(N + 1);
    ExtremeQueue<false> lq(N + 1);
    for (int32_t i = 0; i < count; ++i) {
        hq.push(high, i);
        lq.push(low, i);
        const int32_t start = i + 1 - N;
        if (start < 0) {
            up[i] = mid[i] = down[i] = nan;
            continue;
        }
        const double hi = hq.value(high, start, i);
        const double lo = lq.value(low, start, i);
        up[i] = hi;
        down[i] = lo;
        mid[i] = (lo + hi) * 0.5;
    }
}

}  // namespace talvex
