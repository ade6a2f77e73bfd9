#include "db/query_results.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "db/database_error.h"
#include "db/database_session.h"
#include "db/field_readers.h"
#include "db/result_set.h"
#include "platform/system.h"
#include "support/exception.h"
#include "support/local_hours.h"
#include "support/text_encoding.h"

namespace qorvin {

namespace {

// A field's text ends at its first zero byte, as it does when read as C text; what a driver
// delivers past it is not part of the value.
std::string UpToZeroByte(std::string text) {
    const std::size_t zero = text.find('\0');
    if (zero != std::string::npos) {
        text.resize(zero);
    }
    return text;
}

// The result's column count against the columns the requests need after the leading ones.
void CheckColumnCount(const ResultSet& result, const QuerySpec& query, const TagRequests& requests,
                      const char* pattern) {
    const uint64_t expected = static_cast<uint64_t>(requests.size()) + query.firstValueColumn;
    const int16_t count = result.ColumnCount();
    if (count < 0 || static_cast<uint64_t>(count) < expected) {
        throw Exception(pattern, count, expected);
    }
}

// The column of request j: the sum is cut to 16 bits as the column numbers of a result are.
uint16_t ValueColumn(const QuerySpec& query, std::size_t request) {
    return static_cast<uint16_t>(query.firstValueColumn + request);
}

void StoreRow(LogFile& log, ResultSet& result, const QuerySpec& query, const TagRequests& requests,
              ValueVector& target) {
    for (std::size_t j = 0; j < requests.size(); ++j) {
        StoreFieldValue(log, result, ValueColumn(query, j), target, requests[j].position);
    }
}

// StoreRow for a row of the grid: numbers and NULLs of a bound block go straight into their
// cells, every other field through StoreFieldValue, with the same cells and records.
void StoreGridRow(LogFile& log, ResultSet& result, const QuerySpec& query,
                  const TagRequests& requests, ValueVector& target) {
    for (std::size_t j = 0; j < requests.size(); ++j) {
        const uint16_t column = ValueColumn(query, j);
        const uint32_t cell = requests[j].position;
        const ResultSet::BoundField field = result.ReadBoundField(static_cast<int16_t>(column));
        switch (field.kind) {
            case ResultSet::BoundField::Kind::kNumber:
                if (target.Contains(cell)) {
                    target[cell] = field.number;
                }
                break;
            case ResultSet::BoundField::Kind::kNull:
                if (target.Contains(cell)) {
                    target[cell] = std::monostate();
                    log.Log(kDebug,
                            "Write value from field index %1% to vector index %2%, no value (NULL)",
                            column, cell);
                }
                break;
            case ResultSet::BoundField::Kind::kTimestamp:
            case ResultSet::BoundField::Kind::kUnread:
                StoreFieldValue(log, result, column, target, cell);
                break;
        }
    }
}

// ReadFieldTime of the column (the first unless told), through the read's local hours.
Time RowTime(ResultSet& result, LocalHours& hours, int16_t column = 0) {
    const ResultSet::BoundField field = result.ReadBoundField(column);
    switch (field.kind) {
        case ResultSet::BoundField::Kind::kTimestamp:
            return TimestampToTime(field.timestamp, hours);
        case ResultSet::BoundField::Kind::kNull:
        case ResultSet::BoundField::Kind::kNumber:
            return kNoTime;
        case ResultSet::BoundField::Kind::kUnread:
            break;
    }
    const FieldVariant value = result.GetFieldValue(column);
    if (const auto* timestamp = std::get_if<DatabaseTimestamp>(&value.value)) {
        return TimestampToTime(*timestamp, hours);
    }
    return kNoTime;
}

// Sample and hold: the requested cells of row `to` take the values of row `from`. Cells of
// other requests (other nodes share the row) are left alone.
void CarryRow(ValueMatrix& target, uint32_t from, uint32_t to,
              const std::vector<uint32_t>& positions) {
    const ValueVector& source = target.Row(from);
    ValueVector& row = target.Row(to);
    for (const uint32_t position : positions) {
        if (source.Contains(position) && row.Contains(position)) {
            row[position] = source[position];
        }
    }
}

// The rows that the range read puts into grid row i (1 <= i < R), as the database compares
// times: those whose time cut to the second lies in (t_{i-1}, t_i], and for row 1 only those
// after t_0, as the range statement selects them.
TimeSpan IntervalSpan(const QuerySpec& query, uint32_t i) {
    if (i == 1) {
        return {query.AlignmentTime(0), false, query.AlignmentTime(1) + 1};
    }
    return {query.AlignmentTime(i - 1) + 1, true, query.AlignmentTime(i) + 1};
}

// The record of every row a grid read reads; its fixed parts are made once, the grid time's
// text once per grid time.
class RowTrace {
  public:
    RowTrace(LogFile& log, uint32_t rowCount)
        : log_(log),
          tracing_(log.Enabled(kDebug)),
          rowsText_(", num rows " + std::to_string(rowCount)) {}

