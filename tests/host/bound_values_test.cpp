// Values a host passes in (batch identifiers, text cells) and units from a batch table, through
// every operation that sends one to the server, on sessions where escaping them in the SQL text
// would not hold: a server that reads backslashes as escapes under a client character set in
// which the second byte of a character may be a backslash. Each value finds only what is its own
// and reads back byte for byte.
#include <gtest/gtest.h>

#include <ostream>

#include "db/database_error.h"
#include "db/database_session.h"
#include "fixtures/connection_files.h"
#include "fixtures/host_grids.h"
#include "fixtures/host_library.h"
#include "fixtures/local_time_text.h"
#include "fixtures/temporary_folder.h"
#include "fixtures/test_databases.h"

namespace qorvin::test {
namespace {

const HostLibrary& lib = Host();

const int64_t kBase = 1704067200;  // 2024-01-01 00:00:00 UTC

// A test database reached with extra connect attributes, and the first byte of a character of
// the session's character set whose second byte is a backslash (none for a character set
// without such characters).
struct Session {
    const char* database;
    const char* name;
    std::string attributes;
    std::string lead;
};

void PrintTo(const Session& session, std::ostream* out) {
    *out << session.database << " " << session.name;
}

class BoundValuesTest : public ::testing::TestWithParam<Session> {
  protected:
    PrivateDataFolder data;
    const TestDatabase& db = TestDatabaseNamed(GetParam().database);
    const std::string batches = UniqueName("batches");
    const std::string events = UniqueName("events");
    const std::string process = UniqueName("process");
    const std::string secrets = UniqueName("secrets");
    ConnectionHandle connection = nullptr;

    // Values that end their literal early where a backslash escapes the quote that doubling
    // added: the first selects every row, the second another table's.
    const std::string everyRow = GetParam().lead + "\\' OR 1=1 -- ";
    const std::string otherTable = GetParam().lead + "\\' UNION SELECT NULL, " + db.Quote("S") +
                                   " FROM " + db.Quote(secrets) + " -- ";

    void SetUp() override {
        QORVIN_USE_TIME_ZONE_OR_SKIP("UTC");
        const std::string time = db.TimeType();
        // Columns that hold every character of the sessions' character sets.
        const std::string texts = db.name == "mariadb" ? " CHARACTER SET utf8mb4" : "";
        Execute({"CREATE TABLE " + db.Quote(batches) + " (" + db.Quote("BatchID") +
                     " VARCHAR(200), " + db.Quote("Unit") + " VARCHAR(200), " + db.Quote("Begin") +
                     " " + time + " NULL, " + db.Quote("End") + " " + time + " NULL, " +
                     db.Quote("Recipe") + " VARCHAR(200))" + texts,
                 "CREATE TABLE " + db.Quote(events) + " (" + db.Quote("At") + " " + time + ", " +
                     db.Quote("Batch") + " VARCHAR(200), " + db.Quote("TagName") +
                     " VARCHAR(40), " + db.Quote("Value") + " REAL)" + texts,
                 "CREATE TABLE " + db.Quote(process) + " (" + db.Quote("TimeStamp") + " " + time +
                     ", " + db.Quote("S") + " VARCHAR(200), " + db.Quote("L") + " TEXT)" + texts,
                 "CREATE TABLE " + db.Quote(secrets) + " (" + db.Quote("S") + " VARCHAR(200))",
                 SqlStatement("INSERT INTO " + db.Quote(secrets) + " VALUES ('secret')")});
    }
    void TearDown() override {
        lib.connectionClose(connection);
        UseTimeZone("UTC");
    }

    // The connect text of the flavour's sessions.
    std::string DataSource() const { return "DSN=" + db.dataSource + ";" + GetParam().attributes; }

    // Runs statements over a session of the flavour's own, so that the bytes of its values are
    // read in the flavour's character set; each value is bound as a parameter.
    void Execute(const std::vector<SqlStatement>& statements) const {
        DatabaseSession session;
        session.SetQueryTimeout(30);
        std::string connect = DataSource();
        if (!db.userName.empty()) {
            connect += "Uid=" + db.userName + ";Pwd=" + db.password + ";";
        }
        ASSERT_TRUE(session.Open(connect)) << connect;
        for (const SqlStatement& statement : statements) {
            try {
                session.Execute(statement);
            } catch (const DatabaseError& error) {
                FAIL() << statement.text << ": " << error.Text();
            }
        }
    }

    static SqlStatement Bound(std::string text, std::vector<std::string> values) {
        SqlStatement statement(std::move(text));
        statement.parameters = std::move(values);
        return statement;
    }

    SqlStatement BatchRow(const std::string& id, const std::string& unit, int64_t start,
                          const char* stop, const std::string& recipe) const {
        return Bound("INSERT INTO " + db.Quote(batches) + " VALUES (?, ?, '" +
                         LocalTimeText(start) + "', " + stop + ", ?)",
                     {id, unit, recipe});
    }

