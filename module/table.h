// The rows of the function table: name, parameters with their widths and defaults, docstring,
// annotation and body. Each family keeps its rows in one RowSet; table.cpp holds the order of creation.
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

// The row sets of the families, each defined at the bottom of its family's file.
extern const RowSet frame_rows;            // module/frame.cpp: time
extern const RowSet moving_averages_rows;  // primitives/moving_averages.cpp: MA, EMA, SMA, ...
extern const RowSet reference_rows;        // primitives/reference.cpp: reference and element-wise
extern const RowSet window_stats_rows;     // primitives/window_stats.cpp: window statistics
extern const RowSet conditions_rows;       // primitives/conditions.cpp: condition windows
extern const RowSet barcount_rows;         // primitives/barcount.cpp: bar counting
extern const RowSet crosses_rows;          // primitives/crosses.cpp: crosses
extern const RowSet bands_rows;            // indicators/bands.cpp: bands and channels
extern const RowSet oscillators_rows;      // indicators/oscillators.cpp: oscillators
extern const RowSet trend_rows;            // indicators/trend.cpp: average-based trend indicators
extern const RowSet momentum_rows;         // indicators/momentum.cpp: momentum and volume
extern const RowSet directional_rows;      // indicators/directional.cpp: directional and range
extern const RowSet sar_rsrs_rows;         // indicators/sar_rsrs.cpp: SAR and RSRS
extern const RowSet chips_rows;            // chips/chips.cpp: chip distribution
extern const RowSet lines_rows;            // chips/lines.cpp: turning points and lines
extern const RowSet bridge_rows;           // bridge/bridge.cpp: binddll and TDXDLL1..10

}  // namespace talvex
