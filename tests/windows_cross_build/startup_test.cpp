// The logon shortcut on Windows: where it goes (the user's Startup known folder), the
// shell link itself, read back through the shell, and the player's own switch in
// Windows' Startup settings.
#include <gtest/gtest.h>

#include <vector>

#include "platform/windows.hpp"
// After windows.h: the shell's link object.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/errors.hpp"
#include "platform/startup.hpp"
#include "platform/windows.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/windows_cross_build/probe.hpp"
#include "tests/windows_cross_build/startup_value.hpp"

namespace korvalt {
namespace {

// The known folder follows the user's folder where it was moved (the shell keeps that
// in the user's shell folder values, environment references expanded).
TEST(StartupShortcut, TheKnownFolderFollowsTheUsersStartupFolder) {
    test::ScopedEnv root("KORVALT_TEST_ROOT", "C:\\Profils\\Zoé Dupont");
    ScopedStartupValue value(L"%KORVALT_TEST_ROOT%\\Démarrage");
    EXPECT_EQ(platform::startup_shortcut(),
              std::filesystem::path(L"C:\\Profils\\Zoé Dupont\\Démarrage\\Korvalt Sync.lnk"));
}

// Left where it is, the folder is the profile's own; APPDATA, a variable any program may
// change, does not move it.
TEST(StartupShortcut, LeftWhereItIsTheFolderIsTheProfilesOwn) {
    ScopedStartupValue value(nullptr);
    test::ScopedEnv appdata("APPDATA", "C:\\Ailleurs");
    std::wstring found = platform::startup_shortcut().wstring();
    CharLowerW(found.data());
    EXPECT_TRUE(found.ends_with(
        L"\\appdata\\roaming\\microsoft\\windows\\start menu\\programs\\startup\\korvalt sync.lnk"))
        << platform::narrow(found);
    EXPECT_FALSE(found.starts_with(L"c:\\ailleurs")) << platform::narrow(found);
}

// What a shell link holds, read back through the shell's own link object.
struct LinkRead {
    std::wstring target;
    std::wstring arguments;
    std::wstring description;
};
LinkRead read_link(const std::filesystem::path& link) {
    LinkRead read;
    IShellLinkW* shell_link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell_link)))) {
        ADD_FAILURE() << "no shell link object";
        return read;
    }
    IPersistFile* file = nullptr;
    shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    EXPECT_HRESULT_SUCCEEDED(file->Load(link.c_str(), STGM_READ));
    wchar_t text[MAX_PATH * 2] = {};
    if (SUCCEEDED(shell_link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH)))
        read.target = text;
    text[0] = L'\0';
    if (SUCCEEDED(shell_link->GetArguments(text, MAX_PATH * 2))) read.arguments = text;
    text[0] = L'\0';
    if (SUCCEEDED(shell_link->GetDescription(text, MAX_PATH * 2))) read.description = text;
    file->Release();
    shell_link->Release();
    return read;
}

// The link is written in this process (no script host), with the target and the
// argument, into a Startup folder that does not exist yet; a link there already keeps
// its other properties; and the removal takes it away.
TEST(StartupShortcut, TheShellLinkIsWrittenInProcessAndReadsBack) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    test::TempDir dir;
    // No script host anywhere: a run of PowerShell would fail outright.
    test::ScopedEnv root("SystemRoot", (dir / "nowhere").string().c_str());
    const auto startup = dir / std::filesystem::path(u8"Démarrage «x» Ørsted");
    ScopedStartupValue value(startup.wstring().c_str());
    const std::filesystem::path exe =
        dir / std::filesystem::path(u8"Korvalt Sync é\\KorvaltSync.exe");
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file(test::probe_exe(), exe);

    platform::create_startup_shortcut(exe);
    const auto link = startup / L"Korvalt Sync.lnk";
    ASSERT_TRUE(std::filesystem::is_regular_file(link)) << "no shortcut";
    LinkRead read = read_link(link);
    EXPECT_EQ(std::filesystem::path(read.target), exe);
    EXPECT_EQ(read.arguments, L"--background");

    // Rewritten over an existing link that has a description of its own: kept.
    {
        IShellLinkW* shell_link = nullptr;
        ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_IShellLinkW,
                                                  reinterpret_cast<void**>(&shell_link)));
        IPersistFile* file = nullptr;
        shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
        shell_link->SetPath(L"C:\\windows\\notepad.exe");
        shell_link->SetDescription(L"Mon raccourci");
        ASSERT_HRESULT_SUCCEEDED(file->Save(link.c_str(), TRUE));
        file->Release();
        shell_link->Release();
    }
    platform::create_startup_shortcut(exe);
    read = read_link(link);
    EXPECT_EQ(std::filesystem::path(read.target), exe);
    EXPECT_EQ(read.arguments, L"--background");
    EXPECT_EQ(read.description, L"Mon raccourci");

    platform::remove_startup_shortcut();
    EXPECT_FALSE(std::filesystem::exists(link));
    platform::remove_startup_shortcut();  // gone already: fine
    CoUninitialize();
}

