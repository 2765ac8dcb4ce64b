// Children on Windows: CreateProcessW by full path (no search), no console window,
// and an explicit list of the handles the child inherits: its three standard
// streams and nothing else, whatever other inheritable handles this process holds.
#include "platform/windows.hpp"
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <climits>

#include "platform/errors.hpp"
#include "platform/process.hpp"
#include "platform/process_detail.hpp"

namespace korvalt::platform {
namespace {

// Owns one kernel handle and closes it once. A move leaves the source null, so two objects never
// close the same handle.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Handle& operator=(Handle&& other) noexcept {
        // Without this test, assigning an object to itself would close its handle and lose it.
        if (this != &other) {
            reset();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    HANDLE get() const { return handle_; }
    // Windows has two failure values: CreateFileW and CreateToolhelp32Snapshot give
    // INVALID_HANDLE_VALUE, OpenProcess gives null. Both count as holding nothing.
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void reset() {
        if (valid()) CloseHandle(handle_);
        handle_ = nullptr;
    }

  private:
    HANDLE handle_ = nullptr;
};

// A handle named in the child's inheritance list must itself be inheritable, so the streams meant
// for the child are created with these attributes.
SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.bInheritHandle = TRUE;
    return attributes;
}

Handle open_null_device() {
    SECURITY_ATTRIBUTES attributes = inheritable();
    // Opened for both reading and writing, so that this one handle can serve as input, output and
    // error at once.
    Handle null(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_EXISTING, 0,
                            nullptr));
    if (!null.valid()) throw_last_error("NUL");
    return null;
}

// A pipe whose write end the child inherits and whose read end stays with us.
void make_pipe(Handle& read_end, Handle& write_end) {
    SECURITY_ATTRIBUTES attributes = inheritable();
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &attributes, 65536)) throw_last_error("pipe");
    // Both ends get their owner before the next call, which may throw; they are then closed on the
    // way out.
    read_end = Handle(read);
    write_end = Handle(write);
    // CreatePipe applied the inheritable attributes to both ends; this takes them back from the
    // end we read.
    if (!SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0)) throw_last_error("pipe");
}

// Orders names by ordinal value without regard to case, as Windows treats variable names: "Path"
// and "PATH" give 0.
int compare_names(const std::wstring& a, const std::wstring& b) {
    const int order = CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                           static_cast<int>(b.size()), TRUE);
    return order == CSTR_LESS_THAN ? -1 : (order == CSTR_EQUAL ? 0 : 1);
}

std::wstring name_of(const std::wstring& entry) {
    // Entries such as "=C:=C:\dir" begin with '=': the name ends at the next one.
    const auto equals = entry.find(L'=', 1);
    // "PATH=x" gives "PATH" and "=C:=C:\dir" gives "=C:"; an entry without a separator is its own
    // name.
    return equals == std::wstring::npos ? entry : entry.substr(0, equals);
}

// Our environment with `changes` applied, as the sorted block CreateProcessW takes.
std::wstring environment_block(const std::map<std::string, std::string>& changes) {
    std::vector<std::wstring> added;
    for (const auto& [name, value] : changes) added.push_back(widen(name) + L"=" + widen(value));
    std::vector<std::wstring> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) throw_last_error("environnement");
    // The block is a run of null-terminated strings closed by an empty one, so each step skips the
    // text and its terminator.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
        std::wstring text(entry);
        // A copy taken before text is moved into entries below.
        const std::wstring name = name_of(text);
        const bool replaced = std::any_of(added.begin(), added.end(), [&](const std::wstring& a) {
            return compare_names(name_of(a), name) == 0;
        });
        if (!replaced) entries.push_back(std::move(text));
    }
    FreeEnvironmentStringsW(block);
    entries.insert(entries.end(), added.begin(), added.end());
    // Windows expects the block sorted by name without regard to case; the added entries were put
    // at the end and find their place here.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return compare_names(name_of(a), name_of(b)) < 0;
    });
    std::wstring result;
    for (const auto& entry : entries) {
        result += entry;
        result += L'\0';
    }
    // The second null in a row ends the block: A=1 and B=2 give "A=1\0B=2\0\0".
    result += L'\0';
    return result;
}

struct Spawned {
    Handle process;
    DWORD id = 0;
};

