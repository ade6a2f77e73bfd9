#pragma once

#include <string>

#include "db/server_traits.h"
#include "values/value_vector.h"

namespace qorvin {

// A cell as the value of an INSERT: a text as a literal escaped for the server, a float in the
// shortest text that reads back as the same 32-bit float, an empty cell as NULL. Raises Exception
// for a float that is not finite, naming the tag; no database stores such a value as a number.
std::string CellLiteral(const ServerTraits& server, const ValueCell& cell,
                        const std::string& tagName);

}  // namespace qorvin