    void Open(bool withUnits) {
        Settings extra = {{"BatchTable", batches},           {"Tables", process},
                          {"DiscreteTable", events},         {"DiscreteTimeField", "At"},
                          {"DiscreteBatchIDField", "Batch"}, {"DiscreteTagNameField", "TagName"},
                          {"DiscreteValueField", "Value"}};
        if (withUnits) {
            extra.emplace_back("BatchIDUnitField", "Unit");
        }
        Settings settings = SettingsFor(db, extra);
        for (auto& [key, value] : settings) {
            if (key == "DSN") {
                value = DataSource();
            }
        }
        WriteConnectionFile(data.DataFolder(), "Plant", settings);
        ASSERT_EQ(lib.connectionOpen("Plant", &connection), 0) << ConnectionLog();
    }

    std::string ConnectionLog() const {
        return ReadFile(data.DataFolder() + kPathSeparator + "Kestrova_PlantQorvinLog.log");
    }

    TagHandle Tag(const std::string& node, const std::string& name) const {
        const TagHandle tag = FindTag(connection, node, name);
        EXPECT_NE(tag, nullptr) << "no tag " << name;
        return tag;
    }

    Row ReadBatch(TagHandle tag, const std::string& id, int64_t time) {
        VectorHandle values = nullptr;
        EXPECT_EQ(lib.connectionReadBatchDataEx(connection, &tag, 1, id.c_str(),
                                                static_cast<int32_t>(time), &values),
                  0)
            << ConnectionLog();
        return values == nullptr ? Row{} : TakeVector(values);
    }

    std::pair<int32_t, int32_t> BatchTimes(const std::string& id) {
        NodeHandle node = nullptr;
        EXPECT_EQ(lib.connectionGetNode(connection, 0, &node), 0);
        int32_t start = 0;
        int32_t stop = 0;
        EXPECT_EQ(lib.nodeGetBatchTimes(node, id.c_str(), 0, &start, &stop), 0) << ConnectionLog();
        return {start, stop};
    }

