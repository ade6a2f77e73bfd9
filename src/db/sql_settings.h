#pragma once

#include <string>

#include "db/sql_dialect.h"

namespace qorvin {

// What the SQL text writers need to know of a connection: the dialect, the punctuation around
// identifiers and the schema before table names. The connection's configuration provides it, so
// the writers stay below the configuration.
class SqlSettings {
  public:
    virtual SqlDialect Dialect() const = 0;
    virtual const std::string& Schema() const = 0;
    virtual const std::string& LeftPunctuation() const = 0;
    virtual const std::string& RightPunctuation() const = 0;

  protected:
    SqlSettings() = default;
    SqlSettings(const SqlSettings&) = default;
    SqlSettings& operator=(const SqlSettings&) = default;
    ~SqlSettings() = default;
};

}  // namespace qorvin
