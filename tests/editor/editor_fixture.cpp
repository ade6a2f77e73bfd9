/*
 * Reads back what an editor run left in its data folder as plain strings that a test can compare,
 * with a marker or an empty string where there is nothing to read.
 */
#include "editor/editor_fixture.h"

#include <filesystem>
#include <regex>

#include "config/connection_configuration.h"

namespace qorvin::test {

std::string EditorTest::StoredCredentials(const std::string& name) const {
    // Checked first so that a missing file differs from two empty credentials, which give "|".
    if (!std::filesystem::exists(FilePath(name))) {
        return "(none)";
    }
    const ConnectionConfiguration configuration(name);
    return configuration.UserName() + "|" + configuration.Password();
}

std::string EditorTest::CredentialsText(const std::string& name) const {
    const std::string text = ReadFile(FilePath(name));
    std::smatch match;
    // An empty value still matches and gives an empty string, not "(missing)".
    if (std::regex_search(text, match, std::regex("key=\"Credentials\" value=\"([0-9a-f]*)\""))) {
        return match[1];
    }
    return "(missing)";
}

std::string EditorTest::AllLogs() const {
    std::string logs;
    if (std::filesystem::exists(data.DataFolder())) {
        // The entries come in no specified order, so the result suits searching only.
        for (const auto& entry : std::filesystem::directory_iterator(data.DataFolder())) {
            if (entry.path().string().find(".log") != std::string::npos) {
                logs += ReadFile(entry.path().string());
            }
        }
    }
    return logs;
}

}  // namespace qorvin::test
