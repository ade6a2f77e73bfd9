// Batch tables read and written through the loaded library, on every test database: which batch
// runs now and on a time grid, a batch's values, times and the batches of an interval, and the
// rows a host appends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>

#include "fixtures/connection_files.h"
#include "fixtures/host_grids.h"
#include "fixtures/host_library.h"
#include "fixtures/local_time_text.h"
#include "fixtures/log_records.h"
#include "fixtures/temporary_folder.h"
#include "fixtures/test_databases.h"

namespace qorvin::test {
namespace {

const HostLibrary& lib = Host();

// Times near this base fit into 32 signed bits, which the casts to int32_t in the library calls
// below rely on.
const int64_t kBase = 1704067200;  // 2024-01-01 00:00:00 UTC

// 2024-01-01 at the clock time, in seconds.
constexpr int64_t At(int hour, int minute, int second = 0) {
    // At(10, 30) is kBase + 36000 + 1800, that is 37800 seconds after midnight.
    return kBase + hour * 3600 + minute * 60 + second;
}

// One row of the batch table; a batch without a stop time is running.
struct Batch {
    // The defaults let a test list only identifier, unit, start and stop. Recipe gets a text
    // because its column is NOT NULL; a yield left out is stored as NULL.
    Batch(std::string id, std::string unit, int64_t start, std::optional<int64_t> stop,
          std::string recipe = "R", std::optional<float> yield = std::nullopt)
        : id(std::move(id)),
          unit(std::move(unit)),
          start(start),
          stop(stop),
          recipe(std::move(recipe)),
          yield(yield) {}

    std::string id;
    std::string unit;
    int64_t start;
    std::optional<int64_t> stop;
    std::string recipe;
    std::optional<float> yield;
};

// The identifier of the row with the latest start among those of the unit (any unit when empty)
// that cover the time: started at or before it and not stopped at or before it.
HostCell RunningAt(const std::vector<Batch>& batches, const std::string& unit, int64_t time) {
    // The model the grids are checked against. A batch covers its start but not its stop: one from
    // 10:00 to 10:10 covers 10:00 and no longer 10:10. Of two equal starts the first in the list
    // would win, so callers need distinct starts, as RandomBatches gives them.
    const Batch* latest = nullptr;
    for (const Batch& batch : batches) {
        const bool covers = batch.start <= time && (!batch.stop || time < *batch.stop);
        if (covers && (unit.empty() || batch.unit == unit) &&
            (latest == nullptr || batch.start > latest->start)) {
            latest = &batch;
        }
    }
    return latest == nullptr || latest->id.empty() ? HostCell() : HostCell(latest->id);
}

// Gives each test a private data folder, a batch table of its own name and one connection, on the
// database and dialect of the Flavour. A test inserts rows, calls Open, looks up tags and then
// reads or writes. Rows go in before Open(true), because the per-unit tags are named after the
// units in those rows. Tag handles are looked up again after each Open, as that closes the
// connection they came from.
class BatchNodeTest : public ::testing::TestWithParam<Flavour> {
  protected:
    PrivateDataFolder data;
    const TestDatabase& db = TestDatabaseNamed(GetParam().database);
    // Some tests put a new name here and call CreateTable again, to go on with an empty table;
    // CreateTable, Insert and Open all use the current value.
    std::string table = UniqueName("batches");
    ConnectionHandle connection = nullptr;

    void SetUp() override {
        // Rows are written as local-time texts, so the zone has to be set before any of them;
        // under UTC the clock times in At and in the table agree.
        QORVIN_USE_TIME_ZONE_OR_SKIP("UTC");
        CreateTable();
    }
    void TearDown() override {
        // Closes the connection while the data folder still exists, since the fixture's members
        // are destroyed only after TearDown.
        lib.connectionClose(connection);
        UseTimeZone("UTC");
    }

    void CreateTable() {
        // Insert lists its values without column names, so the order of the columns here and there
        // must stay the same. Begin and End are SQL keywords and need the quoting. Both allow
        // NULL, for batches that still run or never started, while Recipe refuses it, which the
        // test of failing writes uses.
        const std::string time = db.TimeType();
        ExecuteOn(
            db, {"CREATE TABLE " + db.Quote(table) + " (" + db.Quote("BatchID") + " VARCHAR(60), " +
                 db.Quote("Unit") + " VARCHAR(40), " + db.Quote("Begin") + " " + time + " NULL, " +
                 db.Quote("End") + " " + time + " NULL, " + db.Quote("Recipe") +
                 " VARCHAR(200) NOT NULL, " + db.Quote("Yield") + " REAL)"});
    }

    // A text as this database reads it between single quotes.
    std::string Literal(const std::string& value) const {
        // Doubles each single quote, so O'Brien becomes 'O''Brien'. A backslash is doubled only
        // where the database reads it as an escape; elsewhere doubling would store two.
        std::string quoted = "'";
        for (char c : value) {
            quoted += c;
            if (c == '\'' || (c == '\\' && db.ReadsBackslashEscapes(false))) {
                quoted += c;
            }
        }
        return quoted + "'";
    }

