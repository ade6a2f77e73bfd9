#pragma once

#include <string>
#include <vector>

#include "values/value_vector.h"

namespace qorvin {

// A cell as the value of an INSERT: a text as a parameter marker, its text appended to the
// parameters; a float in the shortest text that reads back as the same 32-bit float; an empty
// cell as NULL. Raises Exception for a float that is not finite, naming the tag; no database
// stores such a value as a number.
std::string CellValue(const ValueCell& cell, const std::string& tagName,
                      std::vector<std::string>& parameters);

}  // namespace qorvin
