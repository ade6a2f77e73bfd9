#pragma once

#include "config/editor_form.h"

namespace qorvin {

// The credentials dialog and the message boxes of the system's own windows (Windows), as the
// dialog module gives them on Linux. What a message box says is also written to the standard
// error, for a script that started the editor.
class SystemDialogForm : public EditorForm {
  public:
    std::optional<EnteredCredentials> AskCredentials(const EnteredCredentials& shown) override;
    void ShowInformation(const std::string& text) override;
    void ShowError(const std::string& text) override;
};

}  // namespace qorvin
