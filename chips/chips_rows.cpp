// Rows of the chip distribution and the turning-point lines.
#include "module/table.h"

namespace talvex {

const RowSet chips_rows = {nullptr, 0};

}  // namespace talvex
