// The user's "Startup" shell folder value, set for a test's scope.
#pragma once

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "platform/windows.hpp"

namespace korvalt {

// Opened under HKEY_CURRENT_USER by both `read` and `set`, so the value saved is the one later
// replaced and put back.
inline constexpr const wchar_t* SHELL_FOLDERS =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Sets (or with no value, deletes) the user's "Startup" value for the scope.
class ScopedStartupValue {
  public:
    explicit ScopedStartupValue(const wchar_t* value) {
        // Must come before `set`: once the value is overwritten, `old_` and `old_type_` are the
        // sole record of what to restore.
        had_ = read(old_, old_type_);
        set(value, REG_EXPAND_SZ);
    }
    // A value that was absent is deleted again, not left empty; one that was there gets its own
    // type back.
    ~ScopedStartupValue() { set(had_ ? old_.c_str() : nullptr, old_type_); }

  private:
    static bool read(std::wstring& value, DWORD& type) {
        wchar_t buffer[2048];
        DWORD bytes = sizeof(buffer);
        // RRF_NOEXPAND returns environment references as stored, so restoring does not freeze them
        // into one expanded path.
        if (RegGetValueW(HKEY_CURRENT_USER, SHELL_FOLDERS, L"Startup",
                         RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, buffer,
                         &bytes) != ERROR_SUCCESS) {
            return false;
        }
        value = buffer;
        return true;
    }
    static void set(const wchar_t* value, DWORD type) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, SHELL_FOLDERS, 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The result is ignored, so deleting a value that is already absent passes quietly.
        if (value == nullptr) {
            RegDeleteValueW(key, L"Startup");
        } else {
            // The registry counts bytes, terminator included: a 4-character path gives (4 + 1) * 2
            // = 10.
            const auto bytes = static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t));
            EXPECT_EQ(RegSetValueExW(key, L"Startup", 0, type, reinterpret_cast<const BYTE*>(value),
                                     bytes),
                      ERROR_SUCCESS);
        }
        RegCloseKey(key);
    }
    bool had_ = false;
    std::wstring old_;
    DWORD old_type_ = REG_EXPAND_SZ;
};

}  // namespace korvalt
