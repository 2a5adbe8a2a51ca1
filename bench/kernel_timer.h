// Timing of kernels alone from C++, on buffers prepared and touched before the clock starts.
// A file bench/kernels_<area>.cpp registers one entry per kernel and setting:
//
//   TV_BENCH(ma_kernel_20) {                       // n: the bar count
//       auto v = bench::prices(n);
//       auto out = bench::buffer(n);
//       return [=] { talvex::ma_kernel(v->data(), out->data(), n, 20); };
//   }
//
// bench/common.py reads them through talvex_bench.time(name, n, repeats).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace bench {

using Timed = std::function<void()>;
using Setup = Timed (*)(int32_t n);
using Buffer = std::shared_ptr<std::vector<double>>;

void add(const char* name, Setup setup);
struct Register {
    Register(const char* name, Setup setup) { add(name, setup); }
};

// A seeded random walk of n prices around 10 (no NaN), already touched.
Buffer prices(int32_t n, uint64_t seed = 1);
// n zeros, touched.
Buffer buffer(int32_t n);
// Volumes: positive, clustered.
Buffer volumes(int32_t n, uint64_t seed = 2);

}  // namespace bench

#define TV_BENCH(name)                                           \
    static bench::Timed tv_bench_##name(int32_t n);              \
    static bench::Register tv_bench_reg_##name(#name, tv_bench_##name); \
    static bench::Timed tv_bench_##name(int32_t n)
