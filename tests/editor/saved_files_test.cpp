// The files that a save by the editor's runner leaves, run as root and, through runuser, as the
// unprivileged user "nobody", under any umask: their modes and owners, configuration files that
// are links or write-protected, and documents that must stay well-formed.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "config/connection_configuration.h"
#include "editor/editor_fixture.h"

namespace qorvin::test {
namespace {

namespace fs = std::filesystem;

// Who runs the runner: this process's user, or "nobody" through runuser.
struct User {
    std::string name;  // empty for this process's user
    uid_t uid = 0;
    gid_t gid = 0;
};

User ThisUser() {
    return {"", ::geteuid(), ::getegid()};
}

// "nobody", when this process may become it.
std::optional<User> Nobody() {
    const passwd* entry = ::getpwnam("nobody");
    if (::geteuid() != 0 || entry == nullptr || !fs::exists("/usr/sbin/runuser")) {
        return std::nullopt;
    }
    return User{"nobody", entry->pw_uid, entry->pw_gid};
}

const char* const kNotRoot = "skipped: the runs as root and as another user need root";
const char* const kOnlyThisUser =
    "skipped after the runs as this user: those as root and as another user need root";

// Mode, owner and group of what the path names itself (a link is not followed).
std::string FactsOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return "(missing)";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04o %u:%u", static_cast<unsigned>(status.st_mode & 07777),
                  static_cast<unsigned>(status.st_uid), static_cast<unsigned>(status.st_gid));
    return text;
}

std::string Facts(unsigned mode, uid_t uid, gid_t gid) {
    char text[64];
    std::snprintf(text, sizeof text, "%04o %u:%u", mode, static_cast<unsigned>(uid),
                  static_cast<unsigned>(gid));
    return text;
}

void Own(const std::string& path, const User& user) {
    ASSERT_EQ(::lchown(path.c_str(), user.uid, user.gid), 0) << path;
}

class SavedFilesTest : public EditorTest {
  protected:
    std::string KeyPath() const { return data.DataFolder() + "/KestrovaCredentialKey"; }
    std::string LogPath(const std::string& name) const {
        return data.DataFolder() + "/Kestrova_" + name + "QorvinLog.log";
    }

    // The users to run as: this process's, and "nobody" when this process is root.
    static std::vector<User> Users() {
        std::vector<User> users = {ThisUser()};
        if (const std::optional<User> nobody = Nobody()) {
            users.push_back(*nobody);
        }
        return users;
    }

    // A fresh common folder that the user may write, with no data folder in it yet; with
    // `dataFolder`, the data folder too, made and owned by the user as an administrator sets
    // it up for a service.
    void FreshFolders(const User& user, bool dataFolder) {
        fs::remove_all(data.Common());
        fs::create_directories(data.Common());
        fs::permissions(data.Common(), fs::perms(0755));
        Own(data.Common(), user);
        if (dataFolder) {
            for (const std::string& folder : {data.Common() + "/Halvren", data.DataFolder()}) {
                fs::create_directory(folder);
                fs::permissions(folder, fs::perms(0755));
                Own(folder, user);
            }
        }
    }

    // Runs the runner with the credentials as its two input lines, as the user, under the
    // umask.
    static ProgramRun Save(const User& user, mode_t umask, const std::string& name,
                           const std::string& input) {
        const mode_t previous = ::umask(umask);
        const std::vector<std::string> words = {"--credentials-from-stdin", name};
        ProgramRun run;
        if (user.name.empty()) {
            run = RunProgram(kEditorProgram, words, kNoDisplay, input);
        } else {
            std::vector<std::string> asUser = {"-u", user.name, "--", kEditorProgram};
            asUser.insert(asUser.end(), words.begin(), words.end());
            run = RunProgram("/usr/sbin/runuser", asUser, kNoDisplay, input);
        }
        ::umask(previous);
        return run;
    }
};

TEST_F(SavedFilesTest, EveryFileIsCreatedWithItsOwnModeWhateverTheUmask) {
    for (const mode_t umask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        for (const User& user : Users()) {
            SCOPED_TRACE(Facts(umask, user.uid, user.gid) + " as umask, user and group");
            FreshFolders(user, false);
            const ProgramRun run = Save(user, umask, "Fresh", "operator\nsecret\n");
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(FactsOf(data.Common() + "/Halvren"), Facts(0755, user.uid, user.gid));
            EXPECT_EQ(FactsOf(data.DataFolder()), Facts(0755, user.uid, user.gid));
            EXPECT_EQ(FactsOf(FilePath("Fresh")), Facts(0640, user.uid, user.gid));
            EXPECT_EQ(FactsOf(KeyPath()), Facts(0600, user.uid, user.gid));
            EXPECT_EQ(FactsOf(LogPath("Fresh")), Facts(0640, user.uid, user.gid));
            EXPECT_EQ(StoredCredentials("Fresh"), "operator|secret");
        }
    }
    if (!Nobody()) {
        GTEST_SKIP() << kOnlyThisUser;
    }
}