    void Row(Time time, Time alignment) {
        if (!tracing_) {
            return;
        }
        if (alignment != tracedAlignment_) {
            alignmentText_.clear();
            hours_.AppendText(alignment, alignmentText_);
            tracedAlignment_ = alignment;
        }
        text_.assign("Field time ");
        hours_.AppendText(time, text_);
        text_.append(" Alignment vector time ").append(alignmentText_).append(rowsText_);
        log_.Log(kDebug, text_);
    }

  private:
    LogFile& log_;
    const bool tracing_;
    const std::string rowsText_;
    Time tracedAlignment_ = kNoTime;
    std::string alignmentText_;
    std::string text_;
    LocalHours hours_;
};

// Whether the grid's rows are read per grid time: as configured, or when the sampled intervals
// hold more than kRowsPerGridTimeForSpans rows each on the average. A grid without a step has
// no interval to read.
bool ReadsPerGridTime(LogFile& log, const QuerySpec& query, uint32_t rowCount) {
    if (!query.spans.Available() || rowCount < 2 || query.step <= 0 ||
        query.reading == GridReading::kFullRange) {
        return false;
    }
    if (query.reading == GridReading::kPerGridTime) {
        return true;
    }
    const std::vector<uint32_t> sampled = SampledIntervals(rowCount);
    std::vector<TimeSpan> spans;
    spans.reserve(sampled.size());
    for (const uint32_t i : sampled) {
        spans.push_back(IntervalSpan(query, i));
    }
    const std::string statement = query.spans.rowCount(spans);
    ResultSet result(*query.session);
    if (!result.Open(statement, ResultSet::Execution::kDirect, ResultSet::Rows::kOne)) {
        throw Exception("RetrieveMatData::Could not execute query %1%.", statement);
    }
    if (result.IsEof() || result.ColumnCount() < 1) {
        return false;
    }
    const double rows = ReadFieldFloat(result, 0);
    result.Close();
    if (rows <= kRowsPerGridTimeForSpans * static_cast<double>(sampled.size())) {
        return false;
    }
    log.Log(kDebug,
            "RetrieveMatData: %1% rows in %2% of the %3% grid intervals: reading the newest row "
            "of each interval",
            rows, sampled.size(), rowCount - 1);
    return true;
}

// The grid row that a row of a statement per grid time names in its first column, which must
// be one of [first, end); a driver may hand the number over as a decimal text.
uint32_t NamedGridRow(ResultSet& result, uint32_t first, uint32_t end,
                      const std::string& statement) {
    const std::string text = ReadFieldText(result, 0);
    const double number = platform::LeadingNumber(text.c_str());
    if (!(number >= first && number < end) ||
        number != static_cast<double>(static_cast<uint32_t>(number))) {
        throw Exception(
            "RetrieveMatData::A row of the query %1% names the grid row %2%, which "
            "it did not ask for.",
            statement, text);
    }
    return static_cast<uint32_t>(number);
}

// Rows 1 to R-1, the newest row of each interval, spansPerStatement grid times a statement; a row
// whose interval holds no row is a copy of the row before it.
void ReadPerGridTime(LogFile& log, const QuerySpec& query, ValueMatrix& target,
                     const TagRequests& requests, const std::vector<uint32_t>& positions) {
    const uint32_t rowCount = target.RowCount();
    // The rows carry the grid row's number before the columns of the range statement.
    QuerySpec numbered = query;
    numbered.firstValueColumn = query.firstValueColumn + 1;
    RowTrace trace(log, rowCount);
    LocalHours hours;
    ResultSet result(*query.session);
    std::vector<NumberedSpan> spans;
    std::vector<bool> ownRows;
    for (uint32_t first = 1; first < rowCount;) {
        const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(
            rowCount, static_cast<uint64_t>(first) + query.spans.spansPerStatement));
        spans.clear();
        for (uint32_t i = first; i < end; ++i) {
            spans.push_back({i, IntervalSpan(query, i)});
        }
        const std::string statement = query.spans.newestRows(spans);
        log.Log(kDebug, "Performing query %1%", statement);
        if (!result.Open(statement, ResultSet::Execution::kDirect)) {
            throw Exception("RetrieveMatData::Could not execute query %1%.", statement);
        }
        CheckColumnCount(
            result, numbered, requests,
            "To few columns fetched (%1%) compared to numbers of columns expected (%2%).");
        log.Log(kDebug, "Query succeeded");
        ownRows.assign(end - first, false);
        for (; !result.IsEof(); result.MoveNext()) {
            const uint32_t i = NamedGridRow(result, first, end, statement);
            const Time time = RowTime(result, hours, 1);
            trace.Row(time, query.AlignmentTime(i));
            if (time > 0) {
                StoreGridRow(log, result, numbered, requests, target.Row(i));
                ownRows[i - first] = true;
            }
        }
        result.Close();
        for (uint32_t i = first; i < end; ++i) {
            if (!ownRows[i - first]) {
                CarryRow(target, i - 1, i, positions);
            }
        }
        first = end;
    }
}

}  // namespace

