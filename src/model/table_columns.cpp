#include "model/table_columns.h"

#include "db/column_catalog.h"
#include "model/connection.h"

namespace qorvin {

std::vector<std::string> ListTableColumns(Connection& connection, const std::string& table) {
    // No table has the empty name; some drivers would read it as "every table".
    if (table.empty()) {
        return {};
    }
    CColumns listing(connection.Database());
    const std::string& schema = connection.Settings().Schema();
    listing.Open(nullptr, schema.empty() ? nullptr : schema.c_str(), table.c_str(), nullptr);
    std::vector<std::string> columns;
    if (!listing.IsEOF()) {
        listing.MoveFirst();
    }
    while (!listing.IsEOF()) {
        columns.push_back(listing.ColumnName());
        listing.MoveNext();
    }
    return columns;
}

}  // namespace qorvin
