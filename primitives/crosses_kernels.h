// Kernels of the crosses: plain loops over raw buffers, conditions written as numpy bools (one
// byte, 0 or 1). No Python, no errors; a bar count of 0 or less writes nothing. None touches the
// interpreter lock.
#pragma once
#include <cstdint>

namespace talvex {

// a rises above b at bar i after N[i] bars (at least 1) on which a was a number not above b.
void longcross_kernel(const double* a, const double* b, uint8_t* out, int32_t n, const int16_t* N);
// The same with one count for every bar; a step of 0 reads a[0] (b[0]) as the value of every bar.
void longcross_kernel_fixed(const double* a, int32_t a_step, const double* b, int32_t b_step, uint8_t* out,
                            int32_t n, int16_t N);

}  // namespace talvex
