// Rows of the bands and channels, oscillators and average-based trend indicators.
#include "indicators/bands.h"
#include "module/table.h"

namespace talvex {

namespace {

// Shorthand for the unsigned 16-bit width most period parameters here use. A parameter written
// without a width, such as BOLL's or MFI's N, takes the parameter type's own default, and ATR's N
// names Width::i32 outright.
constexpr Width u16 = Width::u16;

// Each row pairs an exported name with its body and lists the parameters in call order. A bare
// string names a series, and a name with a width and a number is a scalar with its default. Some
// rows end with a text string after that list.
const Row rows[] = {
    {"ATR", ATR_body, {{"CLOSE"}, {"HIGH"}, {"LOW"}, {"N", Width::i32, 20}}},
    {"BOLL", BOLL_body, {{"CLOSE"}, {"N", 20}},
     "计算收盘价的布林带,N取值2-999\n    返回值为(UB,MID,LB)元组"},
    {"BOLL_M", BOLL_M_body, {{"CLOSE"}, {"N", 20}},
     "计算收盘价的布林带(传统),N取值2-999\n    返回值为(UB,MID,LB)元组"},
    {"CCI", CCI_body, {{"CLOSE"}, {"HIGH"}, {"LOW"}, {"N", u16, 14}}},
    {"KDJ", KDJ_body, {{"CLOSE"}, {"HIGH"}, {"LOW"}, {"N", u16, 9}, {"M1", u16, 3}, {"M2", u16, 3}}},
    {"MACD", MACD_body,
     {{"CLOSE"}, {"SHORT", u16, 12}, {"LONG", u16, 26}, {"MID", u16, 9}, {"bit", u16, 2}},
     "求MACD的值，返回值为(DIF,DEA,MACD)"},
    {"WR", WR_body, {{"CLOSE"}, {"HIGH"}, {"LOW"}, {"N", u16, 10}, {"N1", u16, 6}},
     "求威廉指标的值，返回值为WR1,WR2,分别为N,N1周期的值"},
    {"MFI", MFI_body, {{"CLOSE"}, {"HIGH"}, {"LOW"}, {"VOL"}, {"N", 14}}},
    {"TRIX", TRIX_body, {{"CLOSE"}, {"N", u16, 12}, {"M", u16, 9}}},
    {"BIAS", BIAS_body, {{"CLOSE"}, {"N1", u16, 6}, {"N2", u16, 12}, {"N3", u16, 24}}},
    {"BIAS_QL", BIAS_QL_body, {{"CLOSE"}, {"N", u16, 6}, {"M", u16, 6}}},
    {"BBI", BBI_body, {{"CLOSE"}, {"M1", u16, 3}, {"M2", u16, 6}, {"M3", u16, 12}, {"M4", u16, 24}}},
    {"RSI", RSI_body, {{"CLOSE"}, {"N1", u16, 6}, {"N2", u16, 12}, {"N3", u16, 24}}},
    {"KTN", KTN_body, {{"CLOSE"}, {"HIGH"}, {"LOW"}, {"N", u16, 20}, {"M", u16, 10}}},
    {"TAQ", TAQ_body, {{"HIGH"}, {"LOW"}, {"N", u16, 20}}},
    {"DPO", DPO_body, {{"CLOSE"}, {"N", u16, 20}, {"M", u16, 6}}},
    {"DFMA", DFMA_body, {{"CLOSE"}, {"N1", u16, 10}, {"N2", u16, 50}, {"M", u16, 10}}},
};

}  // namespace

const RowSet bands_rows = rowset(rows);

}  // namespace talvex
