#pragma once

#include <optional>
#include <string>

#include "db/odbc_api.h"

namespace qorvin {

// The value of the last attribute of this name (in any case) in an ODBC connect text; nothing
// when the text has none. Attributes are separated by ";", name and value by the first "=", and
// a value in braces may hold ";" and ends at its closing brace ("}}" stands for one brace).
std::optional<std::string> FindConnectAttribute(const std::string& connectText,
                                                const std::string& name);

// The connect text with one more attribute ("NAME=value") behind its last one; nothing when the
// text ends inside a value in braces, where the attribute would become a part of that value.
std::optional<std::string> WithConnectAttribute(const std::string& connectText,
                                                const std::string& attribute);

// The file of the driver that a connect text leads to: its "DRIVER" attribute (a file, or the
// name of an installed driver), else the driver of its "DSN" as the driver manager lists the
// data sources and drivers. Empty when the driver manager does not know it.
std::string DriverFileFor(SQLHENV environment, const std::string& connectText);

}  // namespace qorvin
