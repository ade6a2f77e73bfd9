// One connection called from several threads at once, as a careless host calls it: every pair
// of the exported functions that work on a connection, a close racing each of them and a long
// read, the discrete read beside the batch functions, and tags of one connection handed to the
// calls of another. Every answer must be the one a lone call gets, or 2 where the connection
// is closed or the tag is not its own; nothing may crash or be run on the wrong session.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <thread>

#include "fixtures/connection_files.h"
#include "fixtures/host_grids.h"
#include "fixtures/host_library.h"
#include "fixtures/temporary_folder.h"
#include "fixtures/test_databases.h"

namespace qorvin::test {
namespace {

// Every test and helper below reaches the exported functions through this one reference, so all
// threads drive the same loaded library. The tests reduce each answer to text with Answer() and
// compare it with the text of a call made alone.
const HostLibrary& lib = Host();

const int32_t kBase = 1704067200;  // 2024-01-01 00:00:00 UTC
// Writes go to times and batches that no read of these tests looks at.
const int32_t kWriteTimes = 631152000;  // 1990-01-01 00:00:00 UTC

// The tables of one connection: a process table, a batch table and a discrete event table.
struct Plant {
    std::string process = UniqueName("process");
    std::string batches = UniqueName("batches");
    std::string events = UniqueName("events");
};

// Creates and fills the three tables; the expected answers in the tests follow from these rows.
// The process value is 1.5 from 00:00 and 2.5 from 00:10, B-1 lasts from 00:00 to 01:00, and B-2
// begins at 02:00 and has no end. Changing a row here means changing the literal answers below.
Plant CreatePlant(const TestDatabase& db) {
    Plant plant;
    const std::string time = db.TimeType();
    // Table and column names go through the quoting of the database at hand, because the same
    // statements run on each kind of database.
    auto q = [&](const std::string& name) { return db.Quote(name); };
    ExecuteOn(db, {
                      "CREATE TABLE " + q(plant.process) + " (" + q("TimeStamp") + " " + time +
                          ", " + q("A") + " REAL)",
                      "INSERT INTO " + q(plant.process) +
                          " VALUES ('2024-01-01 00:00:00', 1.5), ('2024-01-01 00:10:00', 2.5)",
                      "CREATE TABLE " + q(plant.batches) + " (" + q("BatchID") + " VARCHAR(40), " +
                          q("Begin") + " " + time + " NULL, " + q("End") + " " + time + " NULL, " +
                          q("Recipe") + " VARCHAR(40))",
                      "INSERT INTO " + q(plant.batches) +
                          " VALUES ('B-1', '2024-01-01 00:00:00', '2024-01-01 01:00:00', 'R1'), "
                          "('B-2', '2024-01-01 02:00:00', NULL, 'R2')",
                      "CREATE TABLE " + q(plant.events) + " (" + q("At") + " " + time + " NULL, " +
                          q("Batch") + " VARCHAR(40), " + q("TagName") + " VARCHAR(40), " +
                          q("Value") + " REAL)",
                      "INSERT INTO " + q(plant.events) +
                          " VALUES ('2024-01-01 00:05:00', 'B-1', 'Temp', 20), "
                          "('2024-01-01 00:15:00', 'B-1', 'Temp', 21), "
                          "('2024-01-01 00:15:00', 'B-1', 'Speed', 3), "
                          "('2024-01-01 02:05:00', 'B-2', 'Temp', 30)",
                  });
    return plant;
}

// Names the plant's tables for the connection file and appends the extra settings after them.
Settings PlantSettings(const TestDatabase& db, const Plant& plant, const Settings& extra = {}) {
    // The field settings must name the columns that CreatePlant gives the event table: At, Batch,
    // TagName and Value.
    Settings settings = {{"BatchTable", plant.batches},
                         {"DiscreteTable", plant.events},
                         {"DiscreteTimeField", "At"},
                         {"DiscreteBatchIDField", "Batch"},
                         {"DiscreteTagNameField", "TagName"},
                         {"DiscreteValueField", "Value"},
                         {"Tables", plant.process}};
    settings.insert(settings.end(), extra.begin(), extra.end());
    return SettingsFor(db, settings);
}

// Nine significant digits tell any two different finite floats apart, so equal text means equal
// numbers, while a whole number stays short: 20.0f gives "20". Cells of other types are left to
// Describe.
std::string CellText(const HostCell& cell) {
    if (const float* number = std::get_if<float>(&cell)) {
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(*number));
        return text;
    }
    return Describe(cell);
}

// The text of an answer, so that answers are compared whole: the result code, then for a
// success the rows of cells.
std::string Answer(ResultCode result, const std::vector<Row>& rows = {}) {
    std::string text = std::to_string(result);
    for (const Row& row : rows) {
        // A failure is its code alone. Callers can therefore pass whatever their output variables
        // hold after a failed call, and every refusal equals Answer(2).
        if (result != 0) {
            break;
        }
        text += " |";
        for (const HostCell& cell : row) {
            text += " " + CellText(cell);
        }
    }
    return text;
}

// A handle that a call left null becomes an empty row instead of being passed to TakeVector.
Row TakeRow(VectorHandle vector) {
    return vector == nullptr ? Row{} : TakeVector(vector);
}

// The handles of an open plant connection that the calls use.
struct PlantHandles {
    ConnectionHandle connection = nullptr;
    NodeHandle batchNode = nullptr;
    TagHandle a = nullptr;
    TagHandle batchId = nullptr;
    TagHandle recipe = nullptr;
    TagHandle begin = nullptr;
    TagHandle end = nullptr;
    TagHandle age = nullptr;
    TagHandle temp = nullptr;

