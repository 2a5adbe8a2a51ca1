// Rows of binddll and TDXDLL1 to TDXDLL10.
#include "module/table.h"

namespace talvex {

const RowSet bridge_rows = {nullptr, 0};

}  // namespace talvex
