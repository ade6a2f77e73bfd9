#pragma once

#include <optional>
#include <string>

namespace qorvin {

struct EnteredCredentials {
    std::string userName;
    std::string password;
};

// One way of asking the user: the dialog, the terminal or a script's standard input.
class EditorForm {
  public:
    virtual ~EditorForm() = default;
    // Shows the two fields with these texts; the texts entered, or nothing when the user
    // cancelled.
    virtual std::optional<EnteredCredentials> AskCredentials(const EnteredCredentials& shown) = 0;
    virtual void ShowInformation(const std::string& text) = 0;
    virtual void ShowError(const std::string& text) = 0;
};

}  // namespace qorvin
