// Timing of kernels alone from C++, on buffers prepared and touched before the clock starts.
// A file bench/kernels_<area>.cpp registers one entry per kernel and setting:
//
//   TV_BENCH(ma_kernel_20) {                       // n: the bar count
//       auto v = bench::prices(n);
//       auto out = bench::buffer(n);
//       return [=] { talvex::ma_kernel(v->data(), out->data(), n, 20); };
//   }
//
// A family of entries that differ only in whole-number settings registers once under a prefix
// (TV_BENCH_FAMILY); its entries are named prefix_a_b_... and receive {a, b, ...}. bench/bounds.cpp
// holds the bound loops registered so (bound_sums_2_20, bound_pass_1_8_1_8, ...).
//
// bench/common.py reads them through talvex_bench: time(name, n, repeats) for a median alone, or
// prepare(name, n) and run(handle, loops) to interleave the kernel with the Python calls.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace bench {

using Timed = std::function<void()>;
using Setup = Timed (*)(int32_t n);
using Settings = std::vector<int32_t>;
using FamilySetup = Timed (*)(int32_t n, const Settings& s);
using Buffer = std::shared_ptr<std::vector<double>>;

void add(const char* name, Setup setup);
void add_family(const char* prefix, FamilySetup setup);
struct Register {
    Register(const char* name, Setup setup) { add(name, setup); }
    Register(const char* prefix, FamilySetup setup) { add_family(prefix, setup); }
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

#define TV_BENCH_FAMILY(prefix)                                                      \
    static bench::Timed tv_bench_##prefix(int32_t n, const bench::Settings& s);      \
    static bench::Register tv_bench_reg_##prefix(#prefix, tv_bench_##prefix);        \
    static bench::Timed tv_bench_##prefix(int32_t n, const bench::Settings& s)
