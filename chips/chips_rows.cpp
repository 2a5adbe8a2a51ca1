// Rows of the chip distribution and the turning-point lines.
#include "chips/bodies.h"
#include "module/table.h"

namespace talvex {

namespace {

// WINNER's help text, in Chinese, says the result is the share of chips in profit at a price, from
// 0 to 1. Volume may be in any consistent unit. Turnover is a fraction, so 50% is written 0.5. The
// price may be a number or a series. avg defaults to the mean of high and low, and if it is taken
// as amount over volume it must be adjusted as well.
const char WINNER_doc[] =
    "计算某价位的盈利盘比例，返回值范围0-1，如0.1即当前股价的盈利比例为10%\n"
    "VOL[成交量]：单位是手，万股等不重要,只要统一就行\n"
    "Turnrate[换手率]：取值范围0-1，注意50%的换手应写作0.5,\n"
    "    *换手率由于流通股变动问题，故不能简单使用“成交量/流通股”的方式计算，这也是本函数保留输入换手率的原因\n"
    "price[价格]:可以是具体数值（如：99.98），也可以是序列（如收盘价、开盘价等）\n"
    "avg[平均位置]:默认取每日最高价和最低价的平均值，某些算法中使用“成交额/成交量”的计算方法\n"
    "    *使用“成交额/成交量”的计算方法的话，注意这个平均位置也要复权，否则会出现平均位置出现在当日最高价和最低价之外的情况";
// COST's text adds two things. winpercent runs from 0 to 100, so 90 asks for the price at which
// 90% is in profit. radio is 0.01 for ordinary prices or 0.001 for three-decimal prices.
const char COST_doc[] =
    "计算某盈利盘对应的价位，输入的winpercent应为0-100之间的数值（如winpercent=90,即返回盈利90%的股价）\n"
    "VOL[成交量]：单位是手，万股等不重要,只要统一就行\n"
    "Turnrate[换手率]：取值范围0-1，注意50%的换手应写作0.5,\n"
    "    *换手率由于流通股变动问题，故不能简单使用“成交量/流通股”的方式计算，这也是本函数保留输入换手率的原因\n"
    "price[价格]:可以是具体数值（如：99.98），也可以是序列（如收盘价、开盘价等）\n"
    "radio:可选0.01和0.001，普通股价和保留三位小数的价格，比如ETF等\n"
    "avg[平均位置]:默认取每日最高价和最低价的平均值，某些算法中使用“成交额/成交量”的计算方法\n"
    "    *使用“成交额/成交量”的计算方法的话，注意这个平均位置也要复权，否则会出现平均位置出现在当日最高价和最低价之外的情况";
// In the point and line texts, n compares each value with the n values on either side. The line
// functions return (fitted data, R² in 0..1, slope), and the best-line ones also return the chosen
// N, with max_n excluded.
const char getHPoint_doc[] =
    "获取一组数据的高点\n"
    "    s:numpy数组，输入的一组数据\n"
    "    n:检测阈值，即从前后各n个数据中进行比较";
const char getLPoint_doc[] =
    "获取一组数据的低点\n"
    "    s:numpy数组，输入的一组数据\n"
    "    n:检测阈值，即从前后各n个数据中进行比较";
const char getHLine_doc[] =
    "获取一组数据的高点的拟合直线\n"
    "    s:numpy数组，输入的一组数据\n"
    "    n:检测阈值，即从前后各n个数据中进行比较\n"
    "    返回数据为一个元组，r0:高点拟合数据，r1:高点拟合的r-square数值，r2:高点拟合后的斜率\n"
    "    r-square取值范围为0-1，数值越大拟合越好";
const char getLLine_doc[] =
    "获取一组数据的低点的拟合直线\n"
    "    s:numpy数组，输入的一组数据\n"
    "    n:检测阈值，即从前后各n个数据中进行比较\n"
    "    返回数据为一个元组(r0,r1,r2)，r0:低点拟合数据，r1:低点拟合的r-square数值，r2:低点拟合后的斜率\n"
    "    r-square取值范围为0-1，数值越大拟合越好";
const char getBestHLine_doc[] =
    "获取一组数据在N取值为min_n到max_n之间的高点最佳拟合直线\n"
    "    s:numpy数组，输入的一组数据\n"
    "    min_n:最小检测阈值，即从前后各n个数据中进行比较\n"
    "    max_n:最大检测阈值，不包含该值\n"
    "    返回数据为一个元组(r0,r1,r2,r3)，r0:最佳高点拟合数据，r1:高点拟合的r-square的最佳数值，r2:最佳拟合后的斜率，r3:最佳拟合选择的N值\n"
    "    r-square取值范围为0-1，数值越大拟合越好";
const char getBestLLine_doc[] =
    "获取一组数据在N取值为min_n到max_n之间的低点最佳拟合直线\n"
    "    s:numpy数组，输入的一组数据\n"
    "    min_n:最小检测阈值，即从前后各n个数据中进行比较\n"
    "    max_n:最大检测阈值，不包含该值\n"
    "    返回数据为一个元组(r0,r1,r2,r3)，r0:最佳低点拟合数据，r1:低点拟合的r-square的最佳数值，r2:最佳拟合后的斜率，r3:最佳拟合选择的N值\n"
    "    r-square取值范围为0-1，数值越大拟合越好";

// Arguments are listed in call order. avg defaults to hlavg, the high-low mean, and radio to 0.01.
const Row rows[] = {
    {"WINNER", WINNER_body, {{"HIGH"}, {"LOW"}, {"VOL"}, {"Turnrate"}, {"price"}, {"avg", "hlavg"}}, WINNER_doc},
    {"COST", COST_body,
     {{"HIGH"}, {"LOW"}, {"VOL"}, {"Turnrate"}, {"winpercent"}, {"radio", Width::f64, 0.01}, {"avg", "hlavg"}},
     COST_doc},
    {"getHPoint", getHPoint_body, {{"S"}, {"n", Width::u16}}, getHPoint_doc},
    {"getLPoint", getLPoint_body, {{"S"}, {"n", Width::u16}}, getLPoint_doc},
    {"getHLine", getHLine_body, {{"S"}, {"n", Width::u16}}, getHLine_doc, true},
    {"getLLine", getLLine_body, {{"S"}, {"n", Width::u16}}, getLLine_doc, true},
    {"getBestHLine", getBestHLine_body, {{"S"}, {"min_n", Width::u16}, {"max_n", Width::u16}}, getBestHLine_doc, true},
    {"getBestLLine", getBestLLine_body, {{"S"}, {"min_n", Width::u16}, {"max_n", Width::u16}}, getBestLLine_doc, true},
};

}  // namespace

const RowSet chips_rows = rowset(rows);

}  // namespace talvex
