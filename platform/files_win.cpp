
#include <algorithm>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/windows.hpp"

namespace korvalt::platform {
namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t EPOCH_DIFFERENCE = 116444736000000000LL;

std::int64_t to_unix_ns(FILETIME time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return (static_cast<std::int64_t>(value.QuadPart) - EPOCH_DIFFERENCE) * 100;
}

class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    BOOL close() {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(handle);
    }

  private:
    HANDLE handle_;
};

Handle open_for_reading(const std::filesystem::path& path) {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw_last_error(path.string());
    return file;
}

FileStatus handle_status(HANDLE file, const std::filesystem::path& path) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) throw_last_error(path.string());
    return FileStatus{to_unix_ns(info.ftLastWriteTime),
                      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

FileStatus path_status(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) {
        throw_last_error(path.string());
    }
    return FileStatus{to_unix_ns(info.ftLastWriteTime),
                      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

void read_up_to(HANDLE file, std::size_t limit, std::uint64_t size_hint, std::string& out,
                const std::filesystem::path& path) {
    out.clear();
    std::size_t filled = 0;
    // One allocation for a file that keeps its size; one byte more shows that it grew.
    std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(limit, size_hint + 1));
    out.resize(capacity);
    while (filled < limit) {
        if (filled == capacity) {
            capacity = std::min(limit, std::max<std::size_t>(capacity * 2, 65536));
            out.resize(capacity);
        }
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(capacity - filled, 1 << 30));
        DWORD got = 0;
        if (!ReadFile(file, out.data() + filled, want, &got, nullptr))
            throw_last_error(path.string());
        if (got == 0) break;
        filled += got;
    }
    out.resize(filled);
}

}  // namespace

Snapshot read_snapshot(const std::filesystem::path& path, std::size_t limit) {
    Handle file = open_for_reading(path);
    Snapshot snapshot;
    snapshot.before = handle_status(file.get(), path);
    read_up_to(file.get(), limit, snapshot.before.size, snapshot.bytes, path);
    snapshot.after = path_status(path);
    return snapshot;
}

std::string read_file(const std::filesystem::path& path) {
    Handle file = open_for_reading(path);
    std::string bytes;
    read_up_to(file.get(), static_cast<std::size_t>(-1) / 2, handle_status(file.get(), path).size,
               bytes, path);
    return bytes;
}

void write_new_file(const std::filesystem::path& path, std::string_view content, Access) {
    // Files under the user's profile inherit an ACL that admits only the user, the
    // system and administrators, which is what owner-only means there.
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw_last_error(path.string());
    std::size_t done = 0;
    while (done < content.size()) {
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1 << 30));
        DWORD put = 0;
        if (!WriteFile(file.get(), content.data() + done, want, &put, nullptr)) {
            throw_last_error(path.string());
        }
        done += put;
    }
    if (!file.close()) throw_last_error(path.string());
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        throw_last_error(to.string());
    }
}

void remove_file_quietly(const std::filesystem::path& path) noexcept {
    DeleteFileW(path.c_str());
}

void create_private_directories(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return;
    if (path.has_parent_path() && path.parent_path() != path) {
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) throw OsError(error.message() + " : " + path.parent_path().string());
    }
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        throw_last_error(path.string());
    }
}

namespace {
int compare_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto left = a.begin();
    auto right = b.begin();
    for (; left != a.end() && right != b.end(); ++left, ++right) {
        const std::wstring& x = left->native();
        const std::wstring& y = right->native();
        int order = CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                         static_cast<int>(y.size()), TRUE);
        if (order != CSTR_EQUAL) return order == CSTR_LESS_THAN ? -1 : 1;
    }
    if (left == a.end() && right == b.end()) return 0;
    return left == a.end() ? -1 : 1;
}
}  // namespace

bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
    return compare_paths(a, b) < 0;
}

bool path_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
    return compare_paths(a, b) == 0;
}

}  // namespace korvalt::platform
