#pragma once

#include <windows.h>

// A kernel handle of the Win32 calls, closed when the object goes. Only the win_*.cpp files of
// this folder include it.
namespace qorvin::platform {

class OwnedHandle {
  public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() { Close(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    // Both "no handle" values of the API: null, and INVALID_HANDLE_VALUE of CreateFileW.
    bool IsValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }
    // Where a call that hands out a handle writes it; an earlier one is closed first.
    HANDLE* Receive() {
        Close();
        return &handle_;
    }
    HANDLE Release() {
        const HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    // True when a handle was held and closed without error.
    bool Close() {
        if (!IsValid()) {
            handle_ = nullptr;
            return false;
        }
        return ::CloseHandle(Release()) != 0;
    }

  private:
    HANDLE handle_ = nullptr;
};

}  // namespace qorvin::platform
