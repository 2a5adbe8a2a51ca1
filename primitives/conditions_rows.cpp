// Rows of the condition windows, bar counting and crosses.
#include "module/table.h"

namespace talvex {

const RowSet conditions_rows = {nullptr, 0};

}  // namespace talvex
