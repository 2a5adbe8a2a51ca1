// Bodies of the bands and channels, oscillators and average-based trend indicators.
#pragma once
#include "module/api.h"

namespace talvex {

// Returns the tuple (TR, ATR), and fails unless HIGH and LOW have the same length as CLOSE.
PyObject* ATR_body(const Arg* a);
// BOLL and BOLL_M return (UB, MID, LB) and fail unless N lies in 2 to 999; BOLL_M's bar k shows
// the window that ends at bar k-1.
PyObject* BOLL_body(const Arg* a);
PyObject* BOLL_M_body(const Arg* a);
PyObject* KTN_body(const Arg* a);
PyObject* TAQ_body(const Arg* a);

PyObject* CCI_body(const Arg* a);
PyObject* KDJ_body(const Arg* a);
PyObject* WR_body(const Arg* a);
PyObject* MFI_body(const Arg* a);
PyObject* RSI_body(const Arg* a);

PyObject* MACD_body(const Arg* a);
PyObject* TRIX_body(const Arg* a);
PyObject* BIAS_body(const Arg* a);
PyObject* BIAS_QL_body(const Arg* a);
PyObject* BBI_body(const Arg* a);
PyObject* DFMA_body(const Arg* a);
PyObject* DPO_body(const Arg* a);

}  // namespace talvex