// An administrator saves new credentials for a service that runs as "nobody": what the service
// owns stays the service's, so that its next open still reads its configuration and its key.
TEST_F(SavedFilesTest, ASaveByRootKeepsTheServicesOwnerGroupAndModes) {
    const std::optional<User> service = Nobody();
    if (!service) {
        GTEST_SKIP() << kNotRoot;
    }
    const User root = ThisUser();
    FreshFolders(*service, true);

    // New files in the service's folder are the service's.
    ASSERT_EQ(Save(root, 0, "Service", "admin\nfirst\n").status, 0);
    EXPECT_EQ(FactsOf(FilePath("Service")), Facts(0640, service->uid, service->gid));
    EXPECT_EQ(FactsOf(KeyPath()), Facts(0600, service->uid, service->gid));
    EXPECT_EQ(FactsOf(LogPath("Service")), Facts(0640, service->uid, service->gid));
    const ProgramRun own = Save(*service, 022, "Service", "service\nsecond\n");
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(StoredCredentials("Service"), "service|second");

    // A replaced file keeps its owner and group, and its mode within 0640.
    constexpr gid_t kOtherGroup = 4242;
    const struct {
        unsigned mode;
        unsigned saved;
    } cases[] = {{0600, 0600}, {0640, 0640}, {0660, 0640}, {0666, 0640}, {0444, 0440}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(Facts(testCase.mode, service->uid, kOtherGroup));
        ASSERT_EQ(::chown(FilePath("Service").c_str(), service->uid, kOtherGroup), 0);
        fs::permissions(FilePath("Service"), fs::perms(testCase.mode));
        const ProgramRun run = Save(root, 0, "Service", "admin\nthird\n");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(FactsOf(FilePath("Service")), Facts(testCase.saved, service->uid, kOtherGroup));
        EXPECT_EQ(StoredCredentials("Service"), "admin|third");
    }
    EXPECT_EQ(FactsOf(KeyPath()), Facts(0600, service->uid, service->gid));
    EXPECT_EQ(FactsOf(LogPath("Service")), Facts(0640, service->uid, service->gid));
    fs::permissions(FilePath("Service"), fs::perms(0640));
    ASSERT_EQ(::chown(FilePath("Service").c_str(), service->uid, service->gid), 0);
    EXPECT_EQ(Save(*service, 022, "Service", "service\nfourth\n").status, 0);
    EXPECT_EQ(StoredCredentials("Service"), "service|fourth");
}

// A configuration file kept elsewhere and linked into the data folder.
TEST_F(SavedFilesTest, ALinkedConfigurationIsSavedToItsTargetWhenBothAreTheUsers) {
    const std::string original =
        "<?xml version=\"1.0\" ?>\n<settings>\n    <setting key=\"DSN\" value=\"Linked\" />\n"
        "</settings>\n";
    for (const User& user : Users()) {
        for (const bool twoLinks : {false, true}) {
            SCOPED_TRACE((user.name.empty() ? "this user" : user.name) +
                         (twoLinks ? ", a relative link to a link" : ", one link"));
            FreshFolders(user, true);
            const std::string elsewhere = data.Common() + "/elsewhere";
            fs::create_directory(elsewhere);
            Own(elsewhere, user);
            const std::string target = elsewhere + "/plant.xml";
            WriteFile(target, original);
            fs::permissions(target, fs::perms(0600));
            Own(target, user);
            if (twoLinks) {
                fs::create_symlink("plant.xml", elsewhere + "/current.xml");
                Own(elsewhere + "/current.xml", user);
                fs::create_symlink("../../elsewhere/current.xml", FilePath("Linked"));
            } else {
                fs::create_symlink(target, FilePath("Linked"));
            }
            Own(FilePath("Linked"), user);
            const fs::path link = fs::read_symlink(FilePath("Linked"));

            const ProgramRun run = Save(user, 0, "Linked", "operator\nlinked\n");
            ASSERT_EQ(run.status, 0) << run.err;
            ASSERT_TRUE(fs::is_symlink(FilePath("Linked")));
            EXPECT_EQ(fs::read_symlink(FilePath("Linked")), link);
            EXPECT_EQ(StoredCredentials("Linked"), "operator|linked");
            EXPECT_EQ(ConnectionConfiguration("Linked").DataSource(), "Linked");
            EXPECT_EQ(FactsOf(target), Facts(0600, user.uid, user.gid));
            for (const std::string& folder : {elsewhere, data.DataFolder()}) {
                for (const auto& entry : fs::directory_iterator(folder)) {
                    EXPECT_NE(entry.path().filename().string().rfind(".qorvin-", 0), 0u)
                        << entry.path();
                }
            }
        }
    }
    if (!Nobody()) {
        GTEST_SKIP() << kOnlyThisUser;
    }
}