// Starts the child with the three given streams, which stay owned by the caller. A null or empty
// env gives the child our environment as it is. The result owns the process handle, which the
// caller may wait on or simply drop.
Spawned spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>* env, HANDLE input, HANDLE output,
              HANDLE error) {
    std::wstring line = widen(command_line(program, args));
    // CreateProcessW may write into the command line it is given, so it gets a modifiable,
    // null-terminated copy.
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');

    // Each handle is listed once, since a repeated one can make the creation fail. With the null
    // device on all three streams the list has a single entry.
    std::vector<HANDLE> inherited{input};
    for (HANDLE handle : {output, error}) {
        if (std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
            inherited.push_back(handle);
        }
    }
    SIZE_T size = 0;
    // This call is expected to fail: it only reports in size how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) throw_last_error(path_utf8(program));
    // Declared after the list is initialised, so only an initialised list is deleted, and before
    // storage is released. The list keeps a pointer to the handle array, not a copy, so inherited
    // must live as long as the list does.
    struct ListGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListGuard() { DeleteProcThreadAttributeList(list); }
    } guard{list};
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        throw_last_error(path_utf8(program));
    }

    STARTUPINFOEXW info{};
    // The size of the extended structure, which goes with EXTENDED_STARTUPINFO_PRESENT below; both
    // are needed for the attribute list to be read.
    info.StartupInfo.cb = sizeof(info);
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = input;
    info.StartupInfo.hStdOutput = output;
    info.StartupInfo.hStdError = error;
    info.lpAttributeList = list;

    std::wstring block;
    if (env != nullptr && !env->empty()) block = environment_block(*env);
    const DWORD flags =
        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION process{};
    // The application name is the full path, so nothing is looked up in PATH or the
    // current folder. Handles are inherited only from the list above.
    if (!CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, TRUE, flags,
                        block.empty() ? nullptr : block.data(), nullptr, &info.StartupInfo,
                        &process)) {
        throw_last_error(path_utf8(program));
    }
    // Only the process handle is of use here; closing the thread's handle does not stop the
    // thread.
    CloseHandle(process.hThread);
    return Spawned{Handle(process.hProcess), process.dwProcessId};
}

// Takes what a pipe holds now without blocking; closes it once it is broken and empty.
void drain(Handle& pipe, std::string& into) {
    char buffer[65536];
    while (pipe.valid()) {
        DWORD available = 0;
        // Looking first matters because ReadFile on an empty pipe would block until the child
        // writes or ends.
        if (!PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr)) {
            pipe.reset();
            return;
        }
        if (available == 0) return;
        DWORD got = 0;
        // Never asks for more than is there: with 100000 bytes waiting, one turn reads 65536 and
        // the next 34464.
        const DWORD want = std::min<DWORD>(available, sizeof buffer);
        if (!ReadFile(pipe.get(), buffer, want, &got, nullptr) || got == 0) {
            pipe.reset();
            return;
        }
        into.append(buffer, got);
    }
}

// INFINITE would mean a wait without end, so long limits stop one below it, at about 49 days; zero
// or less becomes an immediate look.
DWORD clamp_ms(long long ms) {
    if (ms <= 0) return 0;
    return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

}  // namespace

// Alternates between emptying the pipes and a short wait on the process until it ends or the
// deadline passes. On the null device there is nothing to empty, so one wait can cover the whole
// time left.
RunResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    // Needed in both modes: even when output is collected, the child's input is the null device.
    Handle null = open_null_device();
    Handle out_read, out_write, err_read, err_write;
    if (options.streams == Streams::collect) {
        make_pipe(out_read, out_write);
        make_pipe(err_read, err_write);
    }
    const bool collect = options.streams == Streams::collect;
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(options.limit.count());
    Spawned child =
        spawn(program, args, &options.env, null.get(), collect ? out_write.get() : null.get(),
              collect ? err_write.get() : null.get());
    // Only the child holds the write ends now: their end is its end.
    out_write.reset();
    err_write.reset();
    null.reset();

    RunResult result;
    for (;;) {
        drain(out_read, result.output);
        drain(err_read, result.errors);
        const ULONGLONG now = GetTickCount64();
        // The values are unsigned, so subtracting past the deadline would wrap to a huge wait; the
        // comparison comes first.
        const long long left = now >= deadline ? 0 : static_cast<long long>(deadline - now);
        // While collecting, wake up now and then to empty the pipes so the child never
        // blocks on a full one.
        const DWORD wait = WaitForSingleObject(child.process.get(),
                                               clamp_ms(collect ? std::min(left, 20LL) : left));
        if (wait == WAIT_OBJECT_0) {
            // Takes what was written between the last drain and the end. drain stops at an empty
            // pipe, so a grandchild still holding a write end does not keep us here.
            drain(out_read, result.output);
            drain(err_read, result.errors);
            DWORD code = 0;
            if (!GetExitCodeProcess(child.process.get(), &code)) {
                throw_last_error(path_utf8(program));
            }
            // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
            result.exit_code = static_cast<int>(code);
            return result;
        }
        if (wait == WAIT_FAILED) throw_last_error(path_utf8(program));
        // Tested after the wait, so a child that has just ended at the deadline still gives its
        // result instead of a time-out.
        if (left == 0) {
            TerminateProcess(child.process.get(), 1);
            // TerminateProcess returns before the process is gone, so its end is awaited, for five
            // seconds at most.
            WaitForSingleObject(child.process.get(), 5000);
            detail::throw_timed_out(program, args, options.limit);
        }
    }
}

