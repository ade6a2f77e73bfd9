#include "db/open_connection.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "db/database_error.h"
#include "db/database_session.h"
#include "db/result_set.h"
#include "fixtures/log_records.h"
#include "fixtures/temporary_folder.h"
#include "fixtures/test_databases.h"
#include "support/exception.h"
#include "support/log_file.h"

namespace qorvin {
namespace {

using test::LogRecord;
using test::TestDatabase;
using test::TestDatabaseNamed;
using test::UniqueName;

TEST(BuildConnectionTextsTest, WrapsTheDataSourceAndAddsTheCredentials) {
    struct Case {
        const char* dataSource;
        const char* userName;
        const char* password;
        const char* connect;
        const char* display;
    };
    const Case cases[] = {
        {"Plant", "operator", "Secret1", "DSN=Plant;Uid=operator;Pwd=Secret1;",
         "DSN=Plant;Uid=operator;"},
        {"DSN=Plant;Database=history;", "operator", "Secret1",
         "DSN=Plant;Database=history;Uid=operator;Pwd=Secret1;",
         "DSN=Plant;Database=history;Uid=operator;"},
        // The credentials follow a text that lacks its closing ";" as their own attributes.
        {"DSN=Plant;UseDeclareFetch=1", "operator", "Secret1",
         "DSN=Plant;UseDeclareFetch=1;Uid=operator;Pwd=Secret1;",
         "DSN=Plant;UseDeclareFetch=1;Uid=operator;"},
        {"DSN=Plant;UseDeclareFetch=1", "", "", "DSN=Plant;UseDeclareFetch=1",
         "DSN=Plant;UseDeclareFetch=1"},
        // Only an upper-case "DSN=" of four characters makes a full connect text.
        {"dsn=Plant;", "", "", "DSN=dsn=Plant;;", "DSN=dsn=Plant;;"},
        {"DSN", "", "", "DSN=DSN;", "DSN=DSN;"},
        {"DSN=", "", "", "DSN=", "DSN="},
        {"", "", "", "DSN=;", "DSN=;"},
        // Without a user name the password goes nowhere.
        {"Plant", "", "Secret1", "DSN=Plant;", "DSN=Plant;"},
        {"Plant", "operator", "", "DSN=Plant;Uid=operator;Pwd=;", "DSN=Plant;Uid=operator;"},
        // Passwords written into the data source are masked for display.
        {"DSN=Plant;PWD=Inline9;", "", "", "DSN=Plant;PWD=Inline9;", "DSN=Plant;PWD=********;"},
        {"DSN=Plant;Password={a;b};", "operator", "Secret1",
         "DSN=Plant;Password={a;b};Uid=operator;Pwd=Secret1;",
         "DSN=Plant;Password=********;Uid=operator;"},
        // Passwords that could end their attribute, start another or lose blanks go in braces,
        // and user names that could end their attribute, start another or lose leading blanks.
        {"Plant", "operator", "x;DSN=Other", "DSN=Plant;Uid=operator;Pwd={x;DSN=Other};",
         "DSN=Plant;Uid=operator;"},
        {"Plant", "operator", "a}b;c", "DSN=Plant;Uid=operator;Pwd={a}}b;c};",
         "DSN=Plant;Uid=operator;"},
        {"Plant", "operator", "{p}", "DSN=Plant;Uid=operator;Pwd={{p}}};",
         "DSN=Plant;Uid=operator;"},
        {"Plant", "operator", "k=v", "DSN=Plant;Uid=operator;Pwd={k=v};",
         "DSN=Plant;Uid=operator;"},
        {"Plant", " padded", "tab\t", "DSN=Plant;Uid={ padded};Pwd={tab\t};",
         "DSN=Plant;Uid={ padded};"},
        {"Plant", "\tpadded", "Secret1", "DSN=Plant;Uid={\tpadded};Pwd=Secret1;",
         "DSN=Plant;Uid={\tpadded};"},
        {"Plant", "a;Pwd=x", "Secret1", "DSN=Plant;Uid={a;Pwd=x};Pwd=Secret1;",
         "DSN=Plant;Uid={a;Pwd=x};"},
        {"Plant", "a{b", "Secret1", "DSN=Plant;Uid={a{b};Pwd=Secret1;", "DSN=Plant;Uid={a{b};"},
        {"Plant", "a}b", "Secret1", "DSN=Plant;Uid={a}}b};Pwd=Secret1;", "DSN=Plant;Uid={a}}b};"},
        // A user name is braced only where the bare form would change the text: psqlODBC keeps
        // braces as part of a user name.
        {"Plant", "u=x", "Secret1", "DSN=Plant;Uid=u=x;Pwd=Secret1;", "DSN=Plant;Uid=u=x;"},
        {"Plant", "trailing ", "Secret1", "DSN=Plant;Uid=trailing ;Pwd=Secret1;",
         "DSN=Plant;Uid=trailing ;"},
        // Everything else is written as it is.
        {"Plant", "op.er-ator_1", "p@ss w0rd!'\"", "DSN=Plant;Uid=op.er-ator_1;Pwd=p@ss w0rd!'\";",
         "DSN=Plant;Uid=op.er-ator_1;"},
    };
    for (const Case& c : cases) {
        const ConnectionTexts texts = BuildConnectionTexts(c.dataSource, c.userName, c.password);
        EXPECT_EQ(texts.connect, c.connect) << c.dataSource << " " << c.userName;
        EXPECT_EQ(texts.display, c.display) << c.dataSource << " " << c.userName;
        if (*c.password != '\0') {
            EXPECT_EQ(texts.display.find(c.password), std::string::npos) << texts.display;
        }
    }
}

// Opens sessions through OpenDBConnection with a log of the test's own.
class OpenConnectionTest : public ::testing::Test {
  protected:
    std::vector<LogRecord> Records() const { return test::ReadLogRecords(log.Path()); }

