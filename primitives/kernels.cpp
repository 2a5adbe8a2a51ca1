// The shared numeric kernels: rolling mean, exponential and recursive averages, window extremes,
// mean deviation, window sums, bars since the first valid value, the least-squares line and its R²,
// and the sample standard deviation. Each follows its defined arithmetic to the last bit.
#include "primitives/kernels.h"

#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "primitives/lock.h"

namespace talvex {

namespace {
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// P - 1 and P + 1 as signed 32-bit integers that wrap at the ends of the range, as defined.
inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
}  // namespace

void ma_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept {
    if (n <= 0) return;
    if (P < 1) {
        for (int32_t i = 0; i < n; ++i) out[i] = nan;
        return;
    }
    if (P == 1) {
        for (int32_t i = 0; i < n; ++i) out[i] = v[i];
        return;
    }
    const double dp = static_cast<double>(P);
    // Window not yet full.
    int32_t warm = P - 1 < n ? P - 1 : n;
    for (int32_t i = 0; i < warm; ++i) out[i] = nan;
    if (P - 1 >= n) return;
    // First full window, summed left to right.
    double sum = 0.0;
    for (int32_t k = 0; k < P; ++k) sum += v[k];
    out[P - 1] = sum / dp;
    // Window full: one update per bar, a fresh sum while the running one is NaN.
    for (int32_t i = P; i < n; ++i) {
        if (std::isnan(sum)) {
            sum = 0.0;
            for (int32_t k = i - P + 1; k <= i; ++k) sum += v[k];
        } else {
            sum = sum + (v[i] - v[i - P]);
        }
        out[i] = sum / dp;
    }
}

void ma_series_kernel(const double* v, double* out, int32_t n, const int32_t* p) {
    LockRelease unlocked;
    for (int32_t i = 0; i < n; ++i) {
        int32_t P = p[i];
        if (P <= 0) {
            out[i] = nan;
        } else if (P == 1) {
            out[i] = v[i];
        } else if (i - P + 1 < 0) {  // cannot overflow: i >= 0 and P >= 2
            out[i] = nan;
        } else {
            double sum = 0.0;
            for (int32_t k = i - P + 1; k <= i; ++k) sum += v[k];
            out[i] = sum / static_cast<double>(P);
        }
    }
}

void ema_kernel_nolock(const double* v, double* out, int32_t n, int32_t P) noexcept {
    if (n < 1) return;
    const double a = static_cast<double>(wrap_add(P, -1));
    const double b = static_cast<double>(wrap_add(P, 1));
    out[0] = v[0];
    for (int32_t i = 1; i < n; ++i) {
        double prev = out[i - 1];
        out[i] = std::isnan(prev) ? v[i] : (a * prev + (v[i] + v[i])) / b;
    }
}

void ema_kernel(const double* v, double* out, int32_t n, int32_t P) {
    LockRelease unlocked;
    ema_kernel_nolock(v, out, n, P);
}

void sma_kernel(const double* v, double* out, int32_t n, int32_t N, int32_t M) noexcept {
    if (n < 1) return;
    const double w = static_cast<double>(wrap_add(N, static_cast<int32_t>(0u - static_cast<uint32_t>(M))));
    const double m = static_cast<double>(M), d = static_cast<double>(N);
    out[0] = v[0];
    for (int32_t i = 1; i < n; ++i) {
        double prev = out[i - 1];
        out[i] = std::isnan(prev) ? v[i] : (w * prev + m * v[i]) / d;
    }
}

namespace {

// Window extremes. `better(a, b)` is true when a replaces b; NaN never replaces (comparisons fail).
// The partial window's extreme equals the first strict best of the window, so a monotonic deque that
// keeps the earliest of equal values gives the same value as a rescan, in O(n).
template <class Better>
void extreme_kernel(const double* v, double* out, int32_t n, int32_t P, double start, Better better) {
    if (n <= 0) return;
    if (P <= 0) {
        double run = start;
        for (int32_t i = 0; i < n; ++i) {
            if (better(v[i], run)) run = v[i];
            out[i] = run;
        }
        return;
    }
    if (P == 1) {
        for (int32_t i = 0; i < n; ++i) out[i] = v[i];
        return;
    }
    // Deque of indices of non-NaN values, strictly monotone (the best at the front), as a ring.
    const int32_t cap = n < P ? n : P;
    std::unique_ptr<int32_t[]> dq(new (std::nothrow) int32_t[static_cast<size_t>(cap)]);
    if (!dq) {  // no scratch memory: rescan each window, same answers
        for (int32_t i = 0; i < n; ++i) {
            double best = start;
            for (int32_t k = i - P + 1 > 0 ? i - P + 1 : 0; k <= i; ++k)
                if (better(v[k], best)) best = v[k];
            out[i] = best;
        }
        return;
    }
    int32_t head = 0, size = 0;
    for (int32_t i = 0; i < n; ++i) {
        // The window is bars max(0, i-P+1)..i: expire first, so the ring never holds more than P.
        const int64_t lo = static_cast<int64_t>(i) - P + 1;
        while (size > 0 && dq[head] < lo) {
            head = head + 1 == cap ? 0 : head + 1;
            --size;
        }
        const double x = v[i];
        if (!std::isnan(x)) {
            // A value equal to x need not stay: the window's extreme has the same value either way.
            while (size > 0) {
                int32_t pos = head + size - 1;
                if (pos >= cap) pos -= cap;
                if (better(v[dq[pos]], x)) break;
                --size;
            }
            int32_t pos = head + size;
            if (pos >= cap) pos -= cap;
            dq[pos] = i;
            ++size;
        }
        out[i] = size > 0 ? v[dq[head]] : start;
    }
}

}  // namespace

void hhv_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept {
    extreme_kernel(v, out, n, P, -inf, [](double a, double b) { return a > b; });
}

void llv_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept {
    extreme_kernel(v, out, n, P, inf, [](double a, double b) { return a < b; });
}

void avedev_kernel(const double* v, double* out, int32_t n, int32_t P) {
    if (n <= 0) return;
    if (P <= 0) {
        for (int32_t i = 0; i < n; ++i) out[i] = nan;
        return;
    }
    if (P == 1) {
        for (int32_t i = 0; i < n; ++i) out[i] = 0.0;
        return;
    }
    std::unique_ptr<double[]> m(new double[static_cast<size_t>(n)]);
    ma_kernel(v, m.get(), n, P);
    const double dp = static_cast<double>(P);
    for (int32_t i = 0; i < n; ++i) {
        if (i < P - 1) {
            out[i] = nan;
            continue;
        }
        double s = 0.0, mean = m[i];
        for (int32_t k = i - P + 1; k <= i; ++k) s += std::fabs(v[k] - mean);
        out[i] = s / dp;
    }
}

void sum_kernel(const double* v, double* out, int32_t n, int32_t P) noexcept {
    if (n <= 0) return;
    if (P == 1) {
        for (int32_t i = 0; i < n; ++i) out[i] = v[i];
        return;
    }
    if (P <= 0) {
        // The whole history: the scan for bar i repeats the scan for bar i-1 and takes one more
        // step, so one running accumulator gives the same bits in one pass.
        double acc = nan;
        for (int32_t i = 0; i < n; ++i) {
            const double x = v[i];
            if (!std::isnan(x)) acc = std::isnan(acc) ? x : acc + x;
            out[i] = acc;
        }
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        double acc = nan;
        for (int32_t k = i - P + 1 > 0 ? i - P + 1 : 0; k <= i; ++k) {
            const double x = v[k];
            if (std::isnan(x)) continue;
            acc = std::isnan(acc) ? x : acc + x;
        }
        out[i] = acc;
    }
}

void barscount_kernel(const double* v, double* out, int32_t n) noexcept {
    int32_t a = 0;
    while (a < n && std::isnan(v[a])) out[a++] = nan;
    for (int32_t j = a; j < n; ++j) out[j] = static_cast<double>(j - a);
}

void fit_line(const double* x, const double* y, int32_t c, double* coefficients) noexcept {
    // The 2x2 normal equations live on the stack: same arithmetic, nothing to allocate.
    double A[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
    double b[2] = {0.0, 0.0};
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 2; ++k) {
            double s = 0.0;
            const double e = static_cast<double>(r + k);
            for (int32_t j = 0; j < c; ++j) s += std::pow(x[j], e);
            A[r][k] = s;
        }
    for (int r = 0; r < 2; ++r) {
        double s = 0.0;
        const double e = static_cast<double>(r);
        for (int32_t j = 0; j < c; ++j) s += std::pow(x[j], e) * y[j];
        b[r] = s;
    }
    A[1][1] = A[1][1] - (A[0][1] * A[1][0]) / A[0][0];
    b[1] = b[1] - (A[1][0] * b[0]) / A[0][0];
    const double slope = b[1] / A[1][1];
    const double intercept = (b[0] - A[0][1] * slope) / A[0][0];
    coefficients[0] = intercept;
    coefficients[1] = slope;
}

double r_squared_kernel(const double* x, const double* y, int32_t c, double intercept, double slope) noexcept {
    double sy = 0.0;
    for (int32_t j = 0; j < c; ++j) sy += y[j];
    const double mean = sy / static_cast<double>(c);
    double ssres = 0.0, sstot = 0.0;
    for (int32_t j = 0; j < c; ++j) {
        ssres += std::pow(y[j] - (slope * x[j] + intercept), 2.0);
        sstot += std::pow(y[j] - mean, 2.0);
    }
    return 1.0 - ssres / sstot;
}

double window_stddev(const double* v, int32_t c) noexcept {
    double s = 0.0;
    for (int32_t k = 0; k < c; ++k) s += v[k];
    const double mean = s / static_cast<double>(c);
    double ss = 0.0;
    for (int32_t k = 0; k < c; ++k) ss += (v[k] - mean) * (v[k] - mean);
    return std::sqrt(ss / static_cast<double>(c - 1));
}

}  // namespace talvex