    void Insert(const std::vector<Batch>& batches) {
        // One statement per row in the order of the list, so a test decides in which order the
        // rows reach the table. std::to_string writes six decimals, so a yield given here has to
        // survive that, as 1.25 and 2.5 do; finer values go through WriteBatch.
        std::vector<std::string> statements;
        for (const Batch& batch : batches) {
            statements.push_back(
                "INSERT INTO " + db.Quote(table) + " VALUES (" + Literal(batch.id) + ", " +
                Literal(batch.unit) + ", '" + LocalTimeText(batch.start) + "', " +
                (batch.stop ? "'" + LocalTimeText(*batch.stop) + "'" : std::string("NULL")) + ", " +
                Literal(batch.recipe) + ", " +
                (batch.yield ? std::to_string(*batch.yield) : std::string("NULL")) + ")");
        }
        ExecuteOn(db, statements);
    }

    Settings ConnectionSettings(const Settings& extra, const char* dialect) const {
        // Only replaces values of keys that SettingsFor already gave; a key missing there is not
        // added. The DSN changes just for the flavours with otherBackslashes, and only for the
        // library's connection: the rows still go in through ExecuteOn.
        Settings settings = SettingsFor(db, extra);
        for (auto& [key, value] : settings) {
            if (key == "SqlDialect") {
                value = dialect;
            } else if (key == "DSN" && GetParam().otherBackslashes) {
                value = db.DataSourceWithOtherBackslashes();
            }
        }
        return settings;
    }

    // Opens the connection to the batch table, with the unit column when `withUnits`.
    void Open(bool withUnits, const char* dialect = nullptr) {
        // On the first call the handle is still null. Later calls replace the connection, and its
        // file is written anew under the same name. The handle is cleared so that a failed open
        // leaves null and not the closed connection.
        lib.connectionClose(connection);
        connection = nullptr;
        Settings extra = {{"BatchTable", table}};
        if (withUnits) {
            extra.emplace_back("BatchIDUnitField", "Unit");
        }
        WriteConnectionFile(data.DataFolder(), "Plant",
                            ConnectionSettings(extra, dialect ? dialect : GetParam().dialect));
        // A fatal assertion leaves only this function; the calling test goes on with a null
        // connection and reports further failures.
        ASSERT_EQ(lib.connectionOpen("Plant", &connection), 0) << ConnectionLog();
    }

    // The connection's name is part of the file name, so this path and the one in
    // ConnectionRecords must change together with the name in Open.
    std::string ConnectionLog() const {
        return ReadFile(data.DataFolder() + kPathSeparator + "Kestrova_PlantQorvinLog.log");
    }
    std::vector<LogRecord> ConnectionRecords() const {
        return ReadLogRecords(data.DataFolder() + kPathSeparator + "Kestrova_PlantQorvinLog.log");
    }

    NodeHandle BatchNode() const {
        // Takes the node at index 0 as the batch table's node.
        NodeHandle node = nullptr;
        EXPECT_EQ(lib.connectionGetNode(connection, 0, &node), 0);
        return node;
    }

    // The tag of a column, or with a unit the batch-identifier tag of that unit.
    TagHandle TagNamed(const std::string& name) const {
        const TagHandle tag = FindTag(connection, table, name);
        EXPECT_NE(tag, nullptr) << "no tag " << name;
        return tag;
    }
    std::vector<TagHandle> TagsNamed(const std::vector<std::string>& names) const {
        std::vector<TagHandle> tags;
        for (const std::string& name : names) {
            tags.push_back(TagNamed(name));
        }
        return tags;
    }

    Grid ReadGrid(const std::vector<TagHandle>& tags, int64_t start, int64_t step, uint32_t rows) {
        ResultCode result = 0;
        // The grid has one row for each time start + i * step and one cell for each tag, in the
        // order of the tags.
        Grid grid = ReadHostGrid(connection, tags, start, step, rows, result);
        EXPECT_EQ(result, 0) << ConnectionLog();
        return grid;
    }

    Row ReadCurrent(const std::vector<TagHandle>& tags) {
        VectorHandle values = nullptr;
        EXPECT_EQ(lib.connectionReadCurrentData(connection, tags.data(),
                                                static_cast<uint32_t>(tags.size()), &values),
                  0)
            << ConnectionLog();
        // After a failed call the vector may be null; the empty row then fails the caller's
        // comparison instead of a null handle being read.
        return values == nullptr ? Row{} : TakeVector(values);
    }

    Row ReadBatch(const std::vector<TagHandle>& tags, const std::string& id, int64_t time) {
        // The time matters only on a connection with the unit column, where it selects the row
        // running then. Without that column the row with the earliest start is read, so many tests
        // just pass 0.
        VectorHandle values = nullptr;
        EXPECT_EQ(lib.connectionReadBatchDataEx(connection, tags.data(),
                                                static_cast<uint32_t>(tags.size()), id.c_str(),
                                                static_cast<int32_t>(time), &values),
                  0)
            << ConnectionLog();
        return values == nullptr ? Row{} : TakeVector(values);
    }

    ResultCode WriteBatch(const std::vector<TagHandle>& tags, const std::string& id,
                          const Row& row) {
        // The result is returned unchecked, because some tests expect a failure. The values stay
        // the caller's and are freed either way. The time passed does not become the row's start:
        // a written row has none.
        VectorHandle values = MakeVector(row);
        const ResultCode result = lib.connectionWriteBatchDataEx(
            connection, tags.data(), static_cast<uint32_t>(tags.size()), id.c_str(),
            static_cast<int32_t>(kBase), values);
        lib.vectorFree(values);
        return result;
    }