    test::PrivateDataFolder data;
    LogFile log{"Kestrova_OpenTest", LogFile::kDefaultSizeLimit, kDebug};
    DatabaseSession session;
};

const LogRecord kConnecting{"Debug", "OpenDBConnection: Connecting..."};
const LogRecord kConnected{"Debug", "OpenDBConnection: Connected."};

TEST_F(OpenConnectionTest, OpensEachDatabaseAndLogsWithoutThePassword) {
    for (const TestDatabase& db : test::TestDatabases()) {
        session.Close();
        EXPECT_TRUE(OpenDBConnection(log, session, db.dataSource, db.userName, db.password));
        EXPECT_TRUE(session.IsOpen()) << db.name;
        ResultSet one(session);
        ASSERT_TRUE(one.Open("SELECT 1", ResultSet::Execution::kDirect)) << db.name;
        EXPECT_EQ(one.GetFieldText(0), "1");
    }
    const std::vector<LogRecord> records = Records();
    EXPECT_EQ(records, (std::vector<LogRecord>{kConnecting, kConnected, kConnecting, kConnected,
                                               kConnecting, kConnected}));
    for (const TestDatabase& db : test::TestDatabases()) {
        if (!db.password.empty()) {
            EXPECT_EQ(test::ReadFile(log.Path()).find(db.password), std::string::npos);
        }
    }
}

TEST_F(OpenConnectionTest, AnOpenSessionIsLeftAsItIsAndNothingIsLogged) {
    const TestDatabase& db = TestDatabaseNamed("sqlite");
    ASSERT_TRUE(session.Open(db.ConnectText()));
    // The data source does not exist: had it been used, the open would fail.
    EXPECT_TRUE(OpenDBConnection(log, session, UniqueName("Elsewhere"), "", ""));
    EXPECT_TRUE(session.IsOpen());
    EXPECT_EQ(Records(), std::vector<LogRecord>());
}

TEST_F(OpenConnectionTest, AnUnknownDataSourceRaisesWithTheDisplayText) {
    const std::string name = UniqueName("Nowhere");
    try {
        OpenDBConnection(log, session, name, "operator", "Secret-4711");
        ADD_FAILURE() << "opened";
    } catch (const Exception& error) {
        const std::string prefix =
            "OpenDBConnection: Unable to open database connection with connection string: DSN=" +
            name + ";Uid=operator;: [IM002] ";
        EXPECT_EQ(error.Message().rfind(prefix, 0), 0u) << error.Message();
        EXPECT_EQ(error.Message().back(), '.');
        EXPECT_EQ(error.Message().find("Secret-4711"), std::string::npos);
    }
    EXPECT_FALSE(session.IsOpen());
    // The failure is the caller's to log.
    EXPECT_EQ(Records(), std::vector<LogRecord>{kConnecting});
}

TEST_F(OpenConnectionTest, AWrongPasswordRaisesWithoutAnyPassword) {
    for (const char* name : {"postgresql", "mariadb"}) {
        const TestDatabase& db = TestDatabaseNamed(name);
        const std::string wrong = "Wrong-" + db.password;
        try {
            OpenDBConnection(log, session, db.dataSource, db.userName, wrong);
            ADD_FAILURE() << name << " opened";
        } catch (const Exception& error) {
            const std::string prefix =
                "OpenDBConnection: Unable to open database connection with connection string: "
                "DSN=" +
                db.dataSource + ";Uid=" + db.userName + ";: [";
            EXPECT_EQ(error.Message().rfind(prefix, 0), 0u) << error.Message();
            EXPECT_EQ(error.Message().find(db.password), std::string::npos) << error.Message();
        }
        EXPECT_FALSE(session.IsOpen());
    }
    EXPECT_EQ(Records(), (std::vector<LogRecord>{kConnecting, kConnecting}));
}

// Logins whose names and passwords hold the connect text's own punctuation, made by the servers'
// administrators (over the local socket, where the test set-up trusts them).
class HostileCredentialsTest : public ::testing::TestWithParam<std::string> {
  protected:
    HostileCredentialsTest() : db(TestDatabaseNamed(GetParam())) {}

