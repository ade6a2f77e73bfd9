#pragma once

#include <memory>
#include <string>

#include "config/editor_form.h"

namespace qorvin {

// Texts of this many characters at most fit into a field (UTF-8; a byte that begins no
// character counts as one).
bool FitsIntoField(const std::string& text);

// Whether a user name or password holds a zero byte, which no form accepts.
bool HoldsZeroByte(const std::string& text);

// The form that suits the process, in this order: the script's standard input when the
// environment variable QORVIN_EDITOR_FORM is "stdin"; the dialog of the module in
// `moduleFolder` when there is a display (DISPLAY or WAYLAND_DISPLAY) and the module loads;
// the controlling terminal. Nothing when there is none, with the reason in `whyNone`. On Windows:
// the script's standard input as above, otherwise always the system's own dialog.
std::unique_ptr<EditorForm> ChooseEditorForm(const std::string& moduleFolder, std::string& whyNone);

// The standard input of a provisioning script: the user name and the password as two lines,
// no prompt. Refused() tells whether the input could not be taken (said on standard error).
class ScriptedForm : public EditorForm {
  public:
    std::optional<EnteredCredentials> AskCredentials(const EnteredCredentials& shown) override;
    void ShowInformation(const std::string& text) override;
    void ShowError(const std::string& text) override;
    bool Refused() const { return refused_; }

  private:
    bool refused_ = false;
};

}  // namespace qorvin
