// Rows of the momentum, volume, directional and range indicators, SAR and RSRS.
#include "module/table.h"

namespace talvex {

const RowSet momentum_rows = {nullptr, 0};

}  // namespace talvex
