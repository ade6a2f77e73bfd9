// The editor's runner started by hand with --credentials-from-stdin, as a provisioning script
// runs it: the user name and the password as two lines through a pipe, nothing asked.
#include <filesystem>

#include "editor/editor_fixture.h"

namespace qorvin::test {
namespace {

ProgramRun RunScripted(const std::string& name, const std::string& input) {
    return RunProgram(kEditorProgram, {"--credentials-from-stdin", name}, kNoDisplay, input);
}

TEST_F(EditorTest, TheScriptedFormStoresTheTwoLinesOfItsInput) {
    const std::string sixtyFour(64, 'u');
    // 64 characters of two bytes each make 128 bytes, so this case passes only if the limit counts
    // characters, not bytes.
    std::string umlauts;
    for (int at = 0; at < 64; ++at) {
        umlauts += "\xc3\xa4";
    }
    const struct {
        const char* what;
        std::string input;
        std::string stored;
    } cases[] = {
        {"two lines", "operator\nscript secret\n", "operator|script secret"},
        {"line ends of two bytes, no end after the password", "operator\r\npw\r", "operator|pw"},
        {"two empty lines", "\n\n", "|"},
        {"64 characters each, also of two bytes", sixtyFour + "\n" + umlauts + "\n",
         sixtyFour + "|" + umlauts},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Each case starts without a file or log from the one before, so the searches below see
        // only this run's output.
        std::filesystem::remove_all(data.DataFolder());
        const ProgramRun run = RunScripted("Scripted", testCase.input);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "Please open the file " + FilePath("Scripted") +
                               " as a text file to edit the rest of the settings for this "
                               "Qorvin. Refer to the user guide to learn how to further set up "
                               "your connection.\n");
        EXPECT_EQ(StoredCredentials("Scripted"), testCase.stored);
        // Takes what follows the first "|", so "operator|pw" gives "pw"; this holds because no
        // user name in the table contains that character.
        const std::string password = testCase.stored.substr(testCase.stored.find('|') + 1);
        // Searching for an empty string succeeds at position 0, so the case of two empty lines
        // would fail both checks.
        if (!password.empty()) {
            EXPECT_EQ(AllLogs().find(password), std::string::npos);
            EXPECT_EQ(ReadFile(FilePath("Scripted")).find(password), std::string::npos);
        }
    }
}

TEST_F(EditorTest, TheScriptedFormRefusesIncompleteOrLongInputAndKeepsWhatWasStored) {
    ASSERT_EQ(RunScripted("Kept", "operator\nold secret\n").status, 0);
    // The whole file is kept as the baseline, and every refused run below must leave it byte for
    // byte the same.
    const std::string before = ReadFile(FilePath("Kept"));
    const struct {
        const char* what;
        // The inputs with a zero byte pass their length explicitly (13 and 19 bytes); built from
        // the literal alone, the string would end at the zero, as in "oper".
        std::string input;
        std::string message;
    } cases[] = {
        {"nothing", "", "no user name line"},
        {"no password line", "intruder\n", "no password line"},
        {"a user name of 65 characters", std::string(65, 'u') + "\npw\n", "at most 64"},
        {"a password of 65 characters", "intruder\n" + std::string(65, 'p') + "\n", "at most 64"},
        {"a zero byte in the user name", std::string("oper\0ator\npw\n", 13),
         "cannot hold a zero byte"},
        {"a zero byte in the password", std::string("operator\npass\0word\n", 19),
         "cannot hold a zero byte"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // All cases reuse the same connection without clearing the folder, since the point is that
        // a refusal leaves an existing file alone.
        const ProgramRun run = RunScripted("Kept", testCase.input);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(testCase.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Nothing was saved."), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(ReadFile(FilePath("Kept")), before);
    }
    // Equal bytes in the file do not show that it can still be deciphered, so the stored
    // credentials are read once more after all the refusals.
    EXPECT_EQ(StoredCredentials("Kept"), "operator|old secret");
}

TEST_F(EditorTest, WithNeitherDisplayNorTerminalNothingIsAskedAndNothingSaved) {
    // Without --credentials-from-stdin the runner has to ask for the credentials, and kNoDisplay
    // leaves it only a terminal to do so.
    const ProgramRun run = RunProgram(kEditorProgram, {"Nowhere"}, kNoDisplay);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot be asked for: there is no display"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("no terminal"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(FilePath("Nowhere")));
    // The refusal is expected in the log whose name carries no connection name, while the message
    // itself names "Nowhere".
    EXPECT_NE(ReadFile(data.DataFolder() + "/KestrovaQorvinLog.log")
                  .find("UpdateKestrovaConfiguration: The credentials of the connection "
                        "\"Nowhere\" cannot be asked for"),
              std::string::npos);
}

TEST_F(EditorTest, TheRunnerRefusesWrongWords) {
    // No words, too many words and an unknown option. The first element spells out its type
    // because the bare braces after it give the compiler nothing to deduce the list's element type
    // from.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{}, {"a", "b", "c"}, {"--unknown", "Plant"}}) {
        const ProgramRun run = RunProgram(kEditorProgram, words, kNoDisplay);
        // Wrong usage exits with 2, which a script can tell from the 1 of a run that was
        // understood but saved nothing.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: kestrovaqorvin-editor"), std::string::npos) << run.err;
    }
    // Unlike the refusal in the test above, which leaves a log, wrong words must not even create
    // the data folder.
    EXPECT_FALSE(std::filesystem::exists(data.DataFolder()));
}

}  // namespace
}  // namespace qorvin::test
