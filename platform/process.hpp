// Child processes: run one to its end under a time limit, start one that lives on
// without us, wait for any process by its id, and this program's own ids.
//
// Every child starts without a console window and inherits no handle of ours other
// than the standard streams we give it. Programs are run by their path, never looked
// up in a search path.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvalt::platform {

using ProcessId = std::int64_t;

// A process named so that the name outlives it: its id, and when it started where that
// is known. The system hands an id out again once its process has ended; the start time
// tells the process named from a stranger that got its id later.
struct ProcessTag {
    ProcessId id = 0;
    std::optional<std::uint64_t> started;  // process_start_time's; none: not compared
    bool operator==(const ProcessTag&) const = default;
};

// When the process `id` started, in the system's own unit (Windows: its creation time,
// in 100 ns since 1601; Linux: clock ticks since the machine started); nothing when
// there is no such process or its start cannot be read.
std::optional<std::uint64_t> process_start_time(ProcessId id);

// This process's tag.
ProcessTag current_process_tag();

// What a child's standard streams are connected to.
enum class Streams {
    collect,      // input from the null device; output and error collected
    null_device,  // all three on the null device
};

struct RunOptions {
    // Added to the caller's environment for the child, replacing variables of the
    // same name (on Windows names are compared without regard to letter case).
    std::map<std::string, std::string> env;
    Streams streams = Streams::collect;
    // The child is ended when it is still running after this.
    std::chrono::milliseconds limit{15000};
};

struct RunResult {
    // The exit code; on POSIX a child ended by a signal gives 128 + the signal number.
    int exit_code = 0;
    std::string output;  // collected standard output (Streams::collect)
    std::string errors;  // collected standard error (Streams::collect)
};

// Runs `program` with `args` and waits for it. Throws OsError when it cannot be
// started, ProcessError (naming the command line and the limit) when it ran past
// `options.limit`; it has then been ended (on POSIX with everything it started in
// its process group). A non-zero exit code is not a failure here.
RunResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const RunOptions& options);

// Starts `program` with `args` and returns at once; the child outlives us and is
// never waited for here. Its standard streams are on the null device. Throws OsError
// when it cannot be started.
void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// A process taken by its tag to be waited for later. The process is opened when the
// watch is made: a wait much later then still waits for that process, never for a
// stranger that got its id meanwhile; with a start time, a stranger that already had
// the id when the watch was made is told apart too, and the process named counts as
// ended.
class WatchedProcess {
  public:
    // Throws OsError when the process exists but cannot be watched. No such process
    // (or one that has ended, or another than the one the tag names) counts as ended.
    explicit WatchedProcess(ProcessTag tag);
    explicit WatchedProcess(ProcessId id) : WatchedProcess(ProcessTag{id, std::nullopt}) {}
    ~WatchedProcess();
    WatchedProcess(WatchedProcess&& other) noexcept;
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;
    WatchedProcess& operator=(WatchedProcess&&) = delete;

    // True when the process has ended, false when it still ran after `limit` or the
    // wait itself failed.
    bool wait(std::chrono::milliseconds limit);

  private:
    ProcessTag tag_;
    std::intptr_t native_ = -1;  // the process handle or pidfd; -1: none held
    bool ended_ = false;         // there was no such process to open
};

// Waits until the process `id` has ended: WatchedProcess(id).wait(limit).
bool wait_for_process(ProcessId id, std::chrono::milliseconds limit);

ProcessId current_process_id();
ProcessId parent_process_id();

// `program` and `args` joined into one Windows command line by the usual quoting
// rules: an argument that is empty or holds a blank, a tab or a quote is quoted, and
// backslashes are doubled only where they precede a quote. Used to start children on
// Windows and to name a command in messages everywhere.
std::string command_line(const std::filesystem::path& program,
                         const std::vector<std::string>& args);

}  // namespace korvalt::platform