std::vector<uint32_t> SampledIntervals(uint32_t rowCount) {
    std::vector<uint32_t> sampled;
    if (rowCount < 2) {
        return sampled;
    }
    constexpr uint64_t kSamples = 8;
    const uint64_t intervals = rowCount - 1;
    const uint64_t count = std::min(kSamples, intervals);
    for (uint64_t k = 0; k < count; ++k) {
        // Intervals 1 and R-1 and evenly between them.
        const uint64_t i = count == 1 ? 1 : 1 + k * (intervals - 1) / (count - 1);
        sampled.push_back(static_cast<uint32_t>(i));
    }
    return sampled;
}

QuerySpec QuerySpec::SingleRow(DatabaseSession& session, SqlStatement statement,
                               uint32_t firstValueColumn) {
    QuerySpec query;
    query.session = &session;
    query.statement = std::move(statement);
    query.firstValueColumn = firstValueColumn;
    return query;
}

QuerySpec QuerySpec::Aligned(DatabaseSession& session, SqlStatement statement,
                             uint32_t firstValueColumn, Time start, uint32_t rowCount, Time step,
                             SqlStatement firstRowStatement) {
    QuerySpec query;
    query.session = &session;
    query.statement = std::move(statement);
    query.firstRowStatement = std::move(firstRowStatement);
    query.firstValueColumn = firstValueColumn;
    query.rowCount = rowCount;
    query.start = start;
    query.step = step;
    return query;
}

void StoreFieldValue(LogFile& log, ResultSet& result, uint16_t column, ValueVector& target,
                     uint32_t cell) {
    FieldVariant field = result.GetFieldValue(static_cast<int16_t>(column));
    if (!target.Contains(cell)) {
        return;
    }
    ValueCell& value = target[cell];
    switch (field.Kind()) {
        case VariantKind::kNull:
            value = std::monostate();
            log.Log(kDebug, "Write value from field index %1% to vector index %2%, no value (NULL)",
                    column, cell);
            return;
        case VariantKind::kBoolean:
        case VariantKind::kUnsignedChar:
        case VariantKind::kShort:
        case VariantKind::kLong:
        case VariantKind::kSingle:
        case VariantKind::kDouble:
            value = VariantToFloat(field);
            return;
        case VariantKind::kDate:
            value = LocalTimeText(TimestampToTime(std::get<DatabaseTimestamp>(field.value)));
            return;
        case VariantKind::kString:
            value = UpToZeroByte(std::move(std::get<std::string>(field.value)));
            return;
        case VariantKind::kNarrowString:
            value = UpToZeroByte(std::move(std::get<NarrowString>(field.value).text));
            return;
        case VariantKind::kWideString:
            // Lone surrogates are dropped: they have no UTF-8 form.
            value = Utf16ToUtf8(std::get<std::u16string>(field.value));
            return;
        case VariantKind::kBinary:
            value = std::monostate();
            log.Log(kError,
                    "Write value from field index %1% to vector index %2%, binary type is not "
                    "supported",
                    column, cell);
            return;
    }
    // Only a variant left without a value by a failed assignment gets here.
    value = std::monostate();
    log.Log(kError,
            "Write value from field index %1% to vector index %2%, did not recognize the type: "
            "%3%",
            column, cell, static_cast<int>(field.Kind()));
}

