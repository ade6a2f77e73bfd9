// qorvin2_updateConfiguration of the DLL as a Windows host calls it: the DLL loaded as a host
// loads it, the editor run by the system's rundll32.exe with the scripted form, whose two lines
// come from the caller's standard input (Wine hands the runner its caller's standard handles).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "config/connection_configuration.h"
#include "fixtures/host_library.h"
#include "fixtures/temporary_folder.h"
#include "platform/process.h"
#include "platform/system.h"

namespace qorvin::test {
namespace {

namespace fs = std::filesystem;

class WindowsEditorTest : public ::testing::Test {
  protected:
    PrivateDataFolder data;

    void SetUp() override { platform::SetEnvironmentValue("QORVIN_EDITOR_FORM", "stdin"); }
    void TearDown() override { platform::SetEnvironmentValue("QORVIN_EDITOR_FORM", ""); }

    // The update function with the input on the caller's standard input for the time of the
    // call; the result, and the name handed back in `handed` ("(none)" without one).
    static ResultCode UpdateWithInput(decltype(&qorvin2_updateConfiguration) update,
                                      const std::string& name, const std::string& input,
                                      std::string& handed) {
        HANDLE reading = nullptr;
        HANDLE writing = nullptr;
        EXPECT_TRUE(CreatePipe(&reading, &writing, nullptr, 0));
        DWORD written = 0;
        EXPECT_TRUE(::WriteFile(writing, input.data(), static_cast<DWORD>(input.size()), &written,
                                nullptr));
        CloseHandle(writing);
        const HANDLE previous = GetStdHandle(STD_INPUT_HANDLE);
        SetStdHandle(STD_INPUT_HANDLE, reading);
        StringHandle string = nullptr;
        const ResultCode result = update(name.c_str(), &string);
        SetStdHandle(STD_INPUT_HANDLE, previous);
        CloseHandle(reading);
        handed = string != nullptr ? TakeText(string) : "(none)";
        return result;
    }
    static ResultCode UpdateWithInput(const std::string& name, const std::string& input,
                                      std::string& handed) {
        return UpdateWithInput(Host().updateConfiguration, name, input, handed);
    }

    // The names of the data folder's files.
    std::vector<std::string> DataFiles() const {
        std::vector<std::string> files;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(fs::u8path(data.DataFolder()), ignored)) {
            files.push_back(entry.path().filename().u8string());
        }
        return files;
    }

    static std::string StoredCredentials(const std::string& name) {
        const ConnectionConfiguration configuration(name);
        return configuration.UserName() + "|" + configuration.Password();
    }
};

// The name reaches the editor whole: blanks, characters of the ANSI code page and one that it
// lacks (which rundll32's ANSI text turns into "O").
TEST_F(WindowsEditorTest, TheRunnerStoresTheScriptedCredentialsUnderTheWholeName) {
    const struct {
        const char* what;
        std::string name;
        std::string input;
        std::string stored;
    } cases[] = {
        {"a plain name", "Plant1", "operator\r\nscript secret\r\n", "operator|script secret"},
        {"blanks and letters beyond ASCII", "Kl\xc3\xa4r anlage \xce\xa9 2", "\xc3\xbc\nsecret\n",
         "\xc3\xbc|secret"},
        {"two empty lines", "Empty", "\n\n", "|"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        std::string handed;
        EXPECT_EQ(UpdateWithInput(testCase.name, testCase.input, handed), 0);
        EXPECT_EQ(handed, testCase.name);
        EXPECT_EQ(StoredCredentials(testCase.name), testCase.stored);
    }
    // The files of exactly these names: none arrived changed.
    std::vector<std::string> configurations;
    for (const std::string& file : DataFiles()) {
        if (file.find("Configuration.xml") != std::string::npos) {
            configurations.push_back(file);
        }
    }
    std::sort(configurations.begin(), configurations.end());
    EXPECT_EQ(configurations,
              (std::vector<std::string>{"Kestrova_EmptyConfiguration.xml",
                                        "Kestrova_Kl\xc3\xa4r anlage \xce\xa9 2Configuration.xml",
                                        "Kestrova_Plant1Configuration.xml"}));
}

// The runner takes the library's path up to the first blank unless it is quoted; the short path
// mostly has none, and the quotes serve where it still has.
TEST_F(WindowsEditorTest, ALibraryInAFolderWithBlanksReachesTheRunner) {
    const fs::path folder = fs::u8path(data.Common()) / "Plug ins" / "Kestrova Qorvin";
    fs::create_directories(folder);
    fs::copy_file(fs::u8path(QORVIN_LIBRARY_PATH), folder / "kestrova qorvin.dll");
    const platform::SharedModule copy((folder / "kestrova qorvin.dll").u8string());
    ASSERT_TRUE(copy.IsOpen()) << copy.Error();
    const auto update = reinterpret_cast<decltype(&qorvin2_updateConfiguration)>(
        copy.Find("qorvin2_updateConfiguration"));
    ASSERT_NE(update, nullptr);
    std::string handed;
    EXPECT_EQ(UpdateWithInput(update, "Plant 7", "operator\nsecret\n", handed), 0);
    EXPECT_EQ(handed, "Plant 7");
    EXPECT_EQ(StoredCredentials("Plant 7"), "operator|secret");
}

TEST_F(WindowsEditorTest, ARefusedNameOrATooLongCommandLineGivesTwoAndStartsNothing) {
    const std::string refused[] = {
        "a/b",
        "a\\b",
        "C:",
        "x*",
        "what?",
        "say\"",
        "<",
        ">",
        "a|b",
        "tab\tname",
        "line\nend",
        std::string(1024, 'n'),
        // Long enough with the library's path and the rest of the runner's command line.
        std::string(1023 - std::string("rundll32.exe ,UpdateKestrovaConfiguration ").size(), 'n'),
    };
    for (const std::string& name : refused) {
        SCOPED_TRACE(name.substr(0, 20));
        std::string handed;
        EXPECT_EQ(UpdateWithInput(name, "intruder\nsecret\n", handed), 2);
        EXPECT_EQ(handed, "(none)");
    }
    EXPECT_TRUE(DataFiles().empty());
}

}  // namespace
}  // namespace qorvin::test
