// File operations the engine needs beyond std::filesystem: exclusive creation,
// replacing rename, owner-only folders, a consistent read of a file that may be
// rewritten while we read it, and paths with their links resolved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalt::platform {

struct FileStatus {
    std::int64_t mtime_ns = 0;  // modification time, nanoseconds since the Unix epoch
    std::uint64_t size = 0;

    bool operator==(const FileStatus&) const = default;
};

// One read of a file: the open file's status, at most `limit` bytes, and the status
// of the path taken again while the file was still open.
struct Snapshot {
    FileStatus before;
    FileStatus after;
    std::string bytes;
};

// Throws MissingFileError when the file (or the path, on the second status) is gone,
// OsError for any other failure.
Snapshot read_snapshot(const std::filesystem::path& path, std::size_t limit);

// Reads the whole file. Throws MissingFileError / OsError.
std::string read_file(const std::filesystem::path& path);

// At most `limit` bytes of `path` when it is a regular file, links followed; absent for
// anything else (a folder, a pipe, a device) and for a file that cannot be read. Only
// a regular file is opened, and the opening never waits: a pipe put in its place holds
// nobody until someone writes to it, and a device behind a link is never opened.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// Who may read a file that we create.
enum class Access { usual, owner_only };

// Creates `path` exclusively (fails if it exists) and writes all of `content`.
// Failures name `shown`, or `path` when `shown` is empty: a temporary file stands in
// for the file the user knows, whose name the message must carry.
void write_new_file(const std::filesystem::path& path, std::string_view content,
                    Access access = Access::usual, const std::filesystem::path& shown = {});

// Renames `from` over `to`, replacing an existing `to` in one step.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// `path` as the system's file functions take it at any length. On Windows a path of
// 248 characters or more (the limit for a folder; a file's is 260) works only where the
// machine enables long paths, which is off by default: such a path is made whole
// (absolute, "." and ".." resolved, "/" made "\") in the "\\?\" form ("\\?\UNC\" for a
// share), which every version takes. A shorter path, and any on Linux, stays as it is.
std::filesystem::path long_path(const std::filesystem::path& path);

// Whether `path` names a file, links followed, at any length. Never throws.
bool is_file(const std::filesystem::path& path) noexcept;

// A file directly in a folder: its name and when it was last written.
struct FolderFile {
    std::filesystem::path name;
    std::int64_t mtime_ns = 0;  // nanoseconds since the Unix epoch
};

// The files directly in `folder` (not its folders; links followed on Linux), at any
// length of its path; none when it cannot be read. (The C++ library's own listing on
// Windows lists another folder than one past the length limit.)
std::vector<FolderFile> files_in(const std::filesystem::path& folder);

// Removes a file; a missing file is no error. Never throws.
void remove_file_quietly(const std::filesystem::path& path) noexcept;

// Creates `path` and its missing parents; `path` itself is accessible to its owner
// only. On Linux that is mode 0700 when the folder is created here; an existing folder
// is left unchanged. On Windows the folder gets a protected access list (nothing
// inherited from the parent) that grants full control to the current user and to
// SYSTEM alone and passes on to everything inside; an existing folder gets it too,
// for the data folders of installations made before. Throws OsError.
void create_private_directories(const std::filesystem::path& path);

// `path` made absolute with every link (symbolic link, junction) and ".." resolved as
// far as it exists; the part that does not exist follows as written. Throws OsError.
std::filesystem::path resolve_links(const std::filesystem::path& path);

// Orders paths component by component as the system compares file names: exactly on
// Linux, without regard to letter case on Windows.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);
bool path_equal(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace korvalt::platform