    // Looks the handles up once, before any threads start. Results are not checked here: a lookup
    // that finds nothing leaves a null, which Complete() reports. The handles are plain values, so
    // they can still be passed to calls after the connection is closed, as the close test does.
    explicit PlantHandles(ConnectionHandle opened, const Plant& plant) : connection(opened) {
        // Node 0 is taken to be the batch table's node; the nodeGetTag call depends on this too,
        // since it expects that node's first tag to be BatchID.
        lib.connectionGetNode(connection, 0, &batchNode);
        a = FindTag(connection, plant.process, "A");
        batchId = FindTag(connection, plant.batches, "BatchID");
        recipe = FindTag(connection, plant.batches, "Recipe");
        begin = FindTag(connection, plant.batches, "Begin");
        end = FindTag(connection, plant.batches, "End");
        age = FindTag(connection, "ODBCDiscrete", "$BatchAge(s)");
        temp = FindTag(connection, "ODBCDiscrete", "Temp");
    }
    // Tests assert this before using the handles, so that a failed opening or lookup ends the test
    // there rather than as a wrong answer later.
    bool Complete() const {
        return batchNode != nullptr && a != nullptr && batchId != nullptr && recipe != nullptr &&
               begin != nullptr && end != nullptr && age != nullptr && temp != nullptr;
    }
};

// An exported function called on a plant connection with fixed arguments, answering the text
// of its answer. Writes take a new time or batch from the counter each time.
struct Call {
    const char* name;
    // The handles and the counter come in as arguments, so one entry can run on any connection and
    // from several threads.
    std::function<std::string(const PlantHandles&, std::atomic<int>&)> run;
    // Whether the answer is 2 once the connection is closed; the clock functions read nothing of
    // the connection and answer as before.
    bool usesConnection = true;
};

// Reads a grid with one vector for each time. Start kBase, step 600 and count 4 ask for 00:00,
// 00:10, 00:20 and 00:30.
std::string ReadGridAnswer(ConnectionHandle connection, const std::vector<TagHandle>& tags,
                           int32_t start, int32_t step, uint32_t count) {
    std::vector<VectorHandle> rows(count, nullptr);
    const ResultCode result = lib.connectionReadHistoricalDataEx(connection, tags.data(),
                                                                 static_cast<uint32_t>(tags.size()),
                                                                 start, step, count, rows.data());
    std::vector<Row> grid;
    for (VectorHandle row : rows) {
        // Each slot is taken whatever the result; after a failure Answer leaves the rows out of
        // the text.
        grid.push_back(TakeRow(row));
    }
    return Answer(result, grid);
}

// A null string becomes an empty cell, so a success without a string differs from one with a
// string.
std::string StringAnswer(ResultCode result, StringHandle string) {
    return Answer(result, {{string == nullptr ? HostCell() : HostCell(TakeText(string))}});
}

// The count becomes a float because that is the number type of a cell; the small counts met here
// convert exactly.
std::string CountAnswer(ResultCode result, uint32_t count) {
    return Answer(result, {{static_cast<float>(count)}});
}

// Frees the row once the write is done. Callers pass the write call itself as the first argument,
// and all arguments are evaluated before this body runs, so the row outlives the write.
std::string WriteAnswer(ResultCode result, VectorHandle row) {
    lib.vectorFree(row);
    return Answer(result);
}

// The atomic increment gives each call its own name, W-0, W-1 and so on, even when two threads ask
// at once, and none of them equals B-1 or B-2.
std::string BatchName(std::atomic<int>& counter) {
    return "W-" + std::to_string(counter++);
}

// A batch row that ended in 1990, so that no batch read of 2024 sees it.
std::vector<TagHandle> WrittenBatchTags(const PlantHandles& p) {
    // The order must match the cells of WrittenBatchRow: recipe, begin, end.
    return {p.recipe, p.begin, p.end};
}
VectorHandle WrittenBatchRow() {
    return MakeVector({std::string("RW"), std::string("1990-01-01 00:00:00"),
                       std::string("1990-01-01 00:00:01")});
}

// The list is built once, on first use, and never changes afterwards, so threads may read it
// without a lock. A call's position here is also the position of its answer in LoneAnswers.
const std::vector<Call>& Calls() {
    static const std::vector<Call> calls = {
        {"connectionReadCurrentData",
         [](const PlantHandles& p, std::atomic<int>&) {
             // One tag from the process table and one from the batch table, so a single call has
             // to read both tables.
             const TagHandle tags[] = {p.a, p.batchId};
             VectorHandle values = nullptr;
             const ResultCode result =
                 lib.connectionReadCurrentData(p.connection, tags, 2, &values);
             return Answer(result, {TakeRow(values)});
         }},
        {"connectionReadHistoricalDataEx",
         [](const PlantHandles& p, std::atomic<int>&) {
             // B-1 covers all four times. The first gets the sample 1.5, and the other three get
             // 2.5, because the sample of 00:10 holds until a newer one.
             return ReadGridAnswer(p.connection, {p.a, p.batchId}, kBase, 600, 4);
         }},
        {"connectionReadHistoricalData",
         [](const PlantHandles& p, std::atomic<int>&) {
             VectorHandle values = nullptr;
             // 00:30 lies after the last sample and inside B-1, so the read has to carry the value
             // of 00:10 forward.
             const ResultCode result =
                 lib.connectionReadHistoricalData(p.connection, &p.a, 1, kBase + 1800, &values);
             return Answer(result, {TakeRow(values)});
         }},
        {"connectionReadBatchDataEx",
         [](const PlantHandles& p, std::atomic<int>&) {
             VectorHandle values = nullptr;
             const ResultCode result = lib.connectionReadBatchDataEx(p.connection, &p.recipe, 1,
                                                                     "B-1", kBase + 1800, &values);
             return Answer(result, {TakeRow(values)});
         }},
        {"connectionReadBatchData",
         [](const PlantHandles& p, std::atomic<int>&) {
             VectorHandle values = nullptr;
             const ResultCode result =
                 lib.connectionReadBatchData(p.connection, &p.recipe, 1, "B-1", &values);
             return Answer(result, {TakeRow(values)});
         }},
        {"connectionReadDiscreteData",
         [](const PlantHandles& p, std::atomic<int>&) {
             const TagHandle tags[] = {p.age, p.temp};
             // One vector for each tag here, not one for each time as in the grid read.
             VectorHandle rows[2] = {};
             // B-1 began at 00:00 and has Temp events at 00:05 and 00:15, which gives the ages 300
             // and 900 seconds and the values 20 and 21. The Speed event of 00:15 shares a time
             // with a Temp event and adds no column.
             const ResultCode result =
                 lib.connectionReadDiscreteData(p.connection, tags, 2, "B-1", kBase, rows);
             return Answer(result, {TakeRow(rows[0]), TakeRow(rows[1])});
         }},
        {"connectionWriteHistoricalDataEx",
         [](const PlantHandles& p, std::atomic<int>& counter) {
             VectorHandle rows[2] = {MakeVector({1.0f}), MakeVector({2.0f})};
             // Each call fills two successive seconds, so its start moves by two for each count:
             // count 0 writes seconds 0 and 1, count 1 writes 2 and 3. Calls running at once never
             // write the same time.
             const ResultCode result = lib.connectionWriteHistoricalDataEx(
                 p.connection, &p.a, 1, kWriteTimes + 2 * counter++, 1, 2, rows);
             // The first row is freed here and the second by WriteAnswer, both after the write has
             // returned.
             lib.vectorFree(rows[0]);
             return WriteAnswer(result, rows[1]);
         }},
        {"connectionWriteHistoricalData",
         [](const PlantHandles& p, std::atomic<int>& counter) {
             VectorHandle row = MakeVector({3.0f});
             // A single row also takes a step of two seconds, because it shares the counter with
             // the two-row write and must not land on that call's second row.
             return WriteAnswer(lib.connectionWriteHistoricalData(p.connection, &p.a, 1,
                                                                  kWriteTimes + 2 * counter++, row),
                                row);
         }},
        {"connectionWriteBatchDataEx",
         [](const PlantHandles& p, std::atomic<int>& counter) {
             const std::vector<TagHandle> tags = WrittenBatchTags(p);
             VectorHandle row = WrittenBatchRow();
             // The string from BatchName is a temporary that lives to the end of this whole
             // expression, so its pointer stays valid throughout the write.
             return WriteAnswer(
                 lib.connectionWriteBatchDataEx(p.connection, tags.data(), 3,
                                                BatchName(counter).c_str(), kWriteTimes, row),
                 row);
         }},
        {"connectionWriteBatchData",
         [](const PlantHandles& p, std::atomic<int>& counter) {
             const std::vector<TagHandle> tags = WrittenBatchTags(p);
             VectorHandle row = WrittenBatchRow();
             return WriteAnswer(lib.connectionWriteBatchData(p.connection, tags.data(), 3,
                                                             BatchName(counter).c_str(), row),
                                row);
         }},
        {"nodeGetBatchTimes",
         [](const PlantHandles& p, std::atomic<int>&) {
             int32_t start = 0;
             int32_t end = 0;
             const ResultCode result =
                 lib.nodeGetBatchTimes(p.batchNode, "B-1", kBase, &start, &end);
             // Times are given relative to kBase because floats near 1.7 billion are 128 apart,
             // which would blur them. B-1 gives 0 and 3600. After a failure the untouched zeros
             // would give nonsense, but Answer then drops the row.
             return Answer(result,
                           {{static_cast<float>(start - kBase), static_cast<float>(end - kBase)}});
         }},
        {"nodeGetActiveBatches",
         [](const PlantHandles& p, std::atomic<int>&) {
             VectorHandle batches = nullptr;
             // The three hours from 00:00 to 03:00 take in B-1 and the start of the open batch
             // B-2. Batches written by the other calls ended in 1990 and stay outside, so the
             // answer holds however many writes have run.
             const ResultCode result =
                 lib.nodeGetActiveBatches(p.batchNode, kBase, kBase + 3 * 3600, &batches);
             // The batches come in the database's order of DISTINCT values.
             Row sorted = TakeRow(batches);
             std::sort(sorted.begin(), sorted.end(), [](const HostCell& x, const HostCell& y) {
                 return CellText(x) < CellText(y);
             });
             return Answer(result, {sorted});
         }},
        {"connectionGetNumNodes",
         [](const PlantHandles& p, std::atomic<int>&) {
             uint32_t count = 0;
             const ResultCode result = lib.connectionGetNumNodes(p.connection, &count);
             return CountAnswer(result, count);
         }},
        {"connectionGetNode",
         [](const PlantHandles& p, std::atomic<int>&) {
             NodeHandle node = nullptr;
             const ResultCode result = lib.connectionGetNode(p.connection, 0, &node);
             // The handle is compared, not printed, since its address may change with each
             // opening. The text "same" lets answers from one connection be compared with those
             // from another, as the close test needs.
             return Answer(result, {{node == p.batchNode ? HostCell("same") : HostCell()}});
         }},
        {"nodeGetName",
         [](const PlantHandles& p, std::atomic<int>&) {
             StringHandle name = nullptr;
             const ResultCode result = lib.nodeGetName(p.batchNode, &name);
             return StringAnswer(result, name);
         }},
        {"nodeGetNumTags",
         [](const PlantHandles& p, std::atomic<int>&) {
             uint32_t count = 0;
             const ResultCode result = lib.nodeGetNumTags(p.batchNode, &count);
             return CountAnswer(result, count);
         }},
        {"nodeGetTag",
         [](const PlantHandles& p, std::atomic<int>&) {
             TagHandle tag = nullptr;
             const ResultCode result = lib.nodeGetTag(p.batchNode, 0, &tag);
             // As with the node, the text says only whether the handle is the expected one, so it
             // holds for any connection.
             return Answer(result, {{tag == p.batchId ? HostCell("same") : HostCell()}});
         }},
        {"tagGetName",
         [](const PlantHandles& p, std::atomic<int>&) {
             StringHandle name = nullptr;
             const ResultCode result = lib.tagGetName(p.temp, &name);
             return StringAnswer(result, name);
         }},
        {"tagGetUpdateTime",
         [](const PlantHandles& p, std::atomic<int>&) {
             int32_t time = 0;
             // The time itself is left out because it can change between calls; only the result
             // code is compared.
             return Answer(lib.tagGetUpdateTime(p.a, &time));
         },
         false},
        {"connectionGetCurrentTime",
         [](const PlantHandles& p, std::atomic<int>&) {
             int32_t time = 0;
             // Again only the code is compared, since the clock moves on between two calls.
             return Answer(lib.connectionGetCurrentTime(p.connection, &time));
         },
         false},
    };
    return calls;
}

// The index serves both Calls() and the list from LoneAnswers.
std::size_t CallIndex(const char* name) {
    const std::vector<Call>& calls = Calls();
    for (std::size_t index = 0; index < calls.size(); ++index) {
        if (std::string(calls[index].name) == name) {
            return index;
        }
    }
    // A name that is not in the list throws, so a misspelled name fails the test instead of
    // silently picking another call.
    throw std::logic_error(name);
}
// The reference points into the static list, so tests may keep its address.
const Call& CallNamed(const char* name) {
    return Calls()[CallIndex(name)];
}

// Lets a group of threads start their work at the same moment.
class StartingLine {
  public:
    explicit StartingLine(int threads) : waiting_(threads) {}
    // Counts the caller in, then spins until everyone has arrived. Exactly as many threads must
    // arrive as the constructor was told; with fewer, those waiting never leave. The count stays
    // at zero afterwards, so a line serves one start only.
    void Arrive() {
        --waiting_;
        while (waiting_ > 0) {
            // Yielding lets the missing thread run when there are fewer processors than threads.
            std::this_thread::yield();
        }
    }

