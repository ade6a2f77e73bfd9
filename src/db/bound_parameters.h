#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/odbc_api.h"

namespace qorvin {

// The values of a statement's parameters where the driver reads them while the statement runs.
// Held by the call that runs the statement as well as by its caller: a call that its session
// gives up runs on, and the driver reads the values for as long as it does.
class BoundParameters {
  public:
    // Binds each value to the marker of its position as character data of its exact length (no
    // terminating zero is looked for), as VARCHAR, or LONGVARCHAR beyond kLongText bytes. An
    // empty list binds nothing. Raises DatabaseError with the statement's diagnostics when the
    // driver refuses a binding.
    static std::shared_ptr<const BoundParameters> Bind(SQLHSTMT statement,
                                                       const std::vector<std::string>& values);

    explicit BoundParameters(const std::vector<std::string>& values);

  private:
    // The bytes and their lengths never move once bound: neither vector changes after the
    // constructor.
    std::vector<std::string> values_;
    std::vector<SQLLEN> lengths_;

    // Longer texts than any VARCHAR column holds everywhere.
    static constexpr std::size_t kLongText = 4000;
};

}  // namespace qorvin