    // The identifiers in the order the library gives them, or sorted.
    std::vector<std::string> ActiveBatches(int64_t from, int64_t to, bool sorted = true) {
        // Both ends of the interval count. Sorting is the default because most tests check only
        // which batches are active; pass false to check the library's own order.
        VectorHandle batches = nullptr;
        EXPECT_EQ(lib.nodeGetActiveBatches(BatchNode(), static_cast<int32_t>(from),
                                           static_cast<int32_t>(to), &batches),
                  0)
            << ConnectionLog();
        std::vector<std::string> ids;
        for (const HostCell& cell : batches == nullptr ? Row{} : TakeVector(batches)) {
            // Expects a text in each cell; an empty cell would throw here and fail the test.
            ids.push_back(std::get<std::string>(cell));
        }
        if (sorted) {
            std::sort(ids.begin(), ids.end());
        }
        return ids;
    }
};

// Batches on three units at distinct start times (every 30 s step is a start at most once),
// many of them on whole minutes and so on grid times, some shorter than a grid step, some
// stopped exactly on a grid time, a few still running; batches of one unit overlap too.
std::vector<Batch> RandomBatches(unsigned seed) {
    // A fixed seed repeats the same batches from run to run, but shuffle and the distributions may
    // give others with another standard library. The expected grids are therefore computed from
    // the batches and not written down.
    std::mt19937 random(seed);
    std::vector<int64_t> slots(720);  // six hours of 30 s
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slots[i] = static_cast<int64_t>(i) * 30;
    }
    // Shuffling all 720 slots and taking the first 70 gives distinct starts without any retries.
    // The number of batches must not exceed the number of slots.
    std::shuffle(slots.begin(), slots.end(), random);
    // With 10 and 45 seconds a batch stops off the half minutes; the other lengths are whole
    // minutes, so those stops fall on possible grid times. The last slot starts at 21570 s and the
    // longest batch takes 7200 s, so no stop comes later than 28770 s after kBase.
    const int64_t lengths[] = {10, 45, 60, 120, 300, 600, 900, 1800, 3600, 7200};
    std::uniform_int_distribution<std::size_t> length(0, std::size(lengths) - 1);
    std::uniform_int_distribution<int> unit(1, 3);
    // Of 70 batches about five or six are left without a stop.
    std::bernoulli_distribution running(0.08);
    std::vector<Batch> batches;
    for (int n = 0; n < 70; ++n) {
        const int64_t start = kBase + slots[static_cast<std::size_t>(n)];
        // Braces evaluate from left to right, so the unit is drawn before the length; changing the
        // order of the draws changes all the batches.
        Batch batch{"B-" + std::to_string(100 + n), "U" + std::to_string(unit(random)), start,
                    start + lengths[length(random)]};
        if (running(random)) {
            batch.stop.reset();
        }
        if (n == 7) {
            // One identifier with a single quote, which has to come back unchanged through the
            // grid.
            batch.id = "Lot'7";
        }
        batches.push_back(batch);
    }
    return batches;
}

TEST_P(BatchNodeTest, TheGridHoldsTheLatestStartedCoveringBatchAtEveryGridTime) {
    const std::vector<Batch> batches = RandomBatches(20261218);
    Insert(batches);
    Open(true);
    // A column tag, the unit tags, another column tag (it reads the identifier too) and a unit
    // tag listed twice.
    const std::vector<std::string> units = {"", "U1", "U2", "U3", "", "U2"};
    // Runs in step with units: each tag stands at the place of the unit it is checked against, and
    // an empty unit means any.
    const std::vector<TagHandle> tags = TagsNamed({"BatchID", "BatchID_Unit_U1", "BatchID_Unit_U2",
                                                   "BatchID_Unit_U3", "Recipe", "BatchID_Unit_U2"});
    struct Case {
        const char* what;
        int64_t start;
        int64_t step;
        uint32_t rows;
    };
    // The minute grid runs from 600 s before kBase to 28140 s after it, so it begins with empty
    // cells. Steps of 37 s share no factor with the 30 s of the starts, so the grid times drift
    // through every offset between two starts. The grid at 40000 s lies behind the latest possible
    // stop, 28770 s. Step 0 asks for the same time three times.
    const Case cases[] = {
        {"a minute grid over the whole day", kBase - 600, 60, 480},
        {"a step longer than most batches", kBase + 17, 900, 30},
        {"an odd step", kBase + 1, 37, 700},
        {"a grid on the half minutes, where batches start and stop", kBase + 30, 30, 800},
        {"a grid before every batch", kBase - 7200, 60, 100},
        {"a grid after every stop: only running batches", kBase + 40000, 600, 10},
        {"step 0", kBase + 3600, 0, 3},
        {"a single row", kBase + 5000, 60, 1},
    };
    for (const Case& c : cases) {
        Grid expected;
        for (uint32_t i = 0; i < c.rows; ++i) {
            Row row;
            for (const std::string& unit : units) {
                // Each expected cell is worked out alone from the full list of batches, so the
                // model shares no state between grid times.
                row.push_back(RunningAt(batches, unit, c.start + i * c.step));
            }
            expected.push_back(row);
        }
        EXPECT_TRUE(SameGrid(ReadGrid(tags, c.start, c.step, c.rows), expected)) << c.what;
    }
}

TEST_P(BatchNodeTest, GridCasesOfShortAndOverlappingBatches) {
    struct Case {
        const char* what;
        std::vector<Batch> batches;
        int64_t start;
        int64_t step;
        std::vector<const char*> expected;  // per grid time; null for an empty cell
    };
    // In the first case the times are 10:00, 10:10, 10:20 and on: A stops at 10:15 and fills two
    // cells, and B starts exactly on the third. In the third case a step of 2400 s gives 9:30,
    // 10:10 and 10:50, so E, which ran from 10:02 to 10:05, never appears. With the inner batch
    // the times are 10:30, 10:45 and 11:00, giving B, C and B again.
    const std::vector<Case> cases = {
        {"a batch until a grid time, then one that runs on",
         {{"A", "U", At(9, 30), At(10, 15)}, {"B", "U", At(10, 20), std::nullopt}},
         At(10, 0),
         600,
         {"A", "A", "B", "B", "B", "B"}},
        {"a grid time exactly at a stop, with nothing after it",
         {{"A", "U", At(9, 30), At(10, 10)}},
         At(10, 0),
         600,
         {"A", nullptr, nullptr}},
        {"a batch that ended between two grid times, then one that still runs",
         {{"A", "U", At(9, 0), At(10, 0)},
          {"E", "U", At(10, 2), At(10, 5)},
          {"F", "U", At(10, 7), std::nullopt}},
         At(9, 30),
         2400,
         {"A", "F", "F"}},
        {"a shorter batch inside a running one, and the running one again after it",
         {{"B", "U", At(10, 20), std::nullopt}, {"C", "U", At(10, 40), At(10, 50)}},
         At(10, 30),
         900,
         {"B", "C", "B"}},
        {"a grid that begins at time 0", {{"Z", "U", 0, 90}}, 0, 60, {"Z", "Z", nullptr}},
        {"batches shorter than a step between the grid times",
         {{"S1", "U", At(10, 1), At(10, 2)}, {"S2", "U", At(10, 11), At(10, 19)}},
         At(10, 0),
         600,
         {nullptr, nullptr, nullptr}},
    };
    for (const Case& c : cases) {
        // A table of its own for each case, since rows of an earlier case could cover the later
        // one's grid times.
        table = UniqueName("grid");
        CreateTable();
        Insert(c.batches);
        Open(false);
        Grid expected;
        for (const char* id : c.expected) {
            expected.push_back({id == nullptr ? HostCell() : HostCell(std::string(id))});
        }
        EXPECT_TRUE(SameGrid(ReadGrid({TagNamed("BatchID")}, c.start, c.step,
                                      static_cast<uint32_t>(c.expected.size())),
                             expected))
            << c.what;
    }
}

TEST_P(BatchNodeTest, CurrentReadsGiveTheLatestStartedRunningBatch) {
    // Done has the latest start but has stopped, so New is the current batch, ahead of Old, which
    // runs too. The unit with a quote in its name checks that a unit's text survives on its way
    // through tag name and query.
    Insert({{"Old", "U1", At(10, 0), std::nullopt},
            {"New", "U1", At(11, 0), std::nullopt},
            {"Done", "U1", At(12, 0), At(13, 0)},
            {"Quoted", "O'Brien line", At(9, 0), std::nullopt},
            {"Idle", "U3", At(9, 0), At(9, 30)}});
    Open(true);
    // Column tags such as Recipe and Begin answer with the identifier of the running batch, not
    // with the value of their column.
    EXPECT_EQ(ReadCurrent(TagsNamed({"Recipe", "BatchID_Unit_O'Brien line", "BatchID",
                                     "BatchID_Unit_U1", "BatchID_Unit_U3", "Begin"})),
              (Row{std::string("New"), std::string("Quoted"), std::string("New"),
                   std::string("New"), HostCell(), std::string("New")}));

    // Without any running batch the cells stay empty and no query reports a row.
    table = UniqueName("idle");
    CreateTable();
    Insert({{"Done", "U1", At(12, 0), At(13, 0)}});
    Open(true);
    // Reads the log again at each call. Only the difference counts, because the queries made while
    // opening may have logged the same message.
    const auto succeeded = [&] {
        const auto debug = MessagesAt(ConnectionRecords(), "Debug");
        return std::count(debug.begin(), debug.end(), "Query succeeded");
    };
    const auto before = succeeded();
    EXPECT_EQ(ReadCurrent(TagsNamed({"BatchID", "BatchID_Unit_U1"})),
              (Row{HostCell(), HostCell()}));
    EXPECT_EQ(succeeded(), before);
}

TEST_P(BatchNodeTest, ABatchWithoutAStartNeverRuns) {
    // A row without a start, as an administrator leaves one and as a host's write makes one.
    Insert({{"Old", "U1", At(9, 0), std::nullopt}, {"Real", "U1", At(10, 0), std::nullopt}});
    // Written by hand, because a Batch cannot lack a start.
    ExecuteOn(db, {"INSERT INTO " + db.Quote(table) + " VALUES ('NoStart', 'U1', NULL, NULL, " +
                   "'R', NULL)"});
    Open(true);
    // This row has neither a start nor a unit, so it must not turn up in any of the reads below.
    ASSERT_EQ(WriteBatch({TagNamed("Recipe")}, "Written", {std::string("R")}), 0)
        << ConnectionLog();
    const std::vector<TagHandle> tags = TagsNamed({"BatchID", "BatchID_Unit_U1"});
    EXPECT_EQ(ReadCurrent(tags), (Row{std::string("Real"), std::string("Real")}));
    const HostCell old = std::string("Old");
    const HostCell real = std::string("Real");
    // The times are 8:30, 9:00, 9:30 and 10:00: nothing runs at first, then Old twice, and Real
    // from its very start.
    EXPECT_TRUE(SameGrid(ReadGrid(tags, At(8, 30), 1800, 4),
                         (Grid{{HostCell(), HostCell()}, {old, old}, {old, old}, {real, real}})));
    EXPECT_EQ(ActiveBatches(0, At(23, 0)), (std::vector<std::string>{"Old", "Real"}));

    // With no other row a batch without a start is not taken for one that runs.
    table = UniqueName("nostart");
    CreateTable();
    ExecuteOn(db, {"INSERT INTO " + db.Quote(table) + " VALUES ('NoStart', 'U1', NULL, NULL, " +
                   "'R', NULL)"});
    Open(true);
    // PostgreSQL sorts NULL above all values, so taking the first row by descending start would
    // find NoStart. Here no other row could hide that.
    EXPECT_EQ(ReadCurrent(TagsNamed({"BatchID", "BatchID_Unit_U1"})),
              (Row{HostCell(), HostCell()}));
    EXPECT_TRUE(
        SameGrid(ReadGrid({TagNamed("BatchID")}, At(0, 0), 3600, 24), Grid(24, Row{HostCell()})));
    EXPECT_EQ(ActiveBatches(0, At(23, 0)), std::vector<std::string>{});
}

TEST_P(BatchNodeTest, OfBatchesWithOneStartTheGreatestIdentifierInByteOrderRuns) {
    // Under a collation of the language "B-9" would come after "b-1", and a signed comparison
    // of bytes would put the two-byte "\xc3\x84" (A with diaeresis) first; "\xc3\x84-2" stops
    // first, so that "b-1" runs after it. The rows go in an order that is neither of the two.
    const std::string umlaut = "\xc3\x84-2";
    // By first byte the identifiers are B (0x42), a (0x61), b (0x62) and 0xc3 for the umlaut, so
    // the umlaut is the greatest of those that start at 10:00, and b-1 the greatest once it has
    // stopped.
    Insert({{"b-1", "U1", At(10, 0), std::nullopt},
            {umlaut, "U1", At(10, 0), At(11, 0)},
            {"B-9", "U1", At(10, 0), std::nullopt},
            {"Old", "U1", At(9, 0), std::nullopt},
            {"a-1", "U1", At(10, 0), std::nullopt}});
    Open(true);
    const std::vector<TagHandle> tags = TagsNamed({"BatchID", "BatchID_Unit_U1"});
    EXPECT_EQ(ReadCurrent(tags), (Row{std::string("b-1"), std::string("b-1")}));
    const HostCell old = std::string("Old");
    const HostCell first = umlaut;
    const HostCell then = std::string("b-1");
    // The grid times are 9:30, 10:00, 10:30, 11:00 and 11:30. The umlaut batch stops at 11:00, so
    // that cell already holds b-1.
    EXPECT_TRUE(
        SameGrid(ReadGrid(tags, At(9, 30), 1800, 5),
                 (Grid{{old, old}, {first, first}, {first, first}, {then, then}, {then, then}})));
    // The active batches by start, those of one start in byte order: the one that runs last.
    EXPECT_EQ(ActiveBatches(At(9, 0), At(12, 0), false),
              (std::vector<std::string>{"Old", "B-9", "a-1", "b-1", umlaut}));
}

TEST_P(BatchNodeTest, PerUnitTagsAreNoColumnsOfABatchsValues) {
    Insert({{"B-1", "U1", At(10, 0), std::nullopt, "first", 1.25f}});
    Open(true);
    const std::vector<TagHandle> tags = TagsNamed({"Recipe", "BatchID_Unit_U1", "Yield"});
    // A per-unit tag keeps its place in the row but gives an empty cell, so the cells after it
    // still match their tags.
    EXPECT_EQ(ReadBatch(tags, "B-1", At(10, 30)), (Row{std::string("first"), HostCell(), 1.25f}));
    ASSERT_EQ(WriteBatch(tags, "W-1", {std::string("written"), std::string("B-0"), 2.5f}), 0)
        << ConnectionLog();
    // The unit's tag wrote nothing, not even into the unit column.
    Open(false);
    // The connection was opened again without units because the written row has no start, and a
    // read that looks for the row running at a time would not find it.
    EXPECT_EQ(ReadBatch(TagsNamed({"Recipe", "Yield", "Unit"}), "W-1", 0),
              (Row{std::string("written"), 2.5f, HostCell()}));
    EXPECT_TRUE(MessagesAt(ConnectionRecords(), "Error").empty()) << ConnectionLog();
}

TEST_P(BatchNodeTest, ABatchsValuesComeFromItsEarliestRowOrTheRowRunningAtTheTime) {
    // The later row of B-1 goes in first, so a read that just took the first stored row would give
    // the wrong one.
    Insert({{"B-1", "U2", At(11, 0), At(12, 0), "second", 2.5f},
            {"B-1", "U1", At(10, 0), At(11, 0), "first", 1.25f},
            {"B-2", "U1", At(12, 0), std::nullopt, "running", std::nullopt},
            {"It's", "U1", At(8, 0), At(9, 0), "quoted", 7.0f}});
    Open(false);
    const std::vector<TagHandle> tags = TagsNamed({"Recipe", "Yield", "Unit", "End"});
    // At 11:30 the second row runs, yet the first is expected: without the unit column the
    // earliest start decides and not the time.
    EXPECT_EQ(ReadBatch(tags, "B-1", At(11, 30)),
              (Row{std::string("first"), 1.25f, std::string("U1"), LocalTimeText(At(11, 0))}));
    EXPECT_EQ(ReadBatch(tags, "B-2", 0),
              (Row{std::string("running"), HostCell(), std::string("U1"), HostCell()}));
    EXPECT_EQ(ReadBatch(tags, "It's", 0),
              (Row{std::string("quoted"), 7.0f, std::string("U1"), LocalTimeText(At(9, 0))}));
    // An unknown batch is no error: the call succeeds and gives one empty cell per tag.
    EXPECT_EQ(ReadBatch(tags, "B-9", 0), (Row{HostCell(), HostCell(), HostCell(), HostCell()}));

    // With the unit column only the row running at the time counts.
    Open(true);
    const std::vector<TagHandle> unitTags = TagsNamed({"Recipe", "Yield"});
    struct Case {
        const char* what;
        std::string id;
        int64_t time;
        Row expected;
    };
    // Unlike in a grid, a row's stop counts as running here. At 11:00 both rows of B-1 match, from
    // 10:00 to 11:00 and from 11:00 to 12:00, and the earlier start wins.
    const Case cases[] = {
        {"the later row runs", "B-1", At(11, 30), {std::string("second"), 2.5f}},
        {"the earlier row runs", "B-1", At(10, 30), {std::string("first"), 1.25f}},
        {"both rows hold the change: the earlier start",
         "B-1",
         At(11, 0),
         {std::string("first"), 1.25f}},
        {"no row runs", "B-1", At(13, 0), {HostCell(), HostCell()}},
        {"before every row", "B-1", At(9, 0), {HostCell(), HostCell()}},
        {"a running row", "B-2", At(23, 0), {std::string("running"), HostCell()}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadBatch(unitTags, c.id, c.time), c.expected) << c.what;
    }
}

TEST_P(BatchNodeTest, EachSingleRowFormTheServerTakesReadsTheFirstRow) {
    Insert({{"B-1", "U2", At(11, 0), At(12, 0), "second", 2.5f},
            {"B-1", "U1", At(10, 0), At(11, 0), "first", 1.25f}});
    // TOP and the oracle wrapper are for servers these tests do not run.
    std::map<std::string, std::vector<const char*>> forms = {
        {"sqlite", {"postgresql"}},
        {"postgresql", {"postgresql", "standard"}},
        {"mariadb", {"mysql", "standard"}},
    };
    // The connection is opened once for each dialect in the list, whatever dialect the flavour
    // names. A new test database needs an entry in forms, since at() throws for an unknown name.
    for (const char* dialect : forms.at(db.name)) {
        Open(false, dialect);
        EXPECT_EQ(ReadBatch(TagsNamed({"Recipe", "Yield"}), "B-1", 0),
                  (Row{std::string("first"), 1.25f}))
            << dialect;
    }
}

TEST_P(BatchNodeTest, ActiveBatchesTouchTheIntervalIncludingItsEnds) {
    // Across has two rows on different units, both within the hour asked for, and must still be
    // listed once.
    Insert({{"Before", "U1", At(8, 0), At(9, 0)},
            {"StopsAtFrom", "U1", At(9, 0), At(10, 0)},
            {"Inside", "U2", At(10, 10), At(10, 20)},
            {"Across", "U3", At(9, 30), At(11, 30)},
            {"StartsAtTo", "U1", At(11, 0), At(12, 0)},
            {"After", "U2", At(11, 1), At(11, 5)},
            {"Running", "U3", At(7, 0), std::nullopt},
            {"Across", "U4", At(10, 5), At(10, 6)}});
    Open(true);
    using Ids = std::vector<std::string>;
    // From 10:00 to 11:00 the batch that stops at 10:00 and the one that starts at 11:00 both
    // count. Before stopped at 9:00 and After starts at 11:01, so both stay out.
    EXPECT_EQ(ActiveBatches(At(10, 0), At(11, 0)),
              (Ids{"Across", "Inside", "Running", "StartsAtTo", "StopsAtFrom"}));
    // An interval of a single moment. Across is found through its long row, as the short one
    // stopped at 10:06.
    EXPECT_EQ(ActiveBatches(At(10, 15), At(10, 15)), (Ids{"Across", "Inside", "Running"}));
    EXPECT_EQ(ActiveBatches(At(6, 0), At(6, 59)), Ids{});

    struct Case {
        const char* id;
        int32_t start;
        int32_t end;
    };
    // A missing stop is told as -1, and an unknown batch gives -1 for both times while the call
    // still answers 0.
    const Case cases[] = {
        {"Running", static_cast<int32_t>(At(7, 0)), -1},
        {"Inside", static_cast<int32_t>(At(10, 10)), static_cast<int32_t>(At(10, 20))},
        {"Unknown", -1, -1},
    };
    for (const Case& c : cases) {
        // Starts at 5 and not -1, so that an expected -1 shows the call has written it.
        int32_t start = 5;
        int32_t end = 5;
        EXPECT_EQ(lib.nodeGetBatchTimes(BatchNode(), c.id, 0, &start, &end), 0);
        EXPECT_EQ(start, c.start) << c.id;
        EXPECT_EQ(end, c.end) << c.id;
    }
}

TEST_P(BatchNodeTest, WrittenBatchRowsReadBackExactly) {
    Open(false);
    const std::vector<TagHandle> tags = TagsNamed({"Recipe", "Yield", "Unit"});
    struct Case {
        std::string id;
        Row row;
    };
    // Quotes, backslashes and texts shaped like SQL have to come back as plain values, and a yield
    // such as 97.12345f as the very same float, without loss in a decimal text.
    const Case cases[] = {
        {"B-17", {std::string("R1"), 97.12345f, std::string("U1")}},
        {"Lot'7 \\ 'x'", {std::string("it's a \\ test"), 1234.567f, HostCell()}},
        {"x\\' OR 1=1 -- ",
         {std::string("'); DELETE FROM " + table + "; --"), -7.25e-5f, std::string("\\")}},
        {"empty yield", {std::string("\\'"), HostCell(), std::string("U2")}},
    };
    // All rows are written before any is read, so a write that damaged an earlier row would show.
    // The text with DELETE names this very table: if it ran as SQL, the rows before it would be
    // gone.
    for (const Case& c : cases) {
        EXPECT_EQ(WriteBatch(tags, c.id, c.row), 0) << ConnectionLog();
    }
    for (const Case& c : cases) {
        EXPECT_EQ(ReadBatch(tags, c.id, kBase), c.row) << c.id;
    }
}

TEST_P(BatchNodeTest, AWriteThatFailsWritesNothingAndTheNextOneWorks) {
    Open(false);
    const std::vector<TagHandle> tags = TagsNamed({"Recipe", "Yield"});
    struct Case {
        const char* what;
        Row row;
        const char* logged;  // the start of the level-1 line
    };
    // The first two rows fail with a message naming the tag, so it is compared in full. The third
    // fails because Recipe is NOT NULL; the text after the prefix differs between databases, so
    // the list holds the prefix alone.
    const Case cases[] = {
        {"a value that is not a number",
         {std::string("nan"), std::nanf("")},
         "BatchNode::WriteBatchData: Exception caught: The value of tag Yield is not a finite "
         "number"},
        {"an infinite value",
         {std::string("inf"), -HUGE_VALF},
         "BatchNode::WriteBatchData: Exception caught: The value of tag Yield is not a finite "
         "number"},
        {"a NULL the table refuses",
         {HostCell(), 1.0f},
         "BatchNode::WriteBatchData Exception caught: "},
    };
    for (const Case& c : cases) {
        const std::size_t before = MessagesAt(ConnectionRecords(), "Error").size();
        EXPECT_EQ(WriteBatch(tags, "Failing", c.row), 1) << c.what;
        const auto errors = MessagesAt(ConnectionRecords(), "Error");
        // Each failed write logs exactly one error for the connection; the comparison with rfind
        // at position 0 tests how that line starts.
        ASSERT_EQ(errors.size(), before + 1) << c.what;
        EXPECT_EQ(errors.back().rfind(c.logged, 0), 0u) << errors.back();
        EXPECT_EQ(ReadBatch(tags, "Failing", kBase), (Row{HostCell(), HostCell()})) << c.what;
        const std::string next = std::string("after ") + c.what;
        // Uses the same connection without opening it again, so a transaction left open or broken
        // by the failure would show here.
        EXPECT_EQ(WriteBatch(tags, next, {std::string("ok"), 2.0f}), 0) << ConnectionLog();
        EXPECT_EQ(ReadBatch(tags, next, kBase), (Row{std::string("ok"), 2.0f})) << c.what;
    }
    // The host-wide log lies in this test's own data folder, so it holds just one error for each
    // of the three failed calls.
    EXPECT_EQ(
        MessagesAt(ReadLogRecords(data.DataFolder() + kPathSeparator + "KestrovaQorvinLog.log"),
                   "Error"),
        std::vector<std::string>(3, "qorvin2_connectionWriteBatchDataEx: Operation failed."));
}

TEST_P(BatchNodeTest, ATableTheServerRefusesFailsEveryOperationUntilItIsBack) {
    Insert({{"B-1", "U1", At(10, 0), std::nullopt, "first", 1.0f}});
    Open(true);
    // Both tags are looked up before the table goes away and are used again after its return, so
    // the handles have to outlast the closed connection.
    const TagHandle id = TagNamed("BatchID_Unit_U1");
    const TagHandle recipe = TagNamed("Recipe");
    const std::string renamed = UniqueName("away");
    ExecuteOn(db, {"ALTER TABLE " + db.Quote(table) + " RENAME TO " + db.Quote(renamed)});

    int32_t start = 0;
    int32_t end = 0;
    // The calls in the list capture these variables by reference: the reads put their result into
    // vector, the batch times go into start and end, and both write attempts use the same row,
    // which is freed after the last of them.
    VectorHandle vector = nullptr;
    VectorHandle row = MakeVector({std::string("second")});
    struct Case {
        const char* what;
        std::function<ResultCode()> call;
        const char* logged;
        const char* failed;
    };
    // The calls without Ex in their name are expected in the host-wide log under the Ex name. The
    // write comes last, so the row it adds after the table's return cannot change what the reads
    // before it find.
    const Case cases[] = {
        {"current", [&] { return lib.connectionReadCurrentData(connection, &id, 1, &vector); },
         "BatchNode::ReadCurrentData: Exception caught: ",
         "qorvin2_connectionReadCurrentData: Operation failed."},
        {"history",
         [&] {
             return lib.connectionReadHistoricalDataEx(
                 connection, &id, 1, static_cast<int32_t>(At(10, 0)), 60, 1, &vector);
         },
         "BatchNode::ReadHistoricalData Exception caught: ",
         "qorvin2_connectionReadHistoricalDataEx: Operation failed."},
        {"batch values",
         [&] { return lib.connectionReadBatchData(connection, &recipe, 1, "B-1", &vector); },
         "BatchNode::ReadBatchData: Exception caught: RetrieveVecData::Fetch Exception caught: ",
         "qorvin2_connectionReadBatchDataEx: Operation failed."},
        {"active batches", [&] { return lib.nodeGetActiveBatches(BatchNode(), 0, 10, &vector); },
         "BatchNode::GetActiveBatches Exception caught: ",
         "qorvin2_nodeGetActiveBatches: Operation failed."},
        {"batch times", [&] { return lib.nodeGetBatchTimes(BatchNode(), "B-1", 0, &start, &end); },
         "BatchNode::GetBatchTimes Exception caught: ",
         "qorvin2_nodeGetBatchTimes: Operation failed."},
        {"write", [&] { return lib.connectionWriteBatchData(connection, &recipe, 1, "B-2", row); },
         "BatchNode::WriteBatchData Exception caught: ",
         "qorvin2_connectionWriteBatchDataEx: Operation failed."},
    };
    for (const Case& c : cases) {
        // Cleared before each call, so the check below shows that a failed call hands out no
        // vector.
        vector = nullptr;
        EXPECT_EQ(c.call(), 1) << c.what;
        EXPECT_EQ(vector, nullptr) << c.what;
        // Only the newest error is looked at, because the same log also holds the failures of the
        // earlier cases.
        const std::string error = MessagesAt(ConnectionRecords(), "Error").back();
        EXPECT_EQ(error.rfind(c.logged, 0), 0u) << error;
        EXPECT_NE(error.find("The connection was closed."), std::string::npos) << error;
        EXPECT_EQ(
            MessagesAt(ReadLogRecords(data.DataFolder() + kPathSeparator + "KestrovaQorvinLog.log"),
                       "Error")
                .back(),
            c.failed);
    }

    // Back under its name, the table answers the same calls again without the host's help.
    ExecuteOn(db, {"ALTER TABLE " + db.Quote(renamed) + " RENAME TO " + db.Quote(table)});
    for (const Case& c : cases) {
        // Batch times and the write give no vector, so it stays null and only the others have
        // something to free.
        vector = nullptr;
        EXPECT_EQ(c.call(), 0) << c.what << ConnectionLog();
        if (vector != nullptr) {
            lib.vectorFree(vector);
        }
    }
    lib.vectorFree(row);
    // Set by the batch times call of the second round: B-1 started at 10:00 and still runs, which
    // is told as -1.
    EXPECT_EQ(start, static_cast<int32_t>(At(10, 0)));
    EXPECT_EQ(end, -1);
    // The row written has no start, so only a read that considers no unit finds it.
    Open(false);
    EXPECT_EQ(ReadBatch({TagNamed("Recipe")}, "B-2", 0), (Row{std::string("second")}));
}

// The same tests run on each pair of database and dialect. A third value of true switches the
// library to the data source with the other treatment of backslashes.
INSTANTIATE_TEST_SUITE_P(
    Databases, BatchNodeTest,
    ::testing::Values(Flavour{"sqlite", "postgresql"}, Flavour{"postgresql", "postgresql"},
                      Flavour{"postgresql", "postgresql", true}, Flavour{"mariadb", "mysql"},
                      Flavour{"mariadb", "standard"}, Flavour{"mariadb", "mysql", true}),
    [](const auto& info) {
        // Test names must be unique within the suite, so the suffix is needed: two flavours of
        // postgresql, and two of mariadb with mysql, differ only in otherBackslashes.
        return std::string(info.param.database) + "_" + info.param.dialect +
               (info.param.otherBackslashes ? "_OtherBackslashes" : "");
    });

}  // namespace
}  // namespace qorvin::test
