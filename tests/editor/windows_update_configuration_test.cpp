// qorvin2_updateConfiguration of the DLL as a Windows host calls it: the DLL loaded with
// LoadLibraryW, the editor run by the system's rundll32.exe with the scripted form, whose two
// lines come from the caller's standard input (Wine hands the runner its caller's standard
// handles).
#include <gtest/gtest.h>
#include <windows.h>

#include <boost/locale/encoding_utf.hpp>
#include <filesystem>
#include <string>

#include "config/connection_configuration.h"
#include "qorvin2.h"
#include "support/data_folder.h"

namespace qorvin::test {
namespace {

namespace fs = std::filesystem;

std::wstring Wide(const std::string& text) {
    return boost::locale::conv::utf_to_utf<wchar_t>(text);
}

void SetVariable(const wchar_t* name, const std::wstring& value) {
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
    _wputenv_s(name, value.c_str());
}

struct Library {
    decltype(&qorvin2_updateConfiguration) update;
    decltype(&qorvin2_stringCopy) copy;
    decltype(&qorvin2_stringFree) release;
};

template <typename Function>
Function Resolve(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The DLL at the path, loaded and kept loaded, as a host keeps it; null functions when it does
// not load.
Library Load(const fs::path& path) {
    const HMODULE module = LoadLibraryW(path.wstring().c_str());
    if (module == nullptr) {
        return Library{};
    }
    return Library{
        Resolve<decltype(&qorvin2_updateConfiguration)>(module, "qorvin2_updateConfiguration"),
        Resolve<decltype(&qorvin2_stringCopy)>(module, "qorvin2_stringCopy"),
        Resolve<decltype(&qorvin2_stringFree)>(module, "qorvin2_stringFree")};
}

const Library& Dll() {
    static const Library library = Load(Wide(QORVIN_LIBRARY_PATH));
    return library;
}

std::string TakeText(StringHandle string) {
    uint32_t length = 0;
    Dll().copy(string, nullptr, &length);
    std::string text(length, '\0');
    Dll().copy(string, text.data(), &length);
    Dll().release(string);
    return text;
}

class WindowsEditorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(Dll().update, nullptr) << "the DLL does not load";
        common_ = fs::temp_directory_path() /
                  ("qorvin-editor-" + std::to_string(GetCurrentProcessId()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(common_);
        fs::create_directories(common_);
        SetVariable(L"QORVIN_COMMON_APPDATA", common_.wstring());
        SetVariable(L"QORVIN_EDITOR_FORM", L"stdin");
    }
    void TearDown() override {
        SetVariable(L"QORVIN_EDITOR_FORM", L"");
        SetVariable(L"QORVIN_COMMON_APPDATA", L"");
        std::error_code ignored;
        fs::remove_all(common_, ignored);
    }

    // qorvin2_updateConfiguration with the input on the caller's standard input for the time of
    // the call; the result, and the name handed back in `handed`.
    ResultCode UpdateWithInput(const std::string& name, const std::string& input,
                               std::string& handed, const Library& library = Dll()) {
        HANDLE reading = nullptr;
        HANDLE writing = nullptr;
        EXPECT_TRUE(CreatePipe(&reading, &writing, nullptr, 0));
        DWORD written = 0;
        EXPECT_TRUE(
            WriteFile(writing, input.data(), static_cast<DWORD>(input.size()), &written, nullptr));
        CloseHandle(writing);
        const HANDLE previous = GetStdHandle(STD_INPUT_HANDLE);
        SetStdHandle(STD_INPUT_HANDLE, reading);
        StringHandle string = nullptr;
        const ResultCode result = library.update(name.c_str(), &string);
        SetStdHandle(STD_INPUT_HANDLE, previous);
        CloseHandle(reading);
        handed = string != nullptr ? TakeText(string) : "(none)";
        return result;
    }

    // The files of the data folder.
    std::vector<std::wstring> DataFiles() const {
        std::vector<std::wstring> files;
        const fs::path folder = Wide(GetDataFolder());
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder, ignored)) {
            files.push_back(entry.path().filename().wstring());
        }
        return files;
    }

    static std::string StoredCredentials(const std::string& name) {
        const ConnectionConfiguration configuration(name);
        return configuration.UserName() + "|" + configuration.Password();
    }

    fs::path common_;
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
    // One configuration file per name, and no other beside them: no name arrived changed.
    std::size_t configurations = 0;
    for (const std::wstring& file : DataFiles()) {
        configurations += file.find(L"Configuration.xml") != std::wstring::npos ? 1 : 0;
    }
    EXPECT_EQ(configurations, std::size(cases));
}

// The runner takes the library's path up to the first blank unless it is quoted; the short path
// mostly has none, and the quotes serve where it still has.
TEST_F(WindowsEditorTest, ALibraryInAFolderWithBlanksReachesTheRunner) {
    const fs::path folder = common_ / "Plug ins" / "Kestrova Qorvin";
    fs::create_directories(folder);
    fs::copy_file(Wide(QORVIN_LIBRARY_PATH), folder / "kestrova qorvin.dll");
    const Library copy = Load(folder / "kestrova qorvin.dll");
    ASSERT_NE(copy.update, nullptr);
    std::string handed;
    EXPECT_EQ(UpdateWithInput("Plant 7", "operator\nsecret\n", handed, copy), 0);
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
