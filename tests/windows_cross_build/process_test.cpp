// Children on Windows: the command line as the child splits it, what the child gets
// (no console, null streams, no stray handle) and waiting for a process by its id.
#include <gtest/gtest.h>

#include "platform/errors.hpp"
#include "platform/process.hpp"
#include "platform/windows.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/windows_cross_build/probe.hpp"

namespace korvalt {
namespace {

// The probe copied under a name and folder like the updater copy's staging folder.
std::filesystem::path staged_probe(const test::TempDir& dir) {
    const auto folder = dir / "Mes mises à jour" / "korvalt-sync-update 0.2.0";
    std::filesystem::create_directories(folder);
    const auto exe = folder / "Korvalt Sync.exe";
    std::filesystem::copy_file(test::probe_exe(), exe);
    return exe;
}

// Arguments that the Windows quoting rules must carry through unchanged.
const std::vector<std::string> UPDATER_ARGS = {
    "--apply-update", "C:\\Users\\Zoé\\Mes mises à jour\\dossier \"cité\"\\", "--wait-pid",
    "a\\\\\"b \"\" c\\"};

TEST(WindowsChild, DetachedChildGetsFourArgumentsAndNothingElse) {
    test::TempDir dir;
    const auto exe = staged_probe(dir);

    // An inheritable handle of ours that a child must not receive. Its value is made
    // high, past the handles a small child opens itself, so that a valid handle of that
    // value in the child is the inherited one.
    std::vector<HANDLE> filler;
    for (int i = 0; i < 1000; ++i) filler.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE stray = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    ASSERT_NE(stray, nullptr);
    for (HANDLE handle : filler) CloseHandle(handle);
    test::ScopedEnv handle_value("PROBE_HANDLE",
                                 std::to_string(reinterpret_cast<std::uintptr_t>(stray)).c_str());

    platform::start_detached(exe, UPDATER_ARGS);
    const auto report = test::probe_report(exe);
    ASSERT_FALSE(report.is_null());
    EXPECT_EQ(report["args"], nlohmann::json(UPDATER_ARGS));
    EXPECT_FALSE(report["console"]) << "started with CREATE_NO_WINDOW";
    EXPECT_EQ(report["stdin"], "char");
    EXPECT_EQ(report["stdout"], "char");
    EXPECT_EQ(report["stderr"], "char");
    EXPECT_TRUE(report["stdout_writable"]) << "the null device takes output";

    // The stray handle: the check sees it in a child that inherits everything, and not
    // in one that inherits nothing. Some Wine versions pass every inheritable handle
    // even past an explicit handle list; only a system that honours such a list can
    // answer for start_detached.
    const auto plain = [&](BOOL inherit_all, LPPROC_THREAD_ATTRIBUTE_LIST list) {
        std::filesystem::remove(exe.parent_path() / "Korvalt Sync-report.json");
        std::wstring line = L"\"" + exe.wstring() + L"\"";
        STARTUPINFOEXW info{};
        info.StartupInfo.cb = list == nullptr ? sizeof(STARTUPINFOW) : sizeof(info);
        info.lpAttributeList = list;
        PROCESS_INFORMATION process{};
        const DWORD flags = CREATE_NO_WINDOW | (list == nullptr ? 0 : EXTENDED_STARTUPINFO_PRESENT);
        EXPECT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, inherit_all, flags,
                                   nullptr, nullptr, &info.StartupInfo, &process));
        WaitForSingleObject(process.hProcess, 30000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return test::probe_report(exe)["handle_inherited"].get<bool>();
    };
    EXPECT_TRUE(plain(TRUE, nullptr));
    EXPECT_FALSE(plain(FALSE, nullptr));
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));
    SECURITY_ATTRIBUTES inherit_null{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit_null, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &null,
                                          sizeof(HANDLE), nullptr, nullptr));
    const bool list_honoured = !plain(TRUE, list);
    DeleteProcThreadAttributeList(list);
    CloseHandle(null);
    if (list_honoured) {
        EXPECT_FALSE(report["handle_inherited"]);
    } else {
        std::printf("note: this system ignores handle lists; handle inheritance not checked\n");
    }
    CloseHandle(stray);
}

TEST(WindowsChild, RunProcessCollectsOutputAndPassesArguments) {
    test::TempDir dir;
    const auto exe = staged_probe(dir);
    const auto result = platform::run_process(exe, UPDATER_ARGS, {});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "x") << "the probe's one byte of output comes through the pipe";
    const auto report = test::probe_report(exe);
    EXPECT_EQ(report["args"], nlohmann::json(UPDATER_ARGS));
    EXPECT_EQ(report["stdin"], "char");
    EXPECT_EQ(report["stdout"], "pipe");
}

TEST(WaitForProcess, RunningEndedAndMissing) {
    test::TempDir dir;
    test::HeldProbe probe(dir / "pid");
    const platform::ProcessId pid = probe.pid();
    ASSERT_NE(pid, 0);

    // Still running: the wait gives up after its (shortened) limit.
    EXPECT_FALSE(platform::wait_for_process(pid, std::chrono::milliseconds(50)));
    probe.release();
    EXPECT_TRUE(platform::wait_for_process(pid, std::chrono::seconds(30)));
    // Ended: there is nothing left to wait for.
    EXPECT_TRUE(platform::wait_for_process(pid, std::chrono::milliseconds(0)));

    // No process has this id: the system answers 87, which counts as ended.
    const DWORD missing = 0x7FFFFFF0;
    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, missing), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(platform::wait_for_process(missing, std::chrono::seconds(30)));
}

TEST(WindowsChild, TimedOutChildIsEnded) {
    test::TempDir dir;
    const auto pid_file = dir / "pid";
    platform::RunOptions options;
    options.limit = std::chrono::milliseconds(1000);
    EXPECT_THROW(platform::run_process(
                     test::probe_exe(),
                     {"--probe-hold", "Local\\KorvaltNeverSet", pid_file.string()}, options),
                 ProcessError);
    // A child that reported its id before the limit must be gone now.
    if (std::filesystem::exists(pid_file)) {
        const platform::ProcessId pid = test::probe_pid(pid_file);
        EXPECT_TRUE(platform::wait_for_process(pid, std::chrono::milliseconds(0)))
            << "ended at the limit";
    }
}

}  // namespace
}  // namespace korvalt
