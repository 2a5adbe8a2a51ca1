// The rows of the function table: name, parameters with their widths and defaults, docstring,
// annotation and body. Each area keeps its rows in one RowSet; table.cpp holds the order of creation.
#pragma once
#include <cstddef>

#include "module/api.h"

namespace talvex {

enum class Width : uint8_t { none, u16, i16, i32, u32, f64 };

// A default value, built into a Python object (int, float or str) when the module initialises.
struct Default {
    enum Kind : uint8_t { absent, integer, real, text } kind = absent;
    long long i = 0;
    double f = 0.0;
    const char* s = nullptr;
    constexpr Default() = default;
    constexpr Default(int v) : kind(integer), i(v) {}
    constexpr Default(double v) : kind(real), f(v) {}
    constexpr Default(const char* v) : kind(text), s(v) {}
};

struct Param {
    const char* name = nullptr;
    Width width = Width::none;
    Default dflt{};
    constexpr Param() = default;
    constexpr Param(const char* n, Width w = Width::none, Default d = {}) : name(n), width(w), dflt(d) {}
    constexpr Param(const char* n, Default d) : name(n), width(Width::none), dflt(d) {}
};

constexpr int max_params = 8;

struct Row {
    const char* name;
    Body body;
    Param params[max_params];          // required ones first, then those with defaults
    const char* doc = nullptr;         // nullptr: __doc__ is None
    bool returns_tuple = false;        // __annotations__ == {"return": "tuple"}
};

struct RowSet {
    const Row* rows;
    size_t count;
};

template <size_t N>
constexpr RowSet rowset(const Row (&r)[N]) { return {r, N}; }

// The row sets of the areas (each defined in its area's rows file).
extern const RowSet frame_rows;       // module/frame.cpp: time
extern const RowSet ma_rows;          // primitives/ma.cpp: MA
extern const RowSet averages_rows;    // primitives: moving averages, reference and element-wise, window statistics
extern const RowSet conditions_rows;  // primitives: condition windows, bar counting, crosses
extern const RowSet bands_rows;       // indicators: bands, oscillators, average-based trend indicators
extern const RowSet momentum_rows;    // indicators: momentum and volume, directional, SAR and RSRS
extern const RowSet chips_rows;       // chips: chip distribution, turning points and lines
extern const RowSet bridge_rows;      // bridge: binddll and TDXDLL1..10

}  // namespace talvex
