#pragma once

#include <string>

// The credentials dialog and the message boxes of the configuration editor, in the system's own
// windows. Windows only: the dialog is a template of this library's resources.
namespace qorvin::platform {

struct DialogCredentials {
    std::string userName;  // UTF-8
    std::string password;
};

enum class DialogEnd { kOk, kCancelled, kFailed };

// Shows the dialog modally, with no owner window, its two fields holding `shown` and taking at
// most 64 characters each; on OK, `entered` receives the two texts as they stand in the fields.
// kFailed when the dialog could not be made (no template, no desktop).
DialogEnd RunCredentialsDialog(const DialogCredentials& shown, DialogCredentials& entered);

// Whether the process's window station is one a user sees: not that of a service, nor of a
// remote shell, where a dialog would wait unseen for ever.
bool HasVisibleDesktop();

enum class MessageIcon { kError, kInformation };

// A message box with an OK button and the icon, above all other windows, waited for.
void ShowMessageBox(MessageIcon icon, const std::string& title, const std::string& text);

}  // namespace qorvin::platform
