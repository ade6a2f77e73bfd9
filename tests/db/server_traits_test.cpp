#include "db/server_traits.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include "db/database_session.h"
#include "fixtures/test_databases.h"

namespace qorvin {
namespace {

using test::TestDatabaseNamed;

TEST(ServerTraitsTest, EachTestServerIsAskedWhenTheSessionOpens) {
    struct Case {
        const char* database;
        bool otherBackslashes;
        SchemaPlace schemaPlace;
    };
    const Case cases[] = {
        {"sqlite", false, SchemaPlace::kNone},      {"postgresql", false, SchemaPlace::kSchema},
        {"postgresql", true, SchemaPlace::kSchema}, {"mariadb", false, SchemaPlace::kCatalog},
        {"mariadb", true, SchemaPlace::kCatalog},
    };
    for (const Case& c : cases) {
        const test::TestDatabase& db = TestDatabaseNamed(c.database);
        std::string connect =
            c.otherBackslashes ? db.DataSourceWithOtherBackslashes() : "DSN=" + db.dataSource + ";";
        if (!db.userName.empty()) {
            connect += "Uid=" + db.userName + ";Pwd=" + db.password + ";";
        }
        DatabaseSession session;
        ASSERT_TRUE(session.Open(connect)) << connect;
        EXPECT_EQ(session.Server().backslashEscapes, db.ReadsBackslashEscapes(c.otherBackslashes))
            << connect;
        EXPECT_EQ(session.Server().schemaPlace, c.schemaPlace) << connect;
        EXPECT_EQ(session.Server().lateralJoins, std::string(c.database) == "postgresql")
            << connect;
        EXPECT_EQ(session.Server().endsLateStatements, std::string(c.database) == "postgresql")
            << connect;
        // A closed session knows nothing of its server any more: the safe side again.
        session.Close();
        EXPECT_TRUE(session.Server().backslashEscapes);
    }
}

TEST(ServerTraitsTest, OnlyServersKnownToTakeBackslashesAsThemselvesGoWithoutDoubling) {
    struct Case {
        const char* serverName;
        std::optional<std::string> answer;
        bool escapes;
    };
    const Case cases[] = {
        {"PostgreSQL", "on", false},
        {"PostgreSQL", "off", true},
        {"PostgreSQL", std::nullopt, true},
        {"PostgreSQL", "", true},
        {"MariaDB", "STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES", false},
        {"MySQL", "no_backslash_escapes", false},
        {"MariaDB", "STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION", true},
        {"MariaDB", "", true},
        {"MySQL", std::nullopt, true},
        // A mode whose name merely holds the other's is not it.
        {"MariaDB", "NO_BACKSLASH_ESCAPES_X", true},
        {"SQLite", std::nullopt, false},
        {"Microsoft SQL Server", std::nullopt, false},
        {"Oracle", std::nullopt, false},
        {"DB2/LINUXX8664", std::nullopt, false},
        {"Some Other Server", std::nullopt, true},
        {"", std::nullopt, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadsBackslashEscapes(c.serverName, c.answer), c.escapes)
            << c.serverName << " " << c.answer.value_or("(no answer)");
    }
    EXPECT_EQ(BackslashQuestion("PostgreSQL"), "SHOW standard_conforming_strings");
    EXPECT_EQ(BackslashQuestion("MariaDB"), "SELECT @@SESSION.sql_mode");
    EXPECT_EQ(BackslashQuestion("MySQL"), "SELECT @@SESSION.sql_mode");
    EXPECT_EQ(BackslashQuestion("SQLite"), "");
}

TEST(ServerTraitsTest, TheSchemaGoesWhereTheDriverHasNames) {
    EXPECT_EQ(SchemaPlaceOf(SQL_SU_DML_STATEMENTS, SQL_CU_DML_STATEMENTS), SchemaPlace::kSchema);
    EXPECT_EQ(SchemaPlaceOf(SQL_SU_TABLE_DEFINITION, 0), SchemaPlace::kSchema);
    EXPECT_EQ(SchemaPlaceOf(0, SQL_CU_DML_STATEMENTS), SchemaPlace::kCatalog);
    EXPECT_EQ(SchemaPlaceOf(0, 0), SchemaPlace::kNone);
    EXPECT_EQ(SchemaPlaceOf(0, std::nullopt), SchemaPlace::kNone);
    // A driver that does not answer keeps the configured name a schema.
    EXPECT_EQ(SchemaPlaceOf(std::nullopt, SQL_CU_DML_STATEMENTS), SchemaPlace::kSchema);
}

}  // namespace
}  // namespace qorvin
