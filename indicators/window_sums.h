// Fresh window sums, several windows at a time: each window's sum starts at 0.0 and adds its terms
// oldest first, exactly as one window summed alone, while neighbouring windows' additions overlap.
#pragma once
#include <cstdint>

namespace talvex {

// For each bar i in [lo, hi), the S sums over the window [i - P + 1, i] (P >= 0; P = 0 is an empty
// window, all sums 0.0). term(k, t) writes the S terms of bar k; it is called for k from lo - P + 1
// to hi - 1 only. emit(i, sums) receives bar i's sums.
// Eight windows run side by side over one pass of the terms; a window adds +0.0 for the terms outside
// it. A sum that starts at +0.0 can never become -0.0 (x + y is -0.0 only when both are), so adding
// +0.0 leaves it unchanged, NaN and infinities included: the bits equal those of the lone window.
template <int S, class Term, class Emit>
inline void window_sums(int32_t lo, int32_t hi, int32_t P, Term term, Emit emit) {
    constexpr int L = 8;
    int32_t i = lo;
    for (; hi - i >= L; i += L) {
        double acc[S][L] = {};
        const int32_t first = i - P + 1;
        auto masked = [&](int32_t k) {
            double t[S];
            term(k, t);
            const uint32_t d = static_cast<uint32_t>(k - first);
            for (int l = 0; l < L; ++l) {
                const bool in = d - static_cast<uint32_t>(l) < static_cast<uint32_t>(P);
                for (int s = 0; s < S; ++s) acc[s][l] += in ? t[s] : 0.0;
            }
        };
        if (P >= L) {
            // Bars first .. first+6 start the later windows, bars first+P .. i+7 end the earlier ones;
            // every window holds the bars in between.
            int32_t k = first;
            for (; k < first + L - 1; ++k) masked(k);
            for (; k < first + P; ++k) {
                double t[S];
                term(k, t);
                for (int l = 0; l < L; ++l)
                    for (int s = 0; s < S; ++s) acc[s][l] += t[s];
            }
            for (; k < i + L; ++k) masked(k);
        } else {
            for (int32_t k = first; k < i + L; ++k) masked(k);
        }
        for (int l = 0; l < L; ++l) {
            double r[S];
            for (int s = 0; s < S; ++s) r[s] = acc[s][l];
            emit(i + l, r);
        }
    }
    for (; i < hi; ++i) {
        double acc[S] = {};
        for (int32_t k = i - P + 1; k <= i; ++k) {
            double t[S];
            term(k, t);
            for (int s = 0; s < S; ++s) acc[s] += t[s];
        }
        emit(i, acc);
    }
}

}  // namespace talvex
