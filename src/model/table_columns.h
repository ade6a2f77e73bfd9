#pragma once

#include <string>
#include <vector>

namespace qorvin {

class Connection;

// The column names of a table, in the catalog's order, from the connection's configured schema
// when one is set: the driver's schema, or its catalog where it has catalogs only; a driver with
// neither lists the table wherever it is. The whole listing is read before any caller runs a
// statement of its own, as some drivers allow only one active statement per connection. Empty for
// the empty name, for a table that does not exist and for a driver without the catalog function;
// raises DatabaseError.
std::vector<std::string> ListTableColumns(Connection& connection, const std::string& table);

}  // namespace qorvin
