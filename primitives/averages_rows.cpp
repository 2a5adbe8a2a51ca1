// Rows of the moving averages, reference and element-wise functions and window statistics.
#include "module/table.h"

namespace talvex {

const RowSet averages_rows = {nullptr, 0};

}  // namespace talvex
