// The logon shortcut on Windows: where it goes (the registry's Startup shell folder,
// else APPDATA) and the PowerShell run that writes it, as PowerShell would receive it.
#include <gtest/gtest.h>

#include "platform/errors.hpp"
#include "platform/startup.hpp"
#include "platform/windows.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/windows/probe.hpp"

namespace korvalt {
namespace {

// Points the per-user Startup folder at a chosen value for one test at a time, then checks the
// path the platform code derives and the process it launches. The override changes the real
// registry of the current user, so each test holds a scoped object that puts the former value back
// when it ends. The last test runs a probe in place of PowerShell and reads back the arguments and
// environment it received.
constexpr const wchar_t* SHELL_FOLDERS =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Sets (or with no value, deletes) the user's "Startup" value for the scope.
class ScopedStartupValue {
  public:
    explicit ScopedStartupValue(const wchar_t* value) {
        // The old value must be read before set() overwrites it; the destructor has no other copy
        // to restore from.
        had_ = read(old_, old_type_);
        set(value, REG_EXPAND_SZ);
    }
    // A value that was absent before is deleted again rather than left behind as an empty string,
    // and one that existed gets its own type back.
    ~ScopedStartupValue() { set(had_ ? old_.c_str() : nullptr, old_type_); }

  private:
    static bool read(std::wstring& value, DWORD& type) {
        wchar_t buffer[2048];
        DWORD bytes = sizeof(buffer);
        // RRF_NOEXPAND returns the text with its %NAME% parts intact, so restoring does not
        // replace them with today's expansion.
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
        if (value == nullptr) {
            // The result is ignored because a value that is already missing is the state wanted.
            RegDeleteValueW(key, L"Startup");
        } else {
            // The size is in bytes and includes the terminating null: four characters give (4 + 1)
            // * 2 = 10.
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

TEST(StartupShortcut, RegistryValueIsExpanded) {
    test::ScopedEnv root("KORVALT_TEST_ROOT", "C:\\Profils\\Zoé Dupont");
    // Stored unexpanded; the variable set just above is substituted only when the path is looked
    // up.
    ScopedStartupValue value(L"%KORVALT_TEST_ROOT%\\Démarrage");
    EXPECT_EQ(platform::startup_shortcut(),
              std::filesystem::path(L"C:\\Profils\\Zoé Dupont\\Démarrage\\Korvalt Sync.lnk"));
}

TEST(StartupShortcut, WithoutTheValueAppDataIsUsed) {
    ScopedStartupValue value(nullptr);
    test::ScopedEnv appdata("APPDATA", "C:\\Données\\Roaming");
    EXPECT_EQ(platform::startup_shortcut(),
              std::filesystem::path(L"C:\\Données\\Roaming\\Microsoft\\Windows\\Start "
                                    L"Menu\\Programs\\Startup\\Korvalt Sync.lnk"));
    // With neither the registry value nor APPDATA there is no folder to fall back on, which must
    // be an error rather than a relative path.
    test::ScopedEnv no_appdata("APPDATA", nullptr);
    EXPECT_THROW(platform::startup_shortcut(), OsError);
}

TEST(StartupShortcut, PowerShellReceivesTheScriptAndBothPaths) {
    test::TempDir dir;
    const auto system_root = dir / "Windows";
    const auto powershell =
        system_root / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    std::filesystem::create_directories(powershell.parent_path());
    // The probe sits where PowerShell is found under the substituted SystemRoot, so it is started
    // instead of the real one.
    std::filesystem::copy_file(test::probe_exe(), powershell);
    test::ScopedEnv root("SystemRoot", system_root.string().c_str());
    // This folder is deliberately not created here; the last check relies on that.
    const auto startup = dir / std::filesystem::path(u8"Démarrage «x»");
    ScopedStartupValue value(startup.wstring().c_str());
    // Blanks and double quotes would break a path pasted into the script text.
    const std::filesystem::path exe = L"C:\\Program Files\\Korvalt \"Sync\"\\Korvalt Sync.exe";

    // A PowerShell that ends well without writing the link (Wine's own does that) has
    // failed: the box must not show a shortcut that is not there.
    try {
        platform::create_startup_shortcut(exe);
        ADD_FAILURE() << "no error without a shortcut";
    } catch (const ProcessError& error) {
        EXPECT_STREQ(error.what(), "Windows PowerShell n’a pas écrit le raccourci.");
    }

    test::ScopedEnv writes("PROBE_WRITE_LINK", "1");
    platform::create_startup_shortcut(exe);
    const auto report = test::probe_report(powershell);
    ASSERT_FALSE(report.is_null());
    const auto args = report["args"];
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], "-NoLogo");
    EXPECT_EQ(args[1], "-NoProfile");
    EXPECT_EQ(args[2], "-NonInteractive");
    EXPECT_EQ(args[3], "-Command");
    // The script names only environment variables, so neither path needs quoting or escaping
    // inside it.
    EXPECT_EQ(args[4],
              "$ErrorActionPreference='Stop'; "
              "$link=(New-Object -ComObject WScript.Shell).CreateShortcut($env:KORVALT_LINK); "
              "$link.TargetPath=$env:KORVALT_EXE; $link.Arguments='--background'; $link.Save()");
    EXPECT_EQ(report["env"]["KORVALT_LINK"],
              platform::narrow((startup / L"Korvalt Sync.lnk").wstring()));
    EXPECT_EQ(report["env"]["KORVALT_EXE"], platform::narrow(exe.wstring()));
    EXPECT_TRUE(std::filesystem::is_directory(startup)) << "the folder is made first";
}

}  // namespace
}  // namespace korvalt
