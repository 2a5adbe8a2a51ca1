// Window extremes as the extreme of pieces that cover the window, in vector lanes.
//
// A kernel whose defined scan keeps, of two candidates, one by an operation `keep(earlier, later)`
// that is associative and idempotent on the values it is given (a max or min that keeps a fixed one
// of equal values: the earlier for HHV, the later for TAQ) may take a window as the extreme of any
// pieces that cover it, overlapping or not, older piece first: every step then keeps the same one of
// equal values as the scan, so the result has the scan's bits, the sign of a zero included. Each
// piece is itself scanned oldest first from the scan's starting value, so a kernel whose `keep`
// drops a NaN given as the later operand (HHV) never carries one; a kernel whose scan restarts at a
// NaN (TAQ) rewrites the windows that hold one afterwards.
//
// Windows of fewer than 36 bars are groups of four bars kept in registers. Longer ones are the
// groups of four that end every 4th bar back from the window's end, plus one group at its start:
// the extreme of Q groups with a stride of four bars is a sliding window over each of four
// interleaved sequences, which the van Herk/Gil-Werman method gives in a constant number of steps
// per bar whatever Q, the four sequences side by side in the lanes of one vector.
#pragma once
#include <cstdint>

#include "primitives/vectors.h"

namespace talvex {
namespace window_extremes {

// Of two candidates, the later one only when strictly better: on values without NaN a max (min)
// that keeps the earlier of equal ones, so associative and idempotent, and a window may be taken as
// the extreme of pieces that cover it. A NaN as the later operand is dropped; as the earlier one it
// would stay, so the values pass through keep(start, v) first (every piece is scanned from the
// start value), which turns a NaN into `start` and leaves every other value's bits.
template <bool Highest>
struct KeepEarlier {
    template <class T>
    TV_INLINE T operator()(T earlier, T later) const {
        if constexpr (Highest) return later > earlier ? later : earlier;
        else return later < earlier ? later : earlier;
    }
};

// The scan of x[j-3 .. j] for the lanes j .. j+3, from `start`.
template <class Keep>
TV_INLINE Double4 four(const double* x, int32_t j, Double4 start, Keep keep) {
    return keep(keep(keep(keep(start, load4(x + j - 3)), load4(x + j - 2)), load4(x + j - 1)), load4(x + j));
}

// The windows of 4Q <= N < 4Q + 4 bars without buffers: four bars at a time, the extreme of each
// lane's four newest values is kept for the Q - 1 following steps, and a window is its N - 4Q
// oldest values, then those Q groups of four. Writes out[0 .. c) rounded down to fours; returns
// how many.
template <int Q, class Keep>
TV_INLINE int32_t short_windows(const double* x, int32_t c, int32_t N, double* out, double start, Keep keep) {
    const int32_t R = N - 4 * Q;
    const Double4 s0 = splat4(start);
    Double4 h[Q];  // h[k]: the group that ends 4(Q-1-k) bars before the newest
    #pragma GCC unroll 8
    for (int k = 0; k < Q - 1; ++k) h[k] = four(x, N - 1 - 4 * (Q - 1 - k), s0, keep);
    int32_t t = 0;
    for (; t + 4 <= c; t += 4) {
        h[Q - 1] = four(x, N - 1 + t, s0, keep);
        Double4 r = h[0];
        if (R > 0) {
            const double* w = x + t;
            Double4 s = keep(s0, load4(w));
            for (int32_t u = 1; u < R; ++u) s = keep(s, load4(w + u));
            r = keep(s, r);
        }
        #pragma GCC unroll 8
        for (int k = 1; k < Q; ++k) r = keep(r, h[k]);
        store(out + t, r);
        #pragma GCC unroll 8
        for (int k = 0; k + 1 < Q; ++k) h[k] = h[k + 1];
    }
    return t;
}

// The windows of N >= 36 bars, N = 4Q + R: the group of four at the window's start (when R > 0),
// then the Q groups ending at e, e-4, .., e-4(Q-1) for the window ending at e. The groups, from g[3]
// on, are stored in g; the Q-group extremes run in blocks of Q steps of four bars, each the better
// of the previous block's suffix extreme and the current block's prefix extreme. ps and cs hold 4Q
// doubles each. Writes out[0 .. c) rounded down to fours; returns how many.
template <class Keep>
TV_INLINE int32_t long_windows(const double* x, int32_t c, int32_t N, double* out, double start,
                               Keep keep, double* g, double* ps, double* cs) {
    const int32_t Q = N / 4, R = N % 4, len = c + N - 1;
    const Double4 s0 = splat4(start);
    int32_t j = 3;
    for (; j + 4 <= len; j += 4) store(g + j, four(x, j, s0, keep));
    for (; j < len; ++j) g[j] = keep(keep(keep(keep(start, x[j - 3]), x[j - 2]), x[j - 1]), x[j]);
    const int32_t steps = c / 4;
    // The block before the first: its suffixes from step 1 on (step 0 would reach before g[3]).
    const int32_t e0 = N - 1;  // the end of the first window
    {
        Double4 s = load4(g + e0 - 4 * Q + 4 * (Q - 1));
        store(ps + 4 * (Q - 1), s);
        for (int32_t m = Q - 2; m >= 1; --m) store(ps + 4 * m, s = keep(load4(g + e0 - 4 * Q + 4 * m), s));
    }
    for (int32_t b = 0; b < steps; b += Q) {
        const int32_t e = e0 + 4 * b;  // the end of the block's first window
        const int32_t q = steps - b < Q ? steps - b : Q;
        Double4 p = s0, s = s0;
        if (q == Q && b + Q < steps) {
            // The prefix chain of this block and the suffix chain of its own for the next, side by side.
            for (int32_t m = 0; m < Q; ++m) {
                p = keep(p, load4(g + e + 4 * m));
                const int32_t back = Q - 1 - m;
                store(cs + 4 * back, s = keep(load4(g + e + 4 * back), s));
                Double4 r = m < Q - 1 ? keep(load4(ps + 4 * (m + 1)), p) : p;
                if (R > 0) r = keep(load4(g + e + 4 * m - N + 4), r);
                store(out + 4 * (b + m), r);
            }
            double* t = ps;
            ps = cs;
            cs = t;
        } else {
            for (int32_t m = 0; m < q; ++m) {
                p = keep(p, load4(g + e + 4 * m));
                Double4 r = m < Q - 1 ? keep(load4(ps + 4 * (m + 1)), p) : p;
                if (R > 0) r = keep(load4(g + e + 4 * m - N + 4), r);
                store(out + 4 * (b + m), r);
            }
        }
    }
    return 4 * steps;
}

// out[t] = the extreme of x[t .. t+N-1] for the c windows t = 0 .. c-1, N >= 2, each piece scanned
// from `start`. For N >= 36, g is scratch of c + N - 1 doubles and ps, cs of N doubles each.
template <class Keep>
TV_INLINE void windows(const double* x, int32_t c, int32_t N, double* out, double start, Keep keep,
                       double* g, double* ps, double* cs) {
    int32_t t = 0;
    if (N < 4) {  // N = 2 or 3: from the values themselves
        const Double4 s0 = splat4(start);
        for (; t + 4 <= c; t += 4) {
            Double4 r = keep(keep(s0, load4(x + t)), load4(x + t + 1));
            if (N == 3) r = keep(r, load4(x + t + 2));
            store(out + t, r);
        }
    } else if (N < 36) {
        switch (N / 4) {
            case 1: t = short_windows<1>(x, c, N, out, start, keep); break;
            case 2: t = short_windows<2>(x, c, N, out, start, keep); break;
            case 3: t = short_windows<3>(x, c, N, out, start, keep); break;
            case 4: t = short_windows<4>(x, c, N, out, start, keep); break;
            case 5: t = short_windows<5>(x, c, N, out, start, keep); break;
            case 6: t = short_windows<6>(x, c, N, out, start, keep); break;
            case 7: t = short_windows<7>(x, c, N, out, start, keep); break;
            default: t = short_windows<8>(x, c, N, out, start, keep); break;
        }
    } else {
        t = long_windows(x, c, N, out, start, keep, g, ps, cs);
    }
    for (; t < c; ++t) {  // the last bars, by the scan itself
        double r = start;
        for (int32_t k = t; k < t + N; ++k) r = keep(r, x[k]);
        out[t] = r;
    }
}

}  // namespace window_extremes
}  // namespace talvex
