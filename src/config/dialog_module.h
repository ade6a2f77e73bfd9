#pragma once

#include <stddef.h>

// The small C interface between the editor and the dialog module, a shared module of its own
// that only the editor process opens, so that the plug-in itself links no window toolkit. The
// module exports one function, "qorvin_dialog_module", which gives this table.
extern "C" {

struct QorvinDialogModule {
    // Starts the toolkit; 0 when there is no display to show windows on.
    int (*open)(void);
    // Shows the credentials dialog with these texts in its fields. 1 for OK, with the entered
    // texts written, terminated, to the two buffers of bufferSize bytes each; 0 otherwise.
    int (*askCredentials)(const char* shownUserName, const char* shownPassword, char* userNameOut,
                          char* passwordOut, size_t bufferSize);
    // Shows a message box with an OK button: with the error icon, or the information icon.
    void (*showMessage)(int isError, const char* text);
};

typedef const QorvinDialogModule* (*QorvinDialogModuleEntry)(void);
}

namespace qorvin {

// The module's file, in the editor's folder beside the plug-in.
inline constexpr const char* kDialogModuleFile = "libkestrovaqorvin-gtk.so";
inline constexpr const char* kDialogModuleEntry = "qorvin_dialog_module";
// 64 characters of at most 4 bytes each, and the terminating zero.
inline constexpr size_t kDialogFieldBuffer = 257;

}  // namespace qorvin
