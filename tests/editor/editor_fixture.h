#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fixtures/child_process.h"
#include "fixtures/temporary_folder.h"

namespace qorvin::test {

// A private data folder for the editor's runs, and what they leave in it.
class EditorTest : public ::testing::Test {
  protected:
    PrivateDataFolder data;

    std::string FilePath(const std::string& name) const {
        return data.DataFolder() + "/Kestrova_" + name + "Configuration.xml";
    }
    // The credentials that the connection's configuration file holds, deciphered as a
    // connection deciphers them; "(none)" when there is no file.
    std::string StoredCredentials(const std::string& name) const;
    // The value of the "Credentials" setting as it stands in the file.
    std::string CredentialsText(const std::string& name) const;
    // Every log file of the data folder, one after the other.
    std::string AllLogs() const;
};

// The runner as it is built beside the library, and the command-line host.
inline const std::string kEditorProgram = QORVIN_EDITOR_PROGRAM;
inline const std::string kHostProgram = QORVIN_HOST_PROGRAM;

// The environment of a run with neither a display nor a dialog forced: the terminal decides.
inline const Environment kNoDisplay = {
    {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QORVIN_EDITOR_FORM", ""}};

}  // namespace qorvin::test