// The record of Windows' Startup settings (Task Manager, Settings → Apps → Startup) for
// the shortcut, set or removed for the test.
constexpr const wchar_t* STARTUP_APPROVED =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder";

void set_approval(const std::vector<BYTE>* record) {
    if (record == nullptr) {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, STARTUP_APPROVED, L"Korvalt Sync.lnk");
        return;
    }
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, STARTUP_APPROVED, L"Korvalt Sync.lnk", REG_BINARY,
                              record->data(), static_cast<DWORD>(record->size())),
              ERROR_SUCCESS);
}

bool approval_recorded() {
    DWORD size = 0;
    return RegGetValueW(HKEY_CURRENT_USER, STARTUP_APPROVED, L"Korvalt Sync.lnk", RRF_RT_REG_BINARY,
                        nullptr, nullptr, &size) == ERROR_SUCCESS;
}

// A shortcut the player switched off in Windows is off for the box, though its file is
// there; ticking the box again forgets the refusal, so that Windows runs it.
TEST(StartupShortcut, AShortcutSwitchedOffInWindowsIsOffUntilTickedAgain) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    test::TempDir dir;
    ScopedStartupValue value((dir / "Démarrage").wstring().c_str());
    set_approval(nullptr);
    EXPECT_FALSE(platform::startup_enabled());
    platform::create_startup_shortcut(test::probe_exe());
    EXPECT_TRUE(platform::startup_enabled());

    const struct {
        BYTE state;
        bool enabled;
    } records[] = {{0x03, false}, {0x07, false}, {0x02, true}, {0x06, true}};
    for (const auto& r : records) {
        SCOPED_TRACE(static_cast<int>(r.state));
        const std::vector<BYTE> record = {r.state, 0,    0,    0,    0x10, 0x2f,
                                          0x5c,    0x8e, 0x61, 0x6f, 0xdb, 0x01};
        set_approval(&record);
        EXPECT_EQ(platform::startup_enabled(), r.enabled);
        EXPECT_TRUE(std::filesystem::exists(platform::startup_shortcut()));
    }

    const std::vector<BYTE> off = {0x03, 0, 0, 0, 0x10, 0x2f, 0x5c, 0x8e, 0x61, 0x6f, 0xdb, 0x01};
    set_approval(&off);
    platform::create_startup_shortcut(test::probe_exe());
    EXPECT_TRUE(platform::startup_enabled());
    EXPECT_FALSE(approval_recorded());

    platform::remove_startup_shortcut();
    EXPECT_FALSE(platform::startup_enabled());
    CoUninitialize();
}

// A Startup folder that cannot be made fails with the system's reason, no box ticked.
TEST(StartupShortcut, AFolderThatCannotBeMadeIsAnOsError) {
    test::TempDir dir;
    test::write_file(dir / "file", "not a folder");
    const auto startup = dir / "file" / "Startup";
    ScopedStartupValue value(startup.wstring().c_str());
    EXPECT_THROW(platform::create_startup_shortcut(test::probe_exe()), OsError);
    EXPECT_FALSE(std::filesystem::exists(startup / "Korvalt Sync.lnk"));
}

}  // namespace
}  // namespace korvalt