    void SetUp() override { ASSERT_TRUE(administrator.Open(test::AdministratorConnectText(db))); }

    void TearDown() override {
        for (const std::string& statement : dropped) {
            try {
                administrator.Execute(statement);
            } catch (const DatabaseError& error) {
                ADD_FAILURE() << statement << ": " << error.Text();
            }
        }
    }

    static std::string Literal(const std::string& text) {
        std::string quoted = "'";
        for (const char c : text) {
            quoted += c;
            if (c == '\'') {
                quoted += c;
            }
        }
        return quoted + "'";
    }

    void CreateLogin(const std::string& user, const std::string& password) {
        if (db.name == "postgresql") {
            administrator.Execute("CREATE ROLE " + db.Quote(user) + " LOGIN PASSWORD " +
                                  Literal(password));
            dropped.push_back("DROP ROLE " + db.Quote(user));
        } else {
            const std::string account = Literal(user) + "@'127.0.0.1'";
            administrator.Execute("CREATE USER " + account + " IDENTIFIED BY " + Literal(password));
            administrator.Execute("GRANT SELECT ON qorvin_test.* TO " + account);
            dropped.push_back("DROP USER " + account);
        }
    }

    // The user name the server says the session logged in as.
    std::string LoggedInAs(DatabaseSession& session) const {
        ResultSet who(session);
        EXPECT_TRUE(who.Open(db.name == "postgresql" ? "SELECT current_user" : "SELECT USER()",
                             ResultSet::Execution::kDirect));
        const std::string name = who.GetFieldText(0);
        return db.name == "postgresql" ? name : name.substr(0, name.rfind('@'));
    }

    const TestDatabase& db;
    DatabaseSession administrator;
    std::vector<std::string> dropped;
};

TEST_P(HostileCredentialsTest, ReachTheServerAsTheyAreOrNotAtAll) {
    struct Case {
        std::string userPrefix;
        std::string userSuffix;
        std::string password;
        std::vector<std::string> reaches;  // the databases whose driver hands the value over
    };
    const std::vector<std::string> both = {"postgresql", "mariadb"};
    const std::vector<Case> cases = {
        {"", "", "x;DSN=Other", both},
        {"", "", "a}b;c", both},
        {"", "", "{braced}", both},
        {"", "", "k=v;Uid=root", both},
        // MariaDB Connector/ODBC trims a value's blanks even inside braces.
        {"", "", " padded ", {"postgresql"}},
        // A user name with "=" or a trailing blank goes bare, as psqlODBC takes it.
        {"", "=x", "plain", both},
        {"", " ", "plain", {"postgresql"}},
        // psqlODBC keeps the braces of a braced Uid as part of the name.
        {" ", "", "plain", {}},
        {"", ";Uid=x=y", "plain", {"mariadb"}},
        {"", "}{", "}", {"mariadb"}},
    };
    for (const Case& c : cases) {
        const std::string plainPart = UniqueName("qv");
        const std::string user = c.userPrefix + plainPart + c.userSuffix;
        CreateLogin(user, c.password);
        DatabaseSession session;
        const ConnectionTexts texts = BuildConnectionTexts(db.dataSource, user, c.password);
        const bool reaches =
            std::find(c.reaches.begin(), c.reaches.end(), db.name) != c.reaches.end();
        try {
            ASSERT_TRUE(session.Open(texts.connect)) << texts.display;
            EXPECT_TRUE(reaches) << texts.display << " logged in";
            EXPECT_EQ(LoggedInAs(session), user) << texts.display;
        } catch (const DatabaseError& error) {
            EXPECT_FALSE(reaches) << texts.display << ": " << error.Text();
            // Refused as the user it names, not redirected by what the value holds.
            EXPECT_NE(error.Text().find(plainPart), std::string::npos) << error.Text();
        }
        // The server checks the password: one character more and the login fails.
        EXPECT_THROW(
            session.Open(BuildConnectionTexts(db.dataSource, user, c.password + "x").connect),
            DatabaseError)
            << texts.display;
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, HostileCredentialsTest,
                         ::testing::Values("postgresql", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qorvin