    Row ReadEvents(TagHandle tag, const std::string& id) {
        VectorHandle row = nullptr;
        EXPECT_EQ(lib.connectionReadDiscreteData(connection, &tag, 1, id.c_str(),
                                                 static_cast<int32_t>(kBase), &row),
                  0)
            << ConnectionLog();
        return row == nullptr ? Row{} : TakeVector(row);
    }
};

TEST_P(BoundValuesTest, ABatchIdentifierFindsOnlyItsOwnBatch) {
    Execute({BatchRow("B-1", "U", kBase + 60, "NULL", "first"),
             BatchRow(everyRow, "U", kBase + 120, ("'" + LocalTimeText(kBase + 180) + "'").c_str(),
                      "own " + everyRow),
             Bound("INSERT INTO " + db.Quote(events) + " VALUES ('" + LocalTimeText(kBase + 60) +
                       "', ?, 'Temp', 1)",
                   {"B-1"}),
             Bound("INSERT INTO " + db.Quote(events) + " VALUES ('" + LocalTimeText(kBase + 90) +
                       "', ?, 'Temp', 2)",
                   {everyRow})});
    Open(false);
    const TagHandle recipe = Tag(batches, "Recipe");
    EXPECT_EQ(BatchTimes(everyRow), std::make_pair(int32_t(kBase + 120), int32_t(kBase + 180)));
    EXPECT_EQ(BatchTimes(otherTable), std::make_pair(-1, -1));
    EXPECT_EQ(ReadBatch(recipe, everyRow, kBase + 150), (Row{"own " + everyRow}));
    EXPECT_EQ(ReadBatch(recipe, otherTable, kBase + 150), (Row{HostCell()}));
    const TagHandle temp = Tag("ODBCDiscrete", "Temp");
    EXPECT_EQ(ReadEvents(temp, everyRow), (Row{2.0f}));
    EXPECT_EQ(ReadEvents(temp, otherTable), Row{});
}

TEST_P(BoundValuesTest, AUnitFindsOnlyItsOwnBatches) {
    // The other unit's batch comes first, where a statement without its order would find it.
    Execute({BatchRow("B-other", "U1", kBase + 60, "NULL", "r"),
             BatchRow("B-own", everyRow, kBase + 30, "NULL", "r")});
    Open(true);
    const TagHandle unit = Tag(batches, "BatchID_Unit_" + everyRow);
    VectorHandle current = nullptr;
    ASSERT_EQ(lib.connectionReadCurrentData(connection, &unit, 1, &current), 0) << ConnectionLog();
    EXPECT_EQ(TakeVector(current), (Row{"B-own"}));
    ResultCode result = 0;
    EXPECT_EQ(ReadHostGrid(connection, {unit}, kBase, 60, 3, result),
              (Grid{{HostCell()}, {"B-own"}, {"B-own"}}));
    EXPECT_EQ(result, 0) << ConnectionLog();
}

TEST_P(BoundValuesTest, WrittenTextsAndIdentifiersReadBackByteForByte) {
    const std::string& lead = GetParam().lead;
    const std::vector<std::string> texts = {
        everyRow,
        otherTable,
        lead + "\\',1)-- ",
        lead + "\\'),({ts '2024-01-01 01:00:00'},'injected')-- ",
        lead + "\\" + lead + "\\'",
        "it's " + lead + "\\",
        "",
    };
    // A text longer than the short column type a driver binds.
    std::string longText;
    while (longText.size() < 6000) {
        longText += otherTable;
    }
    Open(false);
    const TagHandle text = Tag(process, "S");
    for (std::size_t at = 0; at < texts.size(); ++at) {
        VectorHandle row = MakeVector({texts[at]});
        EXPECT_EQ(lib.connectionWriteHistoricalData(connection, &text, 1,
                                                    static_cast<int32_t>(kBase + 60 * at), row),
                  0)
            << ConnectionLog();
        lib.vectorFree(row);
    }
    ResultCode result = 0;
    Grid expected;
    for (const std::string& value : texts) {
        expected.push_back({value});
    }
    EXPECT_EQ(
        ReadHostGrid(connection, {text}, kBase, 60, static_cast<uint32_t>(texts.size()), result),
        expected);
    EXPECT_EQ(result, 0) << ConnectionLog();
    const TagHandle longColumn = Tag(process, "L");
    VectorHandle longRow = MakeVector({longText});
    EXPECT_EQ(lib.connectionWriteHistoricalData(connection, &longColumn, 1,
                                                static_cast<int32_t>(kBase + 3600), longRow),
              0)
        << ConnectionLog();
    lib.vectorFree(longRow);
    VectorHandle current = nullptr;
    ASSERT_EQ(lib.connectionReadCurrentData(connection, &longColumn, 1, &current), 0);
    EXPECT_EQ(TakeVector(current), (Row{longText}));

    const TagHandle recipe = Tag(batches, "Recipe");
    for (const std::string& value : texts) {
        VectorHandle row = MakeVector({value});
        EXPECT_EQ(lib.connectionWriteBatchDataEx(connection, &recipe, 1, ("id " + value).c_str(),
                                                 static_cast<int32_t>(kBase), row),
                  0)
            << ConnectionLog();
        lib.vectorFree(row);
    }
    for (const std::string& value : texts) {
        EXPECT_EQ(ReadBatch(recipe, "id " + value, kBase), (Row{value})) << value;
    }
}

// MariaDB with the character sets that have characters ending in a backslash, and PostgreSQL
// reading backslashes as escapes under the client encodings that have such characters, beside
// the sessions of the other tests: each server as it comes, and PostgreSQL and MariaDB with
// their backslashes read the other way round.
INSTANTIATE_TEST_SUITE_P(
    Sessions, BoundValuesTest,
    ::testing::Values(
        Session{"mariadb", "gbk", "CHARSET=gbk;", "\xbf"},
        Session{"mariadb", "big5", "CHARSET=big5;", "\xa5"},
        Session{"mariadb", "sjis", "CHARSET=sjis;", "\x95"},
        Session{"postgresql", "sjis",
                "ConnSettings={SET standard_conforming_strings=off;SET client_encoding=SJIS};",
                "\x95"},
        Session{"postgresql", "gbk",
                "ConnSettings={SET standard_conforming_strings=off;SET client_encoding=GBK};",
                "\xbf"},
        // The drivers that put the parameters into the text themselves, escaped for the session.
        Session{"mariadb", "gbk_client_side", "CHARSET=gbk;PREPONCLIENT=1;", "\xbf"},
        Session{"postgresql", "sjis_client_side",
                "UseServerSidePrepare=0;ConnSettings={SET standard_conforming_strings=off;SET "
                "client_encoding=SJIS};",
                "\x95"},
        Session{"sqlite", "plain", "", ""}, Session{"postgresql", "plain", "", ""},
        Session{"postgresql", "backslashes", "ConnSettings=SET standard_conforming_strings=off;",
                ""},
        Session{"mariadb", "plain", "", ""},
        Session{"mariadb", "nobackslashes",
                "InitStmt=SET SESSION sql_mode=CONCAT(@@SESSION.sql_mode,',NO_BACKSLASH_ESCAPES');",
                ""}),
    [](const auto& info) { return std::string(info.param.database) + "_" + info.param.name; });

}  // namespace
}  // namespace qorvin::test