void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // Closed when this function returns; the child keeps its own inherited copy.
    Handle null = open_null_device();
    // The handle is closed at once: the child is never waited for.
    spawn(program, args, nullptr, null.get(), null.get(), null.get());
}

namespace {

// Reads the time through an open handle, so it belongs to the process held, whatever happens to
// its id. The two 32-bit halves are joined into one number: high 1 and low 0 give 4294967296.
std::optional<std::uint64_t> creation_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

std::optional<std::uint64_t> process_start_time(ProcessId id) {
    // Checked before the cast to 32 bits, which would otherwise turn 4294967304 into id 8.
    if (id < 0 || id > static_cast<ProcessId>(MAXDWORD)) return std::nullopt;
    const Handle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id)));
    if (!process.valid()) return std::nullopt;
    return creation_time(process.get());
}

ProcessTag current_process_tag() {
    // GetCurrentProcess gives a pseudo handle, which needs no closing.
    return {current_process_id(), creation_time(GetCurrentProcess())};
}

WatchedProcess::WatchedProcess(ProcessTag tag) : tag_(tag) {
    const ProcessId id = tag.id;
    if (id < 0 || id > static_cast<ProcessId>(MAXDWORD)) {  // no process has it
        ended_ = true;
        return;
    }
    // Waiting needs SYNCHRONIZE; the right to query is asked for only when there is a start time
    // to compare, so an untagged watch needs less access.
    const DWORD access =
        tag.started ? SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION : SYNCHRONIZE;
    HANDLE opened = OpenProcess(access, FALSE, static_cast<DWORD>(id));
    if (opened == nullptr) {
        const DWORD code = GetLastError();
        // No process with that id; or, for a tag with a start time, one that keeps us
        // out, which the process named (ours, of this user) never does.
        if (code == ERROR_INVALID_PARAMETER || (tag.started && code == ERROR_ACCESS_DENIED)) {
            ended_ = true;
            return;
        }
        // Puts back the code read above for throw_last_error to report.
        SetLastError(code);
        throw_last_error("processus " + std::to_string(id));
    }
    // Stored before the start times are compared, so the destructor closes the handle even when
    // the process turns out to be another one.
    native_ = reinterpret_cast<std::intptr_t>(opened);
    // Compared once the handle is held: the id cannot go to another process meanwhile.
    if (tag.started && creation_time(opened) != tag.started) ended_ = true;
}

WatchedProcess::~WatchedProcess() {
    if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

WatchedProcess::WatchedProcess(WatchedProcess&& other) noexcept
    : tag_(other.tag_), native_(other.native_), ended_(other.ended_) {
    // The handle now belongs to the new object; -1 keeps the source's destructor from closing it.
    other.native_ = -1;
}

bool WatchedProcess::wait(std::chrono::milliseconds limit) {
    // Must come first: with no handle held native_ is -1, which Windows takes as the pseudo handle
    // of this very process.
    if (ended_) return true;
    return WaitForSingleObject(reinterpret_cast<HANDLE>(native_), clamp_ms(limit.count())) ==
           WAIT_OBJECT_0;
}

bool wait_for_process(ProcessId id, std::chrono::milliseconds limit) {
    return WatchedProcess(id).wait(limit);
}

ProcessId current_process_id() {
    return GetCurrentProcessId();
}

// Finds our own entry in a snapshot of the running processes and returns the parent id recorded
// there. That parent may have ended already, and its id may have passed to another process.
ProcessId parent_process_id() {
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) throw_last_error("processus parent");
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == self) return entry.th32ParentProcessID;
    }
    throw OsError("Processus parent introuvable.");
}

}  // namespace korvalt::platform
