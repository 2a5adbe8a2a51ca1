// The order in which the exec step creates the namespace. A function's name is looked up among the
// rows of the families; a name whose row is not present is skipped, and so is an alias whose
// function is missing. __publicinfo is always made.
#include <cstring>

#include "module/state.h"

namespace talvex {

const Creation creation_order[] = {
    {"ATR"}, {"STD"}, {"BOLL"}, {"BOLL_M"}, {"WINNER"}, {"COST"}, {"BACKSET"}, {"REF"}, {"POW"},
    {"INTPART"}, {"EMA"}, {"SMA"}, {"SLOPE"}, {"HHV"}, {"LLV"}, {"MA"}, {"AVEDEV"}, {"CCI"},
    {"KDJ"}, {"MACD"}, {"WR"}, {"SUM"}, {"BARSLAST"}, {"BARSCOUNT"}, {"BETWEEN"}, {"COUNT"},
    {"WMA"}, {"MFI"}, {"TRIX"}, {"BARSLASTCOUNT"}, {"FILTER"}, {"BIAS"}, {"BIAS_QL"}, {"EXIST"},
    {"BBI"}, {"DIFF"}, {"VALUEWHEN"}, {"VR"}, {"RSI"}, {"LONGCROSS"}, {"CROSS"}, {"KTN"}, {"DMA"},
    {"TAQ"}, {"BARSSINCEN"}, {"LAST"}, {"BRAR"}, {"CONST"}, {"EMV"}, {"LLVBARS"}, {"HHVBARS"},
    {"OBV"}, {"DPO"}, {"MTM"}, {"DFMA"}, {"DMI"}, {"ROC"}, {"EVERY"}, {"MASS"}, {"EXPMA"}, {"PSY"},
    {"ASI"}, {"FORCAST"}, {"RD"}, {"ATAN"}, {"ACOS"}, {"ASIN"}, {"RET"}, {"ABS"}, {"MAX"}, {"MIN"},
    {"IF_"}, {"IF", Creation::alias, "IF_"}, {"getHPoint"}, {"getLPoint"}, {"getHLine"},
    {"getLLine"}, {"getBestHLine"}, {"getBestLLine"}, {"RSRS"}, {"SAR"}, {"SUMBARS"}, {"time"},
    {"__publicinfo", Creation::publicinfo}, {"binddll"}, {"TDXDLL1"}, {"TDXDLL2"}, {"TDXDLL3"},
    {"TDXDLL4"}, {"TDXDLL5"}, {"TDXDLL6"}, {"TDXDLL7"}, {"TDXDLL10"}, {"TDXDLL8"}, {"TDXDLL9"},
    {nullptr},
};

namespace {
const RowSet* const row_sets[] = {
    &frame_rows, &moving_averages_rows, &reference_rows, &window_stats_rows, &conditions_rows,
    &barcount_rows, &crosses_rows, &bands_rows, &oscillators_rows, &trend_rows, &momentum_rows,
    &directional_rows, &sar_rsrs_rows, &chips_rows, &lines_rows,
#ifndef TALVEX_WITHOUT_BRIDGE  // a build without the plug-in bridge
    &bridge_rows,
#endif
};
}

const Row* find_row(const char* name) {
    for (const RowSet* set : row_sets)
        for (size_t i = 0; i < set->count; ++i)
            if (std::strcmp(set->rows[i].name, name) == 0) return &set->rows[i];
    return nullptr;
}

}  // namespace talvex
