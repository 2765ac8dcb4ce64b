// A Windows child for the tests: stands in for the programs ours start (the updater
// copy, the installer, a second desktop program) and tells how it was
// started.
//
//   (no mode)                  writes "<name>-report.json" beside its executable:
//                              the arguments as Windows splits the command line, its
//                              console, its standard handles, whether the handle named
//                              by PROBE_HANDLE reached it;
//                              when PROBE_TRY_OPEN names a file, the error that opening
//                              it for writing and for reading (shared for reading, as
//                              the Windows Installer reads a package) gave, 0 for none;
//                              then deletes the file PROBE_REMOVE names, if any, and
//                              exits with PROBE_EXIT (default 0)
//   --probe-instance [--background]
//                              takes the single-instance guard, prints "primary" or
//                              "secondary", the error the guard's mutex gave and the
//                              first instance's process id that the guard found ("-"
//                              when none)
//   --probe-start-failure TEXT shows TEXT as the desktop program shows a start that
//                              failed, and exits once the box is closed
//   --probe-hold EVENT PIDFILE writes its id to PIDFILE, then waits for EVENT (at most
//                              a minute) and exits
//   --probe-signature OUT      writes the state of its own signature ("none", "invalid"
//                              or "valid") and its signer's certificate in hexadecimal
//                              to OUT
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/instance.hpp"
#include "platform/program.hpp"
#include "platform/signature.hpp"
#include "platform/start_failure.hpp"
#include "platform/windows.hpp"

namespace {

using korvalt::platform::widen;

std::string handle_kind(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
    switch (GetFileType(handle)) {
        case FILE_TYPE_CHAR:
            return "char";
        case FILE_TYPE_PIPE:
            return "pipe";
        case FILE_TYPE_DISK:
            return "disk";
        default:
            return "unknown";
    }
}

// The error that opening an existing file with `access` and `share` gives; 0 when it
// opens (it is closed again at once, unchanged).
DWORD open_error(const wchar_t* path, DWORD access, DWORD share) {
    HANDLE file =
        CreateFileW(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(file);
    return 0;
}

int report(int argc, char** argv) {
    nlohmann::ordered_json out;
    // The arguments as the program reads them: the wide command line, split by Windows.
    const auto args = korvalt::platform::arguments(argc, argv);
    out["args"] = std::vector<std::string>(args.begin() + 1, args.end());
    out["console"] = GetConsoleWindow() != nullptr;
    out["stdin"] = handle_kind(GetStdHandle(STD_INPUT_HANDLE));
    out["stdout"] = handle_kind(GetStdHandle(STD_OUTPUT_HANDLE));
    out["stderr"] = handle_kind(GetStdHandle(STD_ERROR_HANDLE));
    DWORD written = 0;
    out["stdout_writable"] =
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "x", 1, &written, nullptr) != FALSE;
    if (const char* value = std::getenv("PROBE_HANDLE")) {
        auto* handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(value)));
        DWORD flags = 0;
        out["handle_inherited"] = GetHandleInformation(handle, &flags) != FALSE;
    }
    if (const wchar_t* path = _wgetenv(L"PROBE_TRY_OPEN")) {
        out["write_error"] =
            open_error(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        out["read_error"] = open_error(path, GENERIC_READ, FILE_SHARE_READ);
    }
    const auto self = korvalt::platform::program_path();
    const auto folder = self.parent_path();
    const auto name = self.stem().wstring() + L"-report.json";
    const auto temporary = folder / (name + L".tmp");
    {
        std::ofstream file(temporary);
        file << out.dump();
        if (!file) return 3;
    }
    std::filesystem::rename(temporary, folder / name);
    if (const wchar_t* doomed = _wgetenv(L"PROBE_REMOVE")) {
        std::error_code ignored;
        std::filesystem::remove(doomed, ignored);
    }
    const char* code = std::getenv("PROBE_EXIT");
    return code != nullptr ? std::atoi(code) : 0;
}

int instance(bool background) {
    korvalt::platform::Instance guard(background);
    // The guard's own objects are open here, so a second look at the mutex shows how
    // the system answers a later start.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\KorvaltSync");
    const DWORD error = GetLastError();
    if (mutex != nullptr) CloseHandle(mutex);
    const auto first = guard.first_process();
    std::printf("%s %lu %s\n", guard.primary() ? "primary" : "secondary", error,
                first ? std::to_string(*first).c_str() : "-");
    return 0;
}

int hold(const std::string& event_name, const std::filesystem::path& pid_file) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, widen(event_name).c_str());
    if (event == nullptr) return 4;
    const std::filesystem::path temporary = pid_file.wstring() + L".tmp";
    {
        std::ofstream file(temporary);
        file << GetCurrentProcessId();
    }
    std::filesystem::rename(temporary, pid_file);
    const DWORD wait = WaitForSingleObject(event, 60000);
    CloseHandle(event);
    return wait == WAIT_OBJECT_0 ? 0 : 5;
}

// Writes what the system says of this program's own signature to `out`: "none",
// "invalid" or "valid", then the signer's certificate in hexadecimal when there is one.
int signature(const std::filesystem::path& out) {
    const auto own = korvalt::platform::program_signature();
    static constexpr const char* STATES[] = {"none", "invalid", "valid"};
    std::string hex;
    for (unsigned char c : own.signer) {
        static constexpr char DIGITS[] = "0123456789abcdef";
        hex += DIGITS[c >> 4];
        hex += DIGITS[c & 15];
    }
    std::ofstream(out) << STATES[static_cast<int>(own.state)] << ' ' << hex;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--probe-signature" && argc == 3) return signature(argv[2]);
    if (mode == "--probe-instance") {
        return instance(argc > 2 && std::string(argv[2]) == "--background");
    }
    if (mode == "--probe-hold" && argc == 4) return hold(argv[2], argv[3]);
    if (mode == "--probe-start-failure" && argc == 3) {
        korvalt::platform::show_start_failure(korvalt::platform::arguments(argc, argv)[2]);
        return 0;
    }
    return report(argc, argv);
}
