// Rows of the moving averages, reference and element-wise functions and window statistics.
#include "module/table.h"
#include "primitives/averages_bodies.h"

namespace talvex {

namespace {

// Parameters without a width reach the bodies as Python objects; only SMA's M, EXPMA's M1 and M2
// and RD's N are converted to unsigned 16 bits at binding. A default makes a parameter optional,
// so EXPMA can be called with CLOSE alone, and RET's N=1 stays a Python int.
const Row rows[] = {
    {"STD", STD_body, {{"S"}, {"N"}}, "计算一组数据的N日估算标准差，N可以为序列值"},
    {"REF", REF_body, {{"S"}, {"SN"}}},
    {"POW", POW_body, {{"S"}, {"SN"}}},
    {"INTPART", INTPART_body, {{"S"}}},
    {"EMA", EMA_body, {{"S"}, {"SN"}}},
    {"SMA", SMA_body, {{"S"}, {"N"}, {"M", Width::u16, 1}}},
    {"SLOPE", SLOPE_body, {{"S"}, {"SN"}}},
    {"HHV", HHV_body, {{"S"}, {"SN"}}},
    {"LLV", LLV_body, {{"S"}, {"SN"}}},
    {"AVEDEV", AVEDEV_body, {{"S"}, {"SN"}}},
    {"SUM", SUM_body, {{"S"}, {"SN"}}},
    {"WMA", WMA_body, {{"S"}, {"SN"}}},
    {"DIFF", DIFF_body, {{"S"}}},
    {"DMA", DMA_body, {{"S"}, {"SN"}}},
    {"CONST", CONST_body, {{"S"}}},
    {"EXPMA", EXPMA_body, {{"CLOSE"}, {"M1", Width::u16, 12}, {"M2", Width::u16, 50}}},
    {"FORCAST", FORCAST_body, {{"S"}, {"SN"}}},
    {"RD", RD_body, {{"S"}, {"N", Width::u16}}},
    {"ATAN", ATAN_body, {{"S"}}},
    {"ACOS", ACOS_body, {{"S"}}},
    {"ASIN", ASIN_body, {{"S"}}},
    {"RET", RET_body, {{"S"}, {"N", 1}}},
    {"ABS", ABS_body, {{"S"}}},
    {"MAX", MAX_body, {{"S1"}, {"S2"}}},
    {"MIN", MIN_body, {{"S1"}, {"S2"}}},
    {"IF_", IF__body, {{"S"}, {"A"}, {"B"}}},
};

}  // namespace

// rowset takes the count from the array's length, so a new row needs no other change here.
const RowSet averages_rows = rowset(rows);

}  // namespace talvex
