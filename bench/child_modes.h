#pragma once

#include "child_request.h"

namespace qorvin::bench {

// Does what the child was started for and writes its report to the standard output. Raises on
// any failure, including a read whose result does not match the table.
void RunChildMode(const ChildRequest& request);

}  // namespace qorvin::bench
