// The kernel library on its own, linked without Python: a few shared kernels on small fixed inputs,
// compared to the bit. ./run test builds and runs it with the sanitizers; `ctest` runs it in a build.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "primitives/kernels.h"
#include "primitives/vectors.h"

namespace {

using talvex::inf;
using talvex::nan;
int checks = 0, failures = 0;

// The same double to the bit, the sign of zero included; any NaN matches any NaN.
bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

using Kernel = void (*)(const double*, double*, int32_t, int32_t);

// The kernel over v with period P into a result of exactly v's length (the sanitizers catch a
// write past it), against the expected bars.
void expect(const char* name, Kernel kernel, const std::vector<double>& v, int32_t P,
            const std::vector<double>& want) {
    ++checks;
    std::vector<double> out(v.size(), 7.0);
    kernel(v.data(), out.data(), static_cast<int32_t>(v.size()), P);
    for (size_t i = 0; i < want.size(); ++i) {
        if (!same(out[i], want[i])) {
            std::printf("FAIL %s(P=%d): bar %zu is %a, expected %a\n", name, P, i, out[i], want[i]);
            ++failures;
            return;
        }
    }
}

void ma() {
    expect("ma_kernel", talvex::ma_kernel, {1, 2, 3, 4, 5}, 3, {nan, nan, 2, 3, 4});
    // The running sum carries its rounding: bar 4 is 0.44999999999999996, not the fresh 0.45.
    expect("ma_kernel", talvex::ma_kernel, {0.1, 0.2, 0.3, 0.4, 0.5}, 2,
           {nan, 0x1.3333333333334p-3, 0x1p-2, 0x1.6666666666666p-2, 0x1.cccccccccccccp-2});
    // A NaN sum is formed afresh at each bar until the window has left the NaN.
    expect("ma_kernel", talvex::ma_kernel, {1, nan, 3, 4, 5, 6}, 2, {nan, nan, nan, 3.5, 4.5, 5.5});
    expect("ma_kernel", talvex::ma_kernel, {-0.0, 2, nan}, 1, {-0.0, 2, nan});
    expect("ma_kernel", talvex::ma_kernel, {1, 2, 3}, 0, {nan, nan, nan});
    expect("ma_kernel", talvex::ma_kernel, {1, 2, 3}, 4, {nan, nan, nan});
    expect("ma_kernel", talvex::ma_kernel, {}, 3, {});
}

void ema() {
    expect("ema_kernel", talvex::ema_kernel, {1, 2, 3}, 3, {1, 1.5, 2.25});
    // A NaN result restarts the average at the next value.
    expect("ema_kernel", talvex::ema_kernel, {1, nan, 4, 8}, 3, {1, nan, 4, 6});
    // P + 1 wraps to -2^31: (2147483646 * 1 + 4) / -2147483648.
    expect("ema_kernel", talvex::ema_kernel, {1, 2}, INT32_MAX, {1, -(1 + 0x1p-30)});
    expect("ema_kernel", talvex::ema_kernel, {}, 3, {});
}

void extremes() {
    // Eight bars over three blocks of the period.
    expect("hhv_kernel", talvex::hhv_kernel, {3, 1, 4, 1, 5, 9, 2, 6}, 3, {3, 3, 4, 4, 5, 9, 9, 9});
    expect("llv_kernel", talvex::llv_kernel, {3, 1, 4, 1, 5, 9, 2, 6}, 3, {3, 1, 1, 1, 1, 1, 2, 2});
    // NaN is skipped; a window of NaN alone gives -inf.
    expect("hhv_kernel", talvex::hhv_kernel, {nan, 2, nan, 1}, 2, {-inf, 2, 2, 1});
    expect("llv_kernel", talvex::llv_kernel, {nan, 2, nan, 1}, 2, {inf, 2, 2, 1});
    // Equal values keep the earliest one, which decides the sign of zero.
    expect("hhv_kernel", talvex::hhv_kernel, {-0.0, 0.0, -0.0}, 2, {-0.0, -0.0, 0.0});
    // A period of 0 or less: the whole history.
    expect("hhv_kernel", talvex::hhv_kernel, {1, 3, nan, 2}, 0, {1, 3, 3, 3});
}

}  // namespace

int main() {
    ma();
    ema();
    extremes();
    std::printf("kernel_test: %d of %d checks passed\n", checks - failures, checks);
    return failures ? 1 : 0;
}