void RetrieveVecData(LogFile& log, const QuerySpec& query, ValueVector& target,
                     const TagRequests& requests) {
    log.Log(kDebug, "Performing query %1%", TraceText(query.statement));
    try {
        ResultSet result(*query.session);
        if (!result.Open(query.statement, ResultSet::Execution::kDirect)) {
            throw Exception("RetrieveVecData::Could not execute query %1%.",
                            TraceText(query.statement));
        }
        CheckColumnCount(
            result, query, requests,
            "To few columns fetch (%1%) compared to numbers of columns expected (%2%).");
        log.Log(kDebug, "Query succeeded");
        if (!result.IsEof()) {
            StoreRow(log, result, query, requests, target);
        }
        result.Close();
    } catch (const DatabaseError& error) {
        query.session->Close();
        throw Exception("RetrieveVecData::Fetch Exception caught: %1%. The connection was closed.",
                        error.Text());
    }
}

void RetrieveMatData(LogFile& log, const QuerySpec& query, ValueMatrix& target,
                     const TagRequests& requests) {
    const uint32_t rowCount = target.RowCount();
    if (rowCount == 0) {
        return;
    }
    std::vector<uint32_t> positions;
    positions.reserve(requests.size());
    for (const TagRequest& request : requests) {
        positions.push_back(request.position);
    }
    // Every row read writes a debug record: they go to the file together.
    LogFile::Batch batch(log);
    try {
        RetrieveVecData(
            log,
            QuerySpec::SingleRow(*query.session, query.firstRowStatement, query.firstValueColumn),
            target.Row(0), requests);
        if (rowCount < 2) {
            return;
        }
        if (ReadsPerGridTime(log, query, rowCount)) {
            ReadPerGridTime(log, query, target, requests, positions);
            return;
        }
        // Row i takes the last result row of its interval; only a row that gets none of its own
        // is a copy of the row before it, made when the reading has passed it.
        uint32_t i = 1;
        bool ownRow = false;

        log.Log(kDebug, "Performing query %1%", TraceText(query.statement));
        ResultSet result(*query.session);
        // The statement runs once: a separate preparation gains nothing, and some drivers
        // (psqlODBC) run a prepared statement slower and hold more of its result.
        if (!result.Open(query.statement, ResultSet::Execution::kDirect)) {
            throw Exception("RetrieveMatData::Could not execute query %1%.",
                            TraceText(query.statement));
        }
        CheckColumnCount(
            result, query, requests,
            "To few columns fetched (%1%) compared to numbers of columns expected (%2%).");
        log.Log(kDebug, "Query succeeded");

        Time alignment = query.AlignmentTime(i);
        RowTrace trace(log, rowCount);
        LocalHours hours;
        while (!result.IsEof()) {
            const Time time = RowTime(result, hours);
            trace.Row(time, alignment);
            if (time > 0) {
                while (time > alignment) {
                    if (!ownRow) {
                        CarryRow(target, i - 1, i, positions);
                    }
                    ownRow = false;
                    ++i;
                    if (i == rowCount) {
                        result.Close();
                        return;
                    }
                    alignment = query.AlignmentTime(i);
                }
                StoreGridRow(log, result, query, requests, target.Row(i));
                ownRow = true;
            }
            result.MoveNext();
        }
        if (!ownRow) {
            CarryRow(target, i - 1, i, positions);
        }
        for (uint32_t k = i + 1; k < rowCount; ++k) {
            CarryRow(target, k - 1, k, positions);
        }
        result.Close();
    } catch (const DatabaseError& error) {
        query.session->Close();
        throw Exception("RetrieveMatData::Fetch Exception caught: %1%. The connection was closed.",
                        error.Text());
    }
}

}  // namespace qorvin
