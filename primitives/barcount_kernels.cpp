// Bar counts: bars since the last true bar, length of the current true run, bars since the earliest
// true bar of a window, bars since a window's lowest or highest value, and bars summed back to a target.
#include <cmath>
#include <limits>
#include <memory>

#include "primitives/condition_kernels.h"
#include "primitives/lock.h"

namespace talvex {

namespace {
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Bars since the extreme of each window; `better(u, v)` is the strict comparison, so the earliest
// of equal extremes wins. A monotonic deque of candidate bars gives the rescan's answer in O(n):
// a bar leaves the back only for a later, strictly better one, so the front is always the earliest
// extreme of the window.
template <class Better>
void extreme_bars(const double* x, double* out, int32_t n, int16_t N, Better better) {
    if (n <= 0) return;
    if (N <= 0) {  // the whole history: a running extreme
        int32_t at = 0;
        for (int32_t j = 0; j < n; ++j) {
            if (better(x[j], x[at])) at = j;
            out[j] = static_cast<double>(j - at);
        }
        return;
    }
    const int32_t cap = N < n ? N : n;
    std::unique_ptr<int32_t[]> ring(new int32_t[cap]);
    int32_t head = 0, size = 0;  // deque ring[head], ..., ring[(head + size - 1) % cap]
    for (int32_t j = 0; j < n; ++j) {
        if (size > 0 && ring[head] <= j - N) {  // the front bar left the window
            head = head + 1 == cap ? 0 : head + 1;
            --size;
        }
        while (size > 0) {
            int32_t back = head + size - 1;
            if (back >= cap) back -= cap;
            if (!better(x[j], x[ring[back]])) break;
            --size;
        }
        int32_t slot = head + size;
        if (slot >= cap) slot -= cap;
        ring[slot] = j;
        ++size;
        out[j] = static_cast<double>(j - ring[head]);
    }
}

template <class Target>
void sumbars_impl(const double* x, int32_t* out, int32_t n, Target target) {
    LockRelease unlocked;
    // last_nan: the last NaN value up to bar i. Once the backward sum meets it the sum stays NaN and
    // never reaches the target, so the scan ends there with the same answer as the full scan.
    int64_t last_nan = -1;
    for (int32_t i = 0; i < n; ++i) {
        if (std::isnan(x[i])) last_nan = i;
        const double t = target(i);
        // A sum that reaches the target only when bar 0 is added gives i, as one that never does:
        // min(c, i) is the function's defined result, so bar 0 is never summed.
        int32_t r = i;
        const int64_t stop = last_nan > 0 ? last_nan : 0;
        double sum = 0.0;
        for (int64_t k = i; k > stop; --k) {
            sum = sum + x[k];
            if (sum >= t) {
                r = static_cast<int32_t>(i - k + 1);
                break;
            }
        }
        out[i] = r;
    }
}

}  // namespace

void barslast_kernel(const uint8_t* cond, double* out, int32_t n) noexcept {
    double c = nan;  // NaN + 1 stays NaN until the first true bar
    for (int32_t i = 0; i < n; ++i) {
        c = select(cond[i], 0.0, c + 1.0);
        out[i] = c;
    }
}

void barslastcount_kernel(const uint8_t* cond, double* out, int32_t n) noexcept {
    double run = 0.0;  // bar 0 counts 1.0 when true, as 0.0 + 1.0
    for (int32_t i = 0; i < n; ++i) out[i] = run = select(cond[i], run + 1.0, 0.0);
}

void barssincen_kernel(const uint8_t* cond, double* out, int32_t n, uint16_t N) noexcept {
    if (n <= 0) return;
    // First, backwards, out[k] = the first true bar at or after k (n when there is none). Then,
    // backwards again, each bar reads it at its window's start, which is never after the bar itself
    // and so not yet overwritten: the earliest true bar of the window, or none when it lies past
    // the bar. Two passes without branches on the condition, O(n) whatever N.
    double next = static_cast<double>(n);
    for (int32_t k = n - 1; k >= 0; --k) {
        next = select(cond[k], static_cast<double>(k), next);
        out[k] = next;
    }
    for (int32_t i = n - 1; i >= 0; --i) {
        int64_t start = static_cast<int64_t>(i) - N + 1;
        start = start < 0 ? 0 : start;
        const double p = start <= i ? out[start] : static_cast<double>(n);  // N = 0: an empty window
        out[i] = select(p <= i, static_cast<double>(i) - p, nan);
    }
}

void llvbars_kernel(const double* x, double* out, int32_t n, int16_t N) {
    extreme_bars(x, out, n, N, [](double u, double v) { return u < v; });
}

void hhvbars_kernel(const double* x, double* out, int32_t n, int16_t N) {
    extreme_bars(x, out, n, N, [](double u, double v) { return u > v; });
}

void sumbars_kernel(const double* x, int32_t* out, int32_t n, const double* targets) {
    sumbars_impl(x, out, n, [targets](int32_t i) { return targets[i]; });
}

void sumbars_kernel_fixed(const double* x, int32_t* out, int32_t n, double target) {
    sumbars_impl(x, out, n, [target](int32_t) { return target; });
}

}  // namespace talvex
