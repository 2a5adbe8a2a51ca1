// The processor dispatch of the whole build: a kernel whose loops gain from AVX2 has its body
// compiled twice, for AVX2 and for the x86-64 baseline, and calls the form chosen once for the
// processor at load time:
//
//     TV_INLINE void std_body(const double* v, double* out, int32_t n, const double* q) noexcept {...}
//     const auto std_form = dispatch::choose<std_body>();
//     void std_kernel(const double* v, double* out, int32_t n, const double* q) noexcept { std_form(v, out, n, q); }
//
// Function pointers rather than GCC's target_clones, which needs ELF's ifunc and so does not build
// for Windows. Both forms give the same bits: one source, vector arithmetic that is the same IEEE
// operation on each element whatever the register width, and no fused multiply-add in either
// (-ffp-contract=off; AVX2 does not imply FMA). A form written by hand for AVX2 (TV_AVX2) does the
// baseline form's IEEE operations in the same order, element by element.
#pragma once

#define TV_INLINE inline __attribute__((always_inline))
// A lambda inlined into its caller, and so compiled for the instruction set of the form it is in.
#define TV_INLINE_LAMBDA __attribute__((always_inline))

#if defined(__x86_64__) && !defined(__clang__)
#define TV_DISPATCH_AVX2 1
#define TV_AVX2 __attribute__((target("avx2")))  // a form written by hand for AVX2
#else
#define TV_DISPATCH_AVX2 0
#endif

namespace talvex {
namespace dispatch {

// Whether the processor has AVX2 and the system saves its registers; asked once.
bool has_avx2() noexcept;

// The forms of an always-inlined body: each is the body inlined under its own instruction set.
template <auto Body>
struct Forms;
template <class... A, void (*Body)(A...) noexcept>
struct Forms<Body> {
#if TV_DISPATCH_AVX2
    __attribute__((target("avx2"))) static void avx2(A... a) noexcept { Body(a...); }
#endif
    static void base(A... a) noexcept { Body(a...); }
};

// The form for this processor of a kernel part that has a form written by hand for AVX2.
template <class F>
F choose(F avx2_form, F base_form) noexcept {
    return has_avx2() ? avx2_form : base_form;
}

// The form of Body for this processor.
template <auto Body>
auto choose() noexcept {
#if TV_DISPATCH_AVX2
    return has_avx2() ? &Forms<Body>::avx2 : &Forms<Body>::base;
#else
    return &Forms<Body>::base;
#endif
}

}  // namespace dispatch
}  // namespace talvex
