/*
 * Checks how the data folder is found and how folder paths are made, on real folders below
 * temporary roots. A PrivateDataFolder comes first in the test of GetDataFolder, because the
 * expected path is built from its Common() value.
 */
#include "support/data_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "fixtures/temporary_folder.h"
#include "platform/file_system.h"
#include "platform/system.h"

namespace qorvin {
namespace {

namespace fs = std::filesystem;

TEST(DataFolderTest, FirstCallCreatesBothFoldersAndLaterCallsReuseThem) {
    test::PrivateDataFolder data;
    ASSERT_FALSE(fs::exists(data.Common() + "/Halvren"));
    const std::string folder = GetDataFolder();
    const std::string separator(1, platform::kPathSeparator);
    EXPECT_EQ(folder, data.Common() + separator + "Halvren" + separator + "Qorvin");
    EXPECT_TRUE(fs::is_directory(folder));

    // The marker shows that the second call keeps the folder's contents. The path check alone
    // would pass for a folder emptied or made again.
    test::WriteFile(folder + "/keep", "x");
    EXPECT_EQ(GetDataFolder(), folder);
    EXPECT_EQ(test::ReadFile(folder + "/keep"), "x");
}

#ifndef _WIN32
// The Windows form, the system's common folder, has a test of its own.
TEST(DataFolderTest, CommonFolderComesFromTheEnvironmentOrIsVarLib) {
    ::setenv("QORVIN_COMMON_APPDATA", "/srv/plant", 1);
    EXPECT_EQ(platform::CommonApplicationDataFolder(), "/srv/plant");
    ::setenv("QORVIN_COMMON_APPDATA", "", 1);
    // Set but empty counts as not set, so a bare null check on the variable would fail here.
    EXPECT_EQ(platform::CommonApplicationDataFolder(), "/var/lib");
    ::unsetenv("QORVIN_COMMON_APPDATA");
    EXPECT_EQ(platform::CommonApplicationDataFolder(), "/var/lib");
}
#endif

TEST(CreateFolderPathTest, CreatesEveryMissingParent) {
    test::TemporaryFolder root;
    const std::string deep = root.Path() + "/a/b/c";
    EXPECT_TRUE(CreateFolderPath(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(CreateFolderPath(deep));  // already there
}

TEST(CreateFolderPathTest, ATrailingSeparatorNamesTheSameFolder) {
    test::TemporaryFolder root;
    EXPECT_TRUE(CreateFolderPath(root.Path() + "/x/y/"));
    EXPECT_TRUE(fs::is_directory(root.Path() + "/x/y"));
    // An implementation that takes the empty part after the last separator for another name could
    // create "y" twice.
    EXPECT_FALSE(fs::exists(root.Path() + "/x/y/y"));
    // The root has nothing above it to create and exists already, so it succeeds.
    EXPECT_TRUE(CreateFolderPath("/"));
}

TEST(CreateFolderPathTest, FailsBelowAFile) {
    test::TemporaryFolder root;
    test::WriteFile(root.Path() + "/file", "");
    EXPECT_FALSE(CreateFolderPath(root.Path() + "/file/sub/folder"));
    EXPECT_FALSE(fs::exists(root.Path() + "/file/sub"));
}

}  // namespace
}  // namespace qorvin
