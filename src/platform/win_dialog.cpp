#include <windows.h>

#include <vector>

#include "platform/dialog.h"
#include "platform/win_dialog_resource.h"
#include "platform/win_text.h"

namespace qorvin::platform {

namespace {

constexpr WPARAM kFieldCharacters = 64;

// What the dialog's procedure works on, from WM_INITDIALOG to the end of the dialog.
struct DialogState {
    std::wstring shownUserName;
    std::wstring shownPassword;
    std::wstring userName;
    std::wstring password;
};

std::wstring FieldText(HWND dialog, int field) {
    const int length = GetWindowTextLengthW(GetDlgItem(dialog, field));
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
    const UINT copied = GetDlgItemTextW(dialog, field, buffer.data(), length + 1);
    return std::wstring(buffer.data(), copied);
}

void FillField(HWND dialog, int field, const std::wstring& text) {
    SetDlgItemTextW(dialog, field, text.c_str());
    SendDlgItemMessageW(dialog, field, EM_LIMITTEXT, kFieldCharacters, 0);
}

// In the middle of the screen's work area, as no owner window places it.
void Center(HWND dialog) {
    RECT window{};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetWindowRect(dialog, &window) ||
        !GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        return;
    }
    const RECT& area = monitor.rcWork;
    const LONG x = area.left + ((area.right - area.left) - (window.right - window.left)) / 2;
    const LONG y = area.top + ((area.bottom - area.top) - (window.bottom - window.top)) / 2;
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// OK, Enter, Cancel, Escape and the close box behave as in any modal dialog; OK takes the two
// texts first. No exception may leave the procedure into the system's code.
INT_PTR CALLBACK CredentialsProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        if (message == WM_INITDIALOG) {
            auto* state = reinterpret_cast<DialogState*>(lParam);
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            FillField(dialog, QORVIN_USER_NAME_FIELD, state->shownUserName);
            FillField(dialog, QORVIN_PASSWORD_FIELD, state->shownPassword);
            Center(dialog);
            return TRUE;  // the focus goes to the first field of the tab order, the user name
        }
        if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
            auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
            state->userName = FieldText(dialog, QORVIN_USER_NAME_FIELD);
            state->password = FieldText(dialog, QORVIN_PASSWORD_FIELD);
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
    } catch (...) {
        EndDialog(dialog, -1);
        return TRUE;
    }
    return FALSE;
}

// The module that holds this code: the DLL, whose resources hold the template.
HINSTANCE OwnModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&CredentialsProcedure), &module);
    return module;
}

}  // namespace

DialogEnd RunCredentialsDialog(const DialogCredentials& shown, DialogCredentials& entered) {
    DialogState state{WideText(shown.userName), WideText(shown.password), {}, {}};
    const HINSTANCE module = OwnModule();
    if (module == nullptr) {
        return DialogEnd::kFailed;
    }
    const INT_PTR end =
        DialogBoxParamW(module, MAKEINTRESOURCEW(QORVIN_CREDENTIALS_DIALOG), nullptr,
                        &CredentialsProcedure, reinterpret_cast<LPARAM>(&state));
    if (end == IDOK) {
        entered = {NarrowText(state.userName), NarrowText(state.password)};
        return DialogEnd::kOk;
    }
    return end == IDCANCEL ? DialogEnd::kCancelled : DialogEnd::kFailed;
}

bool HasVisibleDesktop() {
    USEROBJECTFLAGS flags{};
    const HWINSTA station = GetProcessWindowStation();
    if (station == nullptr ||
        !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) {
        return true;  // nothing tells otherwise: the dialog says itself when it cannot be shown
    }
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void ShowMessageBox(MessageIcon icon, const std::string& title, const std::string& text) {
    const UINT style = MB_OK | MB_SETFOREGROUND | MB_TOPMOST |
                       (icon == MessageIcon::kError ? MB_ICONERROR : MB_ICONINFORMATION);
    MessageBoxW(nullptr, WideText(text).c_str(), WideText(title).c_str(), style);
}

}  // namespace qorvin::platform
