#pragma once

#include <string>

#include "config/editor_form.h"

namespace qorvin {

class ConnectionConfiguration;

enum class EditorOutcome { kSaved, kCancelled, kFailed };

// Asks for the credentials with the configuration's own ones shown (both fields empty when it
// has no user name); on OK stores what was entered, exactly as typed, saves the file and tells
// the user where it is. Raises Exception when the save fails.
EditorOutcome RunConfigurationEditor(ConnectionConfiguration& configuration, EditorForm& form);

// The whole editor for one connection name: loads its configuration (creating the default file
// when there is none) and runs the editor on it; a failure of either is shown as an error.
EditorOutcome EditConfiguration(const std::string& connectionName, EditorForm& form);

}  // namespace qorvin