  private:
    std::atomic<int> waiting_;
};

class SharedConnectionThreadsTest : public ::testing::TestWithParam<std::string> {
  protected:
    PrivateDataFolder data;
    // Members are initialised in the order of declaration, and plant is built from db, so db must
    // stay above it.
    const TestDatabase& db = TestDatabaseNamed(GetParam());
    Plant plant = CreatePlant(db);
    // Shared by all calls of one test, whichever thread or connection they run on, so that times
    // and batch names stay unique within its plant.
    std::atomic<int> counter{0};

    void SetUp() override {
        // The tables hold times as plain text and the calls pass seconds since 1970; the two agree
        // on kBase only when the text is read as UTC.
        QORVIN_USE_TIME_ZONE_OR_SKIP("UTC");
        // The file has to exist before Open() asks for the connection by the name "Plant".
        WriteConnectionFile(data.DataFolder(), "Plant", PlantSettings(db, plant));
    }

    std::string ConnectionLog() const {
        return ReadFile(data.DataFolder() + kPathSeparator + "Kestrova_PlantQorvinLog.log");
    }

    // Uses EXPECT because a function that returns a value cannot use the ASSERT macros. A failed
    // opening is recorded here, and the test then stops at its check of Complete().
    ConnectionHandle Open() {
        ConnectionHandle connection = nullptr;
        EXPECT_EQ(lib.connectionOpen("Plant", &connection), 0) << ConnectionLog();
        return connection;
    }

