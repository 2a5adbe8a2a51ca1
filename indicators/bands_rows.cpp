// Rows of the bands and channels, oscillators and average-based trend indicators.
#include "module/table.h"

namespace talvex {

const RowSet bands_rows = {nullptr, 0};

}  // namespace talvex
