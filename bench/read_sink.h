#pragma once

#include <cstdint>
#include <vector>

#include "db/odbc_api.h"
#include "history_table.h"

namespace qorvin::bench {

// Where a bare read copies every field it fetches. The checksum depends on every field, and it
// is reported, so the compiler cannot drop the copies; the row count and the last row let the
// read be checked against the table.
class ReadSink {
  public:
    explicit ReadSink(uint32_t columns) : lastValues_(columns) {}

    void AddTime(const SQL_TIMESTAMP_STRUCT& time, SQLLEN indicator);
    void AddValue(float value, SQLLEN indicator);
    // Ends `count` rows, the last of them with this time and these values (column j at
    // values[j * stride]), which are kept.
    void EndRows(uint64_t count, const SQL_TIMESTAMP_STRUCT& time, const float* values,
                 std::size_t stride);

    double Checksum() const { return checksum_; }
    // Raises std::runtime_error when the read did not deliver every row of the table, without
    // NULLs, with the table's last row last.
    void CheckAgainst(const HistoryTable& table) const;

  private:
    double checksum_ = 0;
    uint64_t rows_ = 0;
    uint64_t nulls_ = 0;
    SQL_TIMESTAMP_STRUCT lastTime_{};
    std::vector<float> lastValues_;
};

}  // namespace qorvin::bench