// The service's user links its configuration and its log to files that are not theirs, system
// files say: neither the service's own save nor an administrator's may write them.
TEST_F(SavedFilesTest, ALinkToAnotherUsersFileIsNeverSavedThrough) {
    const std::optional<User> service = Nobody();
    if (!service) {
        GTEST_SKIP() << kNotRoot;
    }
    const std::string system =
        "<?xml version=\"1.0\" ?>\n<settings>\n    <setting key=\"DSN\" value=\"System\" />\n"
        "</settings>\n";
    const struct {
        const char* what;
        User saver;
        unsigned targetMode;
    } cases[] = {
        {"root saves", ThisUser(), 0644},
        {"the service saves into a file that it may write", *service, 0666},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        FreshFolders(*service, true);
        const std::string target = data.Common() + "/system.conf";
        WriteFile(target, system);
        fs::permissions(target, fs::perms(testCase.targetMode));
        fs::create_symlink(target, FilePath("Trap"));
        Own(FilePath("Trap"), *service);
        const std::string before = FactsOf(target);
        const std::string systemLog = data.Common() + "/system.log";
        WriteFile(systemLog, "system records\n");
        fs::permissions(systemLog, fs::perms(testCase.targetMode));
        fs::create_symlink(systemLog, LogPath("Trap"));
        Own(LogPath("Trap"), *service);

        const ProgramRun run = Save(testCase.saver, 0, "Trap", "operator\nstolen\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("Failed to save configuration to " + FilePath("Trap")),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(ReadFile(target), system);
        EXPECT_EQ(FactsOf(target), before);
        EXPECT_TRUE(fs::is_symlink(FilePath("Trap")));
        EXPECT_EQ(ReadFile(systemLog), "system records\n");
    }
}

TEST_F(SavedFilesTest, AConfigurationTheUserMayNotWriteIsNotReplaced) {
    for (const User& user : Users()) {
        SCOPED_TRACE(user.name.empty() ? "this user" : user.name);
        FreshFolders(user, true);
        ASSERT_EQ(Save(user, 022, "Locked", "operator\nold\n").status, 0);
        fs::permissions(FilePath("Locked"), fs::perms(0444));
        const std::string before = ReadFile(FilePath("Locked"));

        const ProgramRun run = Save(user, 022, "Locked", "intruder\nnew\n");
        if (user.uid == 0) {
            // Root may write any file.
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(StoredCredentials("Locked"), "intruder|new");
            EXPECT_EQ(FactsOf(FilePath("Locked")), Facts(0440, user.uid, user.gid));
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("Failed to save configuration to " + FilePath("Locked")),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(ReadFile(FilePath("Locked")), before);
        EXPECT_EQ(FactsOf(FilePath("Locked")), Facts(0444, user.uid, user.gid));
    }
    if (!Nobody()) {
        GTEST_SKIP() << kOnlyThisUser;
    }
}

// Files that the loader accepts without being well-formed documents of settings: after a save
// each one is well-formed, as a second, independent parser finds, and holds its settings.
TEST_F(SavedFilesTest, ASaveAlwaysWritesAWellFormedDocument) {
    if (!fs::exists("/usr/bin/xmllint")) {
        GTEST_SKIP() << "skipped: xmllint (libxml2-utils) is not installed";
    }
    const std::string dsn = "<setting key=\"DSN\" value=\"PlantDb\"/>";
    const struct {
        const char* what;
        std::string text;
        std::string dataSource;
        std::string kept;  // what the save keeps of the file, when it can edit it in place
    } cases[] = {
        {"another root element", "<?xml version=\"1.0\"?>\n<config>" + dsn + "</config>\n",
         "ODBC name", ""},
        {"a second settings element", "<settings>" + dsn + "</settings>\n<settings/>\n", "PlantDb",
         ""},
        {"an element after the settings", "<settings>" + dsn + "</settings><x/>", "PlantDb", ""},
        {"an element before the settings", "<x/><settings>" + dsn + "</settings>", "PlantDb", ""},
        {"text after the settings", "<settings>" + dsn + "</settings>\ntrailing words\n", "PlantDb",
         ""},
        {"a comment that never ends", "<settings>" + dsn + "</settings><!-- open", "PlantDb", ""},
        {"bytes behind a zero byte",
         "<settings>" + dsn + "</settings>" + std::string(1, '\0') + "<tail/>", "PlantDb", ""},
        {"a well-formed document with a document type and comments",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE settings>\n<!-- line A -->\n<settings>" + dsn +
             "</settings>\n<!-- end -->\n",
         "PlantDb", "<!-- line A -->"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        fs::remove_all(data.DataFolder());
        fs::create_directories(data.DataFolder());
        WriteFile(FilePath("Odd"), testCase.text);
        const ProgramRun run = Save(ThisUser(), 022, "Odd", "operator\nsecret\n");
        ASSERT_EQ(run.status, 0) << run.err;
        const ProgramRun check = RunProgram("/usr/bin/xmllint", {"--noout", FilePath("Odd")}, {});
        EXPECT_EQ(check.status, 0) << check.err << ReadFile(FilePath("Odd"));
        // xmllint reads up to a zero byte only.
        EXPECT_EQ(ReadFile(FilePath("Odd")).find('\0'), std::string::npos);
        EXPECT_EQ(StoredCredentials("Odd"), "operator|secret");
        EXPECT_EQ(ConnectionConfiguration("Odd").DataSource(), testCase.dataSource);
        if (!testCase.kept.empty()) {
            EXPECT_NE(ReadFile(FilePath("Odd")).find(testCase.kept), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace qorvin::test
