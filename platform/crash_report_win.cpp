#include "platform/crash_report_detail.hpp"
#include "platform/windows.hpp"

// After windows.h.
#include <dbghelp.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>

namespace korvalt::platform {
namespace {

using crash_detail::Text;
using WriteDump = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                PMINIDUMP_EXCEPTION_INFORMATION, PMINIDUMP_USER_STREAM_INFORMATION,
                                PMINIDUMP_CALLBACK_INFORMATION);

// Everything the handlers use, made before any crash.
wchar_t folder_path[1024];
char heading[512];
WriteDump write_dump = nullptr;
std::atomic<bool> reporting{false};

const char* exception_name(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            return "EXCEPTION_ACCESS_VIOLATION (accès mémoire invalide)";
        case EXCEPTION_STACK_OVERFLOW:
            return "EXCEPTION_STACK_OVERFLOW (pile épuisée)";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "EXCEPTION_ILLEGAL_INSTRUCTION (instruction illégale)";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "EXCEPTION_INT_DIVIDE_BY_ZERO (division par zéro)";
        case EXCEPTION_IN_PAGE_ERROR:
            return "EXCEPTION_IN_PAGE_ERROR (page illisible)";
        case EXCEPTION_PRIV_INSTRUCTION:
            return "EXCEPTION_PRIV_INSTRUCTION (instruction privilégiée)";
        case EXCEPTION_BREAKPOINT:
            return "EXCEPTION_BREAKPOINT";
        case 0xC0000409:
            return "STATUS_STACK_BUFFER_OVERRUN (arrêt immédiat du programme)";
        case 0xE06D7363:
            return "exception C++";
        default:
            return "exception";
    }
}

// "<folder>\crash-<seconds since 1970>-<pid>.<extension>", without allocating.
void report_path(wchar_t* path, std::size_t room, std::uint64_t seconds, const wchar_t* extension) {
    Text name;
    name.add("\\crash-");
    name.number(seconds, 10, 11);
    name.add("-");
    name.number(GetCurrentProcessId());
    std::size_t at = 0;
    for (const wchar_t* c = folder_path; *c != L'\0' && at + 1 < room; ++c) path[at++] = *c;
    for (std::size_t i = 0; i < name.size() && at + 1 < room; ++i)
        path[at++] = static_cast<wchar_t>(name.data()[i]);
    for (const wchar_t* c = extension; *c != L'\0' && at + 1 < room; ++c) path[at++] = *c;
    path[at] = L'\0';
}

std::uint64_t unix_seconds() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = (std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return ticks / 10000000 - 11644473600ULL;
}

void write_all(HANDLE file, const char* data, std::size_t size) {
    DWORD written = 0;
    WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
}

// The minidump (threads, their stacks and the modules) and the text report.
void write_reports(EXCEPTION_POINTERS* pointers, const Text& cause, const void* address) {
    const std::uint64_t seconds = unix_seconds();
    wchar_t path[1200];
    if (write_dump != nullptr) {
        report_path(path, 1200, seconds, L".dmp");
        const HANDLE dump = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (dump != INVALID_HANDLE_VALUE) {
            MINIDUMP_EXCEPTION_INFORMATION exception{GetCurrentThreadId(), pointers, FALSE};
            write_dump(GetCurrentProcess(), GetCurrentProcessId(), dump,
                       static_cast<MINIDUMP_TYPE>(MiniDumpNormal),
                       pointers != nullptr ? &exception : nullptr, nullptr, nullptr);
            CloseHandle(dump);
        }
    }
    report_path(path, 1200, seconds, L".txt");
    const HANDLE file =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    Text text;
    text.add(heading);
    text.add("Heure : ");
    text.utc_time(static_cast<std::int64_t>(seconds));
    text.add("\nProcessus : ");
    text.number(GetCurrentProcessId());
    text.add(" · fil ");
    text.number(GetCurrentThreadId());
    text.add("\n");
    text.add(cause.data(), cause.size());
    text.add("Adresse : 0x");
    text.number(reinterpret_cast<std::uintptr_t>(address), 16);
    HMODULE module = nullptr;
    if (address != nullptr && GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                     GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                 static_cast<LPCWSTR>(address), &module)) {
        wchar_t name[MAX_PATH];
        const DWORD length = GetModuleFileNameW(module, name, MAX_PATH);
        char utf8[MAX_PATH * 3];
        const int size = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(length), utf8,
                                             sizeof utf8, nullptr, nullptr);
        text.add(" · module ");
        text.add(utf8, size > 0 ? static_cast<std::size_t>(size) : 0);
        text.add(" + 0x");
        text.number(
            reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module),
            16);
    }
    text.add("\n");
    if (write_dump != nullptr) text.add("Minidump : le fichier .dmp du même nom\n");
    write_all(file, text.data(), text.size());
    CloseHandle(file);
}

LONG WINAPI on_exception(EXCEPTION_POINTERS* pointers) {
    if (!reporting.exchange(true) && pointers != nullptr && pointers->ExceptionRecord != nullptr) {
        const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
        Text cause;
        cause.add("Exception : 0x");
        cause.number(record.ExceptionCode, 16, 8);
        cause.add(" · ");
        cause.add(exception_name(record.ExceptionCode));
        if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
            cause.add(record.ExceptionInformation[0] == 1 ? " · écriture à 0x" : " · lecture à 0x");
            cause.number(record.ExceptionInformation[1], 16);
        }
        cause.add("\n");
        write_reports(pointers, cause, record.ExceptionAddress);
    }
    // Windows then does what it does with a crash (its error reporting): we only add ours.
    return EXCEPTION_CONTINUE_SEARCH;
}

// abort() raises SIGABRT, then ends the program with code 3: no exception for the
// filter above to see.
void on_abort(int) {
    if (reporting.exchange(true)) return;
    Text cause;
    cause.add("Exception : abort() · arrêt demandé par le programme\n");
    write_reports(nullptr, cause, __builtin_return_address(0));
}

[[noreturn]] void on_terminate() {
    if (!reporting.exchange(true)) {
        Text cause;
        crash_detail::add_terminate_cause(cause);
        write_reports(nullptr, cause, __builtin_return_address(0));
    }
    std::abort();
}

}  // namespace

namespace crash_detail {

void install_handlers(const std::filesystem::path& folder, const std::string& head) {
    const std::wstring path = folder.wstring();
    if (path.size() >= std::size(folder_path) || head.size() >= sizeof heading) return;
    path.copy(folder_path, path.size());
    folder_path[path.size()] = L'\0';
    head.copy(heading, head.size());
    heading[head.size()] = '\0';
    // Loaded now: a process that has crashed should not load libraries.
    if (const HMODULE dbghelp = LoadLibraryW(L"dbghelp.dll"))
        write_dump = reinterpret_cast<WriteDump>(
            reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    SetUnhandledExceptionFilter(on_exception);
    std::signal(SIGABRT, on_abort);
    std::set_terminate(on_terminate);
}

}  // namespace crash_detail
}  // namespace korvalt::platform
