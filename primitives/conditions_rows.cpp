// Rows of the condition windows, bar counting and crosses.
#include "module/table.h"
#include "primitives/condition_bodies.h"

namespace talvex {

namespace {

// Each row pairs a name with its body and the names of its arguments, in call order. Some
// arguments also carry a Width, i16 or u16, which matches the int16_t and uint16_t windows that
// the EXIST and LAST kernels take.
const Row rows[] = {
    {"BACKSET", BACKSET_body, {{"S"}, {"N"}}},
    {"BETWEEN", BETWEEN_body, {{"S1"}, {"S2"}, {"S3"}}},
    {"COUNT", COUNT_body, {{"S"}, {"SN"}}},
    {"FILTER", FILTER_body, {{"S"}, {"SN"}}},
    {"EXIST", EXIST_body, {{"S"}, {"N", Width::i16}}},
    {"EVERY", EVERY_body, {{"S"}, {"SN"}}},
    {"LAST", LAST_body, {{"S"}, {"A", Width::u16}, {"B", Width::u16}}},
    {"VALUEWHEN", VALUEWHEN_body, {{"COND"}, {"S"}}},
    {"BARSLAST", BARSLAST_body, {{"S"}}},
    {"BARSCOUNT", BARSCOUNT_body, {{"S"}}},
    {"BARSLASTCOUNT", BARSLASTCOUNT_body, {{"S"}}},
    {"BARSSINCEN", BARSSINCEN_body, {{"S"}, {"N", Width::u16}}},
    {"LLVBARS", LLVBARS_body, {{"S"}, {"N", Width::i16}}},
    {"HHVBARS", HHVBARS_body, {{"S"}, {"N", Width::i16}}},
    {"SUMBARS", SUMBARS_body, {{"S"}, {"SN"}}},
    {"LONGCROSS", LONGCROSS_body, {{"S1"}, {"S2"}, {"N"}}},
    {"CROSS", CROSS_body, {{"S1"}, {"S2"}}},
};

}  // namespace

// The rows are visible only in this file, so this set is the only way the rest of the program
// reaches them.
const RowSet conditions_rows = rowset(rows);

}  // namespace talvex
