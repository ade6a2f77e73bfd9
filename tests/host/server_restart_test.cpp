// A database server that goes away and comes back. These tests stop the shared PostgreSQL
// server, so they run alone.
#include <gtest/gtest.h>

#include "fixtures/connection_files.h"
#include "fixtures/host_library.h"
#include "fixtures/log_records.h"
#include "fixtures/temporary_folder.h"
#include "fixtures/test_databases.h"

namespace qorvin::test {
namespace {

const HostLibrary& lib = Host();

TEST(ServerRestartTest, AnOpenFailsWhileTheServerIsDownAndSucceedsOnceItIsBack) {
    PrivateDataFolder data;
    const TestDatabase& db = TestDatabaseNamed("postgresql");
    WriteConnectionFile(data.DataFolder(), "Restart", SettingsFor(db));
    const std::string log = data.DataFolder() + "/Kestrova_RestartQorvinLog.log";
    {
        PostgresServerStopped down;
        ConnectionHandle connection = nullptr;
        EXPECT_EQ(lib.connectionOpen("Restart", &connection), 1);
        EXPECT_EQ(connection, nullptr);
        const auto errors = MessagesAt(ReadLogRecords(log), "Error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("Connection::Connection: Exception caught: OpenDBConnection: "
                                  "Unable to open database connection with connection string: ",
                                  0),
                  0u)
            << errors[0];
    }
    ConnectionHandle connection = nullptr;
    EXPECT_EQ(lib.connectionOpen("Restart", &connection), 0) << ReadFile(log);
    lib.connectionClose(connection);
}

}  // namespace
}  // namespace qorvin::test