    // What each call answers when it is the only one.
    std::vector<std::string> LoneAnswers(const PlantHandles& handles) {
        std::vector<std::string> answers;
        for (const Call& call : Calls()) {
            answers.push_back(call.run(handles, counter));
            // rfind with position 0 matches only at the very start, so this demands result 0.
            // Without it, a call that always failed would set its failure as the answer to expect.
            EXPECT_EQ(answers.back().rfind("0", 0), 0u) << call.name << ": " << answers.back();
        }
        return answers;
    }
};

TEST_P(SharedConnectionThreadsTest, EveryPairOfCallsOnOneConnectionGetsTheAnswersOfLoneCalls) {
    const PlantHandles handles(Open(), plant);
    ASSERT_TRUE(handles.Complete()) << ConnectionLog();
    const std::vector<std::string> lone = LoneAnswers(handles);
    // The answers that show the calls did their work, not merely agreed.
    EXPECT_EQ(lone[CallIndex("connectionReadHistoricalDataEx")],
              "0 | 1.5 \"B-1\" | 2.5 \"B-1\" | 2.5 \"B-1\" | 2.5 \"B-1\"");
    EXPECT_EQ(lone[CallIndex("connectionReadDiscreteData")], "0 | 300 900 | 20 21");
    EXPECT_EQ(lone[CallIndex("nodeGetActiveBatches")], "0 | \"B-1\" \"B-2\"");

    constexpr int kRepeats = 3;
    const std::vector<Call>& calls = Calls();
    std::vector<std::string> wrong;
    for (std::size_t first = 0; first < calls.size(); ++first) {
        // Starting at first takes each pair once and includes a call beside itself. Twenty calls
        // make 20 * 21 / 2 = 210 pairs, each giving six answers.
        for (std::size_t second = first; second < calls.size(); ++second) {
            // Each thread writes only its own side's slots, and they are read after both joins, so
            // no lock is needed.
            std::string answers[2][kRepeats];
            StartingLine line(2);
            auto work = [&](int side, std::size_t index) {
                line.Arrive();
                for (int repeat = 0; repeat < kRepeats; ++repeat) {
                    answers[side][repeat] = calls[index].run(handles, counter);
                }
            };
            std::thread one(work, 0, first);
            std::thread other(work, 1, second);
            one.join();
            other.join();
            for (int side = 0; side < 2; ++side) {
                const std::size_t index = side == 0 ? first : second;
                for (const std::string& answer : answers[side]) {
                    // Both sides are held to the same lone answers, which works for writes too
                    // because their text is only the result code.
                    if (answer != lone[index]) {
                        // Records the call that answered wrongly, then its partner from the other
                        // side, and goes on so that one failure does not hide the rest.
                        wrong.push_back(std::string(calls[index].name) + " beside " +
                                        calls[side == 0 ? second : first].name + ": " + answer);
                    }
                }
            }
        }
    }
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, the first: " << wrong.front()
                               << "\n"
                               << ConnectionLog();
    EXPECT_EQ(lib.connectionClose(handles.connection), 0);
}

// A close issued while another thread calls the connection waits for that call: the call
// answers as a lone call does, or 2 when the close came first; once the close has returned,
// every call on the connection's handles answers 2.
TEST_P(SharedConnectionThreadsTest, ACloseRacingAnyCallLetsItFinishOrRefusesIt) {
    const PlantHandles first(Open(), plant);
    ASSERT_TRUE(first.Complete()) << ConnectionLog();
    const std::vector<std::string> lone = LoneAnswers(first);
    // This connection served only to collect the answers. Each round below opens its own, because
    // each round ends with a close.
    lib.connectionClose(first.connection);
    const std::string refused = Answer(2);
    const std::vector<Call>& calls = Calls();
    for (std::size_t index = 0; index < calls.size(); ++index) {
        SCOPED_TRACE(calls[index].name);
        const PlantHandles handles(Open(), plant);
        ASSERT_TRUE(handles.Complete()) << ConnectionLog();
        // Set only after the close has returned, so the caller may make further calls on the
        // closed connection in between; those must be refused.
        std::atomic<bool> closed{false};
        std::atomic<int> calling{0};
        // Filled by the caller thread and read here only after the join; while it runs, this
        // thread looks at the atomic count instead.
        std::vector<std::string> answers;
        std::thread caller([&] {
            // The caller keeps calling so that the close falls at varying points of a call. The
            // limit of 200 ends the loop even if the close is slow to return.
            for (int repeat = 0; repeat < 200 && !closed; ++repeat) {
                answers.push_back(calls[index].run(handles, counter));
                ++calling;
            }
        });
        const auto started = std::chrono::steady_clock::now();
        // Closing waits for one finished answer, so the first answer must be the lone one. The
        // limit of ten seconds keeps this loop from spinning for good if no answer comes.
        while (calling == 0 &&
               std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
            std::this_thread::yield();
        }
        EXPECT_EQ(lib.connectionClose(handles.connection), 0);
        closed = true;
        // The join comes before the assertion below, because leaving the test with a running
        // thread object would end the whole program.
        caller.join();
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.front(), lone[index]);
        for (const std::string& answer : answers) {
            EXPECT_TRUE(answer == lone[index] || answer == refused) << answer;
        }
        // After the close the outcome is no longer a matter of timing: calls that use the
        // connection answer 2, and the two clock functions answer as before.
        EXPECT_EQ(calls[index].run(handles, counter),
                  calls[index].usesConnection ? refused : lone[index]);
        // A second close of the handle finds nothing to close.
        EXPECT_EQ(lib.connectionClose(handles.connection), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, SharedConnectionThreadsTest,
                         ::testing::ValuesIn(TestDatabaseNames()),
                         [](const auto& info) { return info.param; });

// A read that fetches many blocks of rows, and a close on another thread while it runs: the
// read ends with every row or, when the close came first, with 2.
class CloseDuringReadThreadsTest : public ::testing::TestWithParam<std::string> {
  protected:
    PrivateDataFolder data;
    const TestDatabase& db = TestDatabaseNamed(GetParam());
    const std::string table = UniqueName("long");
    // One row a second, 20000 in all, so the values run from 0 to 19999. A float holds each of
    // them exactly, which lets the test compare the values for equality.
    static constexpr uint32_t kRows = 20000;

    void SetUp() override {
        QORVIN_USE_TIME_ZONE_OR_SKIP("UTC");
        // Both forms have the database generate the rows itself. generate_series includes its end,
        // and the recursive query adds rows while n < 19999, so each yields 0 to 19999.
        const std::string rows =
            db.name == "postgresql"
                ? "SELECT TIMESTAMP '2024-01-01 00:00:00' + n * INTERVAL '1 second', n FROM "
                  "generate_series(0, " +
                      std::to_string(kRows - 1) + ") AS n"
                : "WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < " +
                      std::to_string(kRows - 1) +
                      ") SELECT datetime('2024-01-01 00:00:00', '+' || n || ' seconds'), n FROM s";
        ExecuteOn(db, {"CREATE TABLE " + db.Quote(table) + " (" + db.Quote("TimeStamp") + " " +
                           db.TimeType() + ", " + db.Quote("A") + " REAL)",
                       "INSERT INTO " + db.Quote(table) + " " + rows});
        WriteConnectionFile(data.DataFolder(), "Long", SettingsFor(db, {{"Tables", table}}));
    }

    std::string LogPath() const {
        return data.DataFolder() + kPathSeparator + "Kestrova_LongQorvinLog.log";
    }
};

TEST_P(CloseDuringReadThreadsTest, TheReadEndsWithEveryRowOrIsRefused) {
    // A close at once races the start of the read; a close once the read's query has run
    // comes while its rows are fetched.
    for (const bool waitForQuery : {false, true, false, true}) {
        SCOPED_TRACE(waitForQuery ? "close while fetching" : "close at once");
        ConnectionHandle connection = nullptr;
        ASSERT_EQ(lib.connectionOpen("Long", &connection), 0) << ReadFile(LogPath());
        const TagHandle tag = FindTag(connection, table, "A");
        ASSERT_NE(tag, nullptr);
        // The search below starts at this offset, so a success logged before the read, for
        // instance in an earlier round, is not taken for the read's own.
        const std::size_t logBefore = ReadFile(LogPath()).size();
        std::atomic<bool> started{false};
        // -1 is neither of the accepted answers, so a result that was never set fails. The reader
        // writes it and this thread reads it after the join, so it need not be atomic.
        ResultCode result = -1;
        std::vector<VectorHandle> rows(kRows, nullptr);
        std::thread reader([&] {
            // Set just before the call, not inside it, so a close at once may still come before
            // the read begins. That is why both 0 and 2 are accepted in that case.
            started = true;
            result = lib.connectionReadHistoricalDataEx(connection, &tag, 1, kBase, 1, kRows,
                                                        rows.data());
        });
        while (!started) {
            std::this_thread::yield();
        }
        if (waitForQuery) {
            const auto since = std::chrono::steady_clock::now();
            // The log shows from outside that the read's query has run. The wait gives up after
            // twenty seconds.
            while (ReadFile(LogPath()).find("Query succeeded", logBefore) == std::string::npos &&
                   std::chrono::steady_clock::now() - since < std::chrono::seconds(20)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        EXPECT_EQ(lib.connectionClose(connection), 0);
        reader.join();
        if (waitForQuery) {
            // The read was already under way when the close was issued, so the close has to wait
            // for it and a refusal is not accepted.
            EXPECT_EQ(result, 0);
        } else {
            EXPECT_TRUE(result == 0 || result == 2) << result;
        }
        uint32_t right = 0;
        for (uint32_t row = 0; row < kRows && result == 0; ++row) {
            // Row n stands for second n, whose value is n, so a lost, repeated or shifted row
            // lowers the count. Counting gives one failure instead of thousands.
            right += TakeRow(rows[row]) == Row{static_cast<float>(row)} ? 1 : 0;
        }
        if (result == 0) {
            EXPECT_EQ(right, kRows);
        }
    }
}

// Only these two, because SetUp has row-generating SQL for just these databases.
INSTANTIATE_TEST_SUITE_P(Databases, CloseDuringReadThreadsTest,
                         ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// The discrete read and the batch node's functions on one connection from two threads, on every
// database.
class DiscreteBesideBatchThreadsTest : public ::testing::TestWithParam<std::string> {
  protected:
    PrivateDataFolder data;
    const TestDatabase& db = TestDatabaseNamed(GetParam());
    Plant plant = CreatePlant(db);
    std::atomic<int> counter{0};
};

TEST_P(DiscreteBesideBatchThreadsTest, EveryAnswerIsThatOfALoneCall) {
    QORVIN_USE_TIME_ZONE_OR_SKIP("UTC");
    WriteConnectionFile(data.DataFolder(), "Plant", PlantSettings(db, plant));
    ConnectionHandle connection = nullptr;
    ASSERT_EQ(lib.connectionOpen("Plant", &connection), 0)
        << ReadFile(data.DataFolder() + kPathSeparator + "Kestrova_PlantQorvinLog.log");
    const PlantHandles handles(connection, plant);
    ASSERT_TRUE(handles.Complete());
    const Call& discrete = CallNamed("connectionReadDiscreteData");
    // Pointers into the static list; loneBatch below is filled in the same order, so one index
    // serves both. The write is included so that the discrete read also runs beside a change to
    // the batch table.
    const std::vector<const Call*> batchCalls = {
        &CallNamed("nodeGetActiveBatches"), &CallNamed("nodeGetBatchTimes"),
        &CallNamed("connectionReadBatchDataEx"), &CallNamed("connectionWriteBatchDataEx")};
    const std::string loneDiscrete = discrete.run(handles, counter);
    EXPECT_EQ(loneDiscrete, "0 | 300 900 | 20 21");
    std::vector<std::string> loneBatch;
    for (const Call* batchCall : batchCalls) {
        loneBatch.push_back(batchCall->run(handles, counter));
    }
    EXPECT_EQ(loneBatch[0], "0 | \"B-1\" \"B-2\"");
    // B-1 starts at kBase and ends an hour later, 3600 seconds.
    EXPECT_EQ(loneBatch[1], "0 | 0 3600");

    constexpr int kRounds = 25;
    std::atomic<int> wrong{0};
    StartingLine line(2);
    std::thread reader([&] {
        line.Arrive();
        // 25 rounds of four batch calls are 100 calls, and the reader makes as many, so that the
        // two threads overlap for most of the run.
        for (int round = 0; round < kRounds * static_cast<int>(batchCalls.size()); ++round) {
            wrong += discrete.run(handles, counter) == loneDiscrete ? 0 : 1;
        }
    });
    std::thread batcher([&] {
        line.Arrive();
        for (int round = 0; round < kRounds; ++round) {
            for (std::size_t at = 0; at < batchCalls.size(); ++at) {
                // Both threads add to the one atomic count, and the test checks it after the
                // joins.
                wrong += batchCalls[at]->run(handles, counter) == loneBatch[at] ? 0 : 1;
            }
        }
    });
    reader.join();
    batcher.join();
    EXPECT_EQ(wrong, 0);
    lib.connectionClose(connection);
}

INSTANTIATE_TEST_SUITE_P(Databases, DiscreteBesideBatchThreadsTest,
                         ::testing::ValuesIn(TestDatabaseNames()),
                         [](const auto& info) { return info.param; });

// Tags of one connection handed to the data calls of another, alone or beside the connection's
// own tags, and handles that are no tag at all: 2 every time, from many threads at once, with
// nothing logged and nothing read or written on either connection.
TEST(ForeignTagThreadsTest, TagsOfAnotherConnectionAreRefusedAndRunNothing) {
    PrivateDataFolder data;
    QORVIN_USE_TIME_ZONE_OR_SKIP("UTC");
    const TestDatabase& sqlite = TestDatabaseNamed("sqlite");
    const TestDatabase& postgresql = TestDatabaseNamed("postgresql");
    // The two connections lead to different databases, so a request run on the wrong one would
    // meet tables it does not have.
    const Plant plantX = CreatePlant(sqlite);
    const Plant plantY = CreatePlant(postgresql);
    WriteConnectionFile(data.DataFolder(), "X", PlantSettings(sqlite, plantX));
    WriteConnectionFile(data.DataFolder(), "Y", PlantSettings(postgresql, plantY));
    auto logOf = [&](const std::string& name) {
        return ReadFile(data.DataFolder() + kPathSeparator + "Kestrova_" + name + "QorvinLog.log");
    };
    ConnectionHandle x = nullptr;
    ConnectionHandle y = nullptr;
    ASSERT_EQ(lib.connectionOpen("X", &x), 0) << logOf("X");
    ASSERT_EQ(lib.connectionOpen("Y", &y), 0) << logOf("Y");
    const PlantHandles onX(x, plantX);
    const PlantHandles onY(y, plantY);
    ASSERT_TRUE(onX.Complete() && onY.Complete());

    // Counts the rows of the two tables that the write calls could reach. It asks the database
    // itself, not the connections under test.
    auto tables = [](const TestDatabase& db, const Plant& plant) {
        std::vector<std::string> contents;
        for (const std::string& table : {plant.process, plant.batches}) {
            const std::vector<std::string> rows =
                QueryOn(db, "SELECT COUNT(*) FROM " + db.Quote(table));
            contents.push_back(rows.empty() ? std::string() : rows.front());
        }
        return contents;
    };
    const std::vector<std::string> tablesX = tables(sqlite, plantX);
    const std::vector<std::string> tablesY = tables(postgresql, plantY);
    // Taken after the openings and lookups, so anything logged from here until the comparison
    // comes from the refused calls.
    const std::string logX = logOf("X");
    const std::string logY = logOf("Y");
    const std::string pluginLog =
        ReadFile(data.DataFolder() + kPathSeparator + "KestrovaQorvinLog.log");

    // Its address is readable memory but was never handed out as a handle, so the library has to
    // recognise it as no tag.
    int notATag = 0;
    // The requests each connection gets: the other's tags of every node kind, one of them
    // behind a tag of its own, and addresses that are no tag.
    auto requestsOn = [&](const PlantHandles& own, const PlantHandles& other) {
        return std::vector<std::vector<TagHandle>>{
            {other.a},
            {other.batchId, other.recipe},
            {other.age, other.temp},
            {own.a, other.a},
            {own.recipe, other.recipe},
            {reinterpret_cast<TagHandle>(other.batchNode)},
            {reinterpret_cast<TagHandle>(own.connection)},
            {reinterpret_cast<TagHandle>(&notATag)},
        };
    };
    struct Target {
        ConnectionHandle connection;
        std::vector<std::vector<TagHandle>> requests;
    };
    // Y is given X's tags and X is given Y's. Even threads take the first target and odd threads
    // the second, four threads each.
    const Target targets[] = {{y, requestsOn(onY, onX)}, {x, requestsOn(onX, onY)}};

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 8; ++thread) {
        // The thread number is captured by value because the loop goes on changing it; everything
        // else is captured by reference and outlives the joins.
        threads.emplace_back([&, thread] {
            const Target& target = targets[thread % 2];
            for (int round = 0; round < 5; ++round) {
                for (const std::vector<TagHandle>& tags : target.requests) {
                    const auto count = static_cast<uint32_t>(tags.size());
                    const TagHandle* t = tags.data();
                    ConnectionHandle c = target.connection;
                    // One slot for each tag is enough for every read here: the discrete read fills
                    // one for each tag, the grid read asks for one time, and the others return a
                    // single vector.
                    std::vector<VectorHandle> out(count, nullptr);
                    // One cell for each tag, so the row has the right shape and the tags are the
                    // reason for refusal. The four writes share it, and it is freed after the
                    // last.
                    VectorHandle row = MakeVector(std::vector<HostCell>(count, 4.0f));
                    // Ten calls for each of eight requests, five rounds and eight threads make
                    // 3200 results, and each must be 2.
                    const ResultCode results[] = {
                        lib.connectionReadCurrentData(c, t, count, out.data()),
                        lib.connectionReadHistoricalDataEx(c, t, count, kBase, 60, 1, out.data()),
                        lib.connectionReadHistoricalData(c, t, count, kBase, out.data()),
                        lib.connectionReadBatchDataEx(c, t, count, "B-1", kBase, out.data()),
                        lib.connectionReadBatchData(c, t, count, "B-1", out.data()),
                        lib.connectionReadDiscreteData(c, t, count, "B-1", kBase, out.data()),
                        lib.connectionWriteHistoricalDataEx(c, t, count, kWriteTimes, 1, 1, &row),
                        lib.connectionWriteHistoricalData(c, t, count, kWriteTimes, row),
                        lib.connectionWriteBatchDataEx(c, t, count, "F-1", kWriteTimes, row),
                        lib.connectionWriteBatchData(c, t, count, "F-1", row),
                    };
                    lib.vectorFree(row);
                    for (ResultCode result : results) {
                        wrong += result == 2 ? 0 : 1;
                    }
                    for (VectorHandle handed : out) {
                        // A refused read must leave its output null; a vector handed out here
                        // would have no owner to free it.
                        wrong += handed == nullptr ? 0 : 1;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
    // The logs are compared whole, so a single added line on either connection, or in the plugin's
    // own log, fails the test.
    EXPECT_EQ(logOf("X"), logX);
    EXPECT_EQ(logOf("Y"), logY);
    EXPECT_EQ(ReadFile(data.DataFolder() + kPathSeparator + "KestrovaQorvinLog.log"), pluginLog);
    EXPECT_EQ(tables(sqlite, plantX), tablesX);
    EXPECT_EQ(tables(postgresql, plantY), tablesY);

    // Node functions with a handle that is no node of an open connection, and tag functions
    // with one that is no tag.
    const NodeHandle notANode = reinterpret_cast<NodeHandle>(&notATag);
    int32_t start = 0;
    int32_t end = 0;
    VectorHandle batches = nullptr;
    StringHandle name = nullptr;
    uint32_t count = 0;
    TagHandle tag = nullptr;
    EXPECT_EQ(lib.nodeGetBatchTimes(notANode, "B-1", kBase, &start, &end), 2);
    EXPECT_EQ(lib.nodeGetActiveBatches(notANode, kBase, kBase, &batches), 2);
    EXPECT_EQ(lib.nodeGetName(notANode, &name), 2);
    EXPECT_EQ(lib.nodeGetNumTags(notANode, &count), 2);
    // A live tag passed as a node, and below a live node passed as a tag and as a connection:
    // being a known handle is not enough, it must be of the kind the function takes.
    EXPECT_EQ(lib.nodeGetTag(reinterpret_cast<NodeHandle>(onX.a), 0, &tag), 2);
    EXPECT_EQ(lib.tagGetName(reinterpret_cast<TagHandle>(onX.batchNode), &name), 2);
    EXPECT_EQ(lib.connectionGetNumNodes(reinterpret_cast<ConnectionHandle>(onX.batchNode), &count),
              2);
    // The refused calls must also leave the outputs as they were.
    EXPECT_EQ(batches, nullptr);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(tag, nullptr);
    EXPECT_EQ(logOf("X"), logX);

    lib.connectionClose(x);
    lib.connectionClose(y);
}

}  // namespace
}  // namespace qorvin::test
