// The logon shortcut on Windows: where it goes (the registry's Startup shell folder,
// else APPDATA) and the shell link itself, read back through the shell.
#include <gtest/gtest.h>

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

TEST(StartupShortcut, RegistryValueIsExpanded) {
    test::ScopedEnv root("KORVALT_TEST_ROOT", "C:\\Profils\\Zoé Dupont");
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
    test::ScopedEnv no_appdata("APPDATA", nullptr);
    EXPECT_THROW(platform::startup_shortcut(), OsError);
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
