
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/windows.hpp"

#include <aclapi.h>
#include <sddl.h>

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
    Handle(Handle&& other) noexcept : handle_(other.handle_) {
        other.handle_ = INVALID_HANDLE_VALUE;
    }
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
    Handle file(CreateFileW(long_path(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw_last_error(path_utf8(path));
    return file;
}

FileStatus handle_status(HANDLE file, const std::filesystem::path& path) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) throw_last_error(path_utf8(path));
    return FileStatus{to_unix_ns(info.ftLastWriteTime),
                      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

FileStatus path_status(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExW(long_path(path).c_str(), GetFileExInfoStandard, &info)) {
        throw_last_error(path_utf8(path));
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
            throw_last_error(path_utf8(path));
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

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
    // Windows keeps no pipe or device among a folder's files; a folder is refused by its
    // attributes, and what opens must be a file on a disk.
    const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::nullopt;
    try {
        Handle file = open_for_reading(path);
        if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
        std::string bytes;
        read_up_to(file.get(), limit, handle_status(file.get(), path).size, bytes, path);
        return bytes;
    } catch (const OsError&) {
        return std::nullopt;
    }
}

void write_new_file(const std::filesystem::path& path, std::string_view content, Access,
                    const std::filesystem::path& shown) {
    const std::string named = path_utf8(shown.empty() ? path : shown);
    // Files under the user's profile inherit an ACL that admits only the user, the
    // system and administrators, which is what owner-only means there.
    Handle file(CreateFileW(long_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw_last_error(named);
    std::size_t done = 0;
    while (done < content.size()) {
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1 << 30));
        DWORD put = 0;
        if (!WriteFile(file.get(), content.data() + done, want, &put, nullptr)) {
            throw_last_error(named);
        }
        done += put;
    }
    if (!file.close()) throw_last_error(named);
}

namespace {

// FILE_RENAME_INFO with its Windows 10 flags, declared here so that the build does not
// depend on the SDK's target version.
struct RenameInfo {
    DWORD flags;
    HANDLE root;
    DWORD name_bytes;
    WCHAR name[1];
};
constexpr DWORD RENAME_REPLACE_IF_EXISTS = 0x1;
constexpr DWORD RENAME_POSIX_SEMANTICS = 0x2;
// FileRenameInfoEx in FILE_INFO_BY_HANDLE_CLASS.
constexpr auto RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames `from` onto `to` the POSIX way: the name passes to the new file at once, even
// while readers hold the old one open (ours share it for deletion); they go on reading
// the old content. Returns the system's error code, ERROR_SUCCESS when done.
DWORD rename_posix(const std::filesystem::path& from, const std::filesystem::path& to) {
    Handle file(CreateFileW(long_path(from).c_str(), DELETE | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return GetLastError();
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(to, error);
    if (error) return ERROR_INVALID_NAME;
    const std::wstring target = long_path(whole).native();
    const std::size_t name_bytes = target.size() * sizeof(WCHAR);
    std::vector<std::byte> buffer(offsetof(RenameInfo, name) + name_bytes + sizeof(WCHAR));
    auto* info = reinterpret_cast<RenameInfo*>(buffer.data());
    info->flags = RENAME_REPLACE_IF_EXISTS | RENAME_POSIX_SEMANTICS;
    info->root = nullptr;
    info->name_bytes = static_cast<DWORD>(name_bytes);
    std::memcpy(info->name, target.c_str(), name_bytes + sizeof(WCHAR));
    if (!SetFileInformationByHandle(file.get(), RENAME_INFO_EX, info,
                                    static_cast<DWORD>(buffer.size()))) {
        return GetLastError();
    }
    return ERROR_SUCCESS;
}

}  // namespace

// The replacement itself, tried again for a moment while another program holds the target.
static void replace_file_now(const std::filesystem::path& from, const std::filesystem::path& to);

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // A read-only target (copied from a medium, marked by a tool or by the player)
    // refuses to be replaced: the mark is taken off for the replacement, and the new
    // file gets the old one's other attributes (hidden, for example).
    constexpr DWORD SETTABLE = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_SYSTEM;
    const DWORD before = GetFileAttributesW(long_path(to).c_str());
    const bool existed =
        before != INVALID_FILE_ATTRIBUTES && (before & FILE_ATTRIBUTE_DIRECTORY) == 0;
    const bool read_only = existed && (before & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only) SetFileAttributesW(long_path(to).c_str(), before & ~FILE_ATTRIBUTE_READONLY);
    try {
        replace_file_now(from, to);
    } catch (...) {
        if (read_only) SetFileAttributesW(long_path(to).c_str(), before);
        throw;
    }
    if (existed && (before & SETTABLE & ~FILE_ATTRIBUTE_ARCHIVE) != 0) {
        SetFileAttributesW(long_path(to).c_str(), before & SETTABLE);
    }
}

static void replace_file_now(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Another program may hold the target without sharing it for deletion (a virus
    // scanner that looks at each new file, the game reading it): that passes, so the
    // replacement is tried again for a moment before it counts as failed.
    const ULONGLONG deadline = GetTickCount64() + 2000;
    for (;;) {
        DWORD error = rename_posix(from, to);
        if (error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
            error == ERROR_INVALID_FUNCTION) {
            // Before Windows 10, or a file system without POSIX renames (FAT, some
            // network shares): the classic replacement.
            error = MoveFileExW(long_path(from).c_str(), long_path(to).c_str(),
                                MOVEFILE_REPLACE_EXISTING)
                        ? ERROR_SUCCESS
                        : GetLastError();
        }
        if (error == ERROR_SUCCESS) return;
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
            GetTickCount64() >= deadline) {
            // The temporary file beside it was written, so the folder admits us: a
            // refusal now comes from a program that holds the file, not from rights.
            if (error == ERROR_ACCESS_DENIED) {
                throw OsError("[WinError 5] " + system_message(error) + " : " + path_utf8(to));
            }
            SetLastError(error);
            throw_last_error(path_utf8(to));
        }
        Sleep(10);
    }
}

std::vector<FolderFile> files_in(const std::filesystem::path& folder) {
    std::vector<FolderFile> files;
    const std::filesystem::path pattern = long_path(folder / L"*");
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return files;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        files.push_back({found.cFileName, to_unix_ns(found.ftLastWriteTime)});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}

void remove_file_quietly(const std::filesystem::path& path) noexcept {
    DeleteFileW(long_path(path).c_str());
}

namespace {

// A security descriptor made from SDDL text, freed with the object.
class Descriptor {
  public:
    explicit Descriptor(const std::wstring& sddl) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                  &descriptor_, nullptr)) {
            throw_last_error("descripteur de sécurité");
        }
    }
    ~Descriptor() { LocalFree(descriptor_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    PSECURITY_DESCRIPTOR get() const { return descriptor_; }
    PACL dacl() const {
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL acl = nullptr;
        if (!GetSecurityDescriptorDacl(descriptor_, &present, &acl, &defaulted) || !present) {
            throw_last_error("descripteur de sécurité");
        }
        return acl;
    }

  private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// The SID of the user this process runs as, in its "S-1-5-..." form.
std::wstring current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        throw_last_error("jeton du processus");
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::byte> buffer(size);
    const BOOL read =
        size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    const DWORD code = GetLastError();
    CloseHandle(token);
    if (!read) {
        SetLastError(code);
        throw_last_error("jeton du processus");
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        throw_last_error("jeton du processus");
    }
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

// Full control for the current user and SYSTEM, passed on to everything created
// inside, and nothing inherited from the parent ("P": protected).
Descriptor private_descriptor() {
    return Descriptor(L"D:P(A;OICI;FA;;;" + current_user_sid() + L")(A;OICI;FA;;;SY)");
}

// Gives an existing folder the private access. The entries pass on to what is already
// inside, so that files made before this program protected its folder lose the access
// they had inherited from the parent.
void protect(const std::filesystem::path& path, const Descriptor& descriptor) {
    std::wstring name = long_path(path).native();
    const DWORD code =
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, descriptor.dacl(), nullptr);
    if (code != ERROR_SUCCESS) {
        SetLastError(code);
        throw_last_error(path_utf8(path));
    }
}

}  // namespace

namespace {

bool is_folder(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the missing folders above `path`, with the access they inherit.
void create_parents(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty() || parent == path || is_folder(parent)) return;
    create_parents(parent);
    if (!CreateDirectoryW(long_path(parent).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        throw_last_error(path_utf8(parent));
    }
}

}  // namespace

void create_private_directories(const std::filesystem::path& given) {
    // "a\b\" names the folder b, whose access is the one to set.
    const std::filesystem::path path = given.has_filename() ? given : given.parent_path();
    const Descriptor descriptor = private_descriptor();
    if (is_folder(path)) {
        protect(path, descriptor);
        return;
    }
    create_parents(path);
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
    if (CreateDirectoryW(long_path(path).c_str(), &attributes)) return;
    const DWORD code = GetLastError();
    // A folder made by someone else in the meantime is protected like any existing one.
    if (code != ERROR_ALREADY_EXISTS || !is_folder(path)) {
        SetLastError(code);
        throw_last_error(path_utf8(path));
    }
    protect(path, descriptor);
}

namespace {

// A length-queried Windows call that fills `text`: returns the length when it fit,
// grows `text` to the size asked for otherwise and calls again; 0 is a failure.
template <typename Call>
DWORD fill(std::wstring& text, Call call) {
    text.resize(MAX_PATH);
    for (;;) {
        const DWORD length = call(text.data(), static_cast<DWORD>(text.size()));
        if (length == 0 || length < text.size()) {
            text.resize(length);
            return length;
        }
        text.resize(length);
    }
}

// The name Windows gives the open file or folder once every link and junction on the
// way has been followed, in the usual drive or UNC notation; absent when nothing is
// there (a dangling link included).
std::optional<std::filesystem::path> final_path(const std::filesystem::path& path) {
    // No access asked for: the name is all we need, even of a folder we may not list;
    // backup semantics let a folder be opened at all.
    Handle file(CreateFileW(long_path(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
        throw_last_error(path_utf8(path));
    }
    std::wstring name;
    if (fill(name, [&](wchar_t* buffer, DWORD size) {
            return GetFinalPathNameByHandleW(file.get(), buffer, size,
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        }) == 0) {
        throw_last_error(path_utf8(path));
    }
    // The answer is an extended-length path, which other code would then compare
    // unequal to the same path written the usual way.
    constexpr std::wstring_view UNC = L"\\\\?\\UNC\\";
    constexpr std::wstring_view LOCAL = L"\\\\?\\";
    if (name.starts_with(UNC)) return L"\\\\" + name.substr(UNC.size());
    if (name.starts_with(LOCAL)) return name.substr(LOCAL.size());
    return name;
}

}  // namespace

std::filesystem::path resolve_links(const std::filesystem::path& path) {
    // Windows takes "." and ".." by name before it opens anything, so they go first,
    // as for every other program that opens the path.
    std::wstring text;
    if (fill(text, [&](wchar_t* buffer, DWORD size) {
            return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
        }) == 0) {
        throw_last_error(path_utf8(path));
    }
    const std::filesystem::path full = text;
    std::filesystem::path existing = full;
    std::filesystem::path rest;
    for (;;) {
        if (auto found = final_path(existing)) return rest.empty() ? *found : *found / rest;
        if (!existing.has_relative_path()) return full;
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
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

std::filesystem::path long_path(const std::filesystem::path& path) {
    // Below it, nothing changes: short paths are passed on exactly as before.
    constexpr std::size_t LIMIT = 248;
    const std::wstring& given = path.native();
    if (given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return path;
    std::wstring whole;
    if (fill(whole, [&](wchar_t* buffer, DWORD size) {
            return GetFullPathNameW(given.c_str(), size, buffer, nullptr);
        }) == 0) {
        return path;  // the call that uses it says what is wrong with it
    }
    if (whole.size() < LIMIT) return path;
    std::wstring form = L"\\\\?\\";
    if (whole.starts_with(L"\\\\")) {  // \\server\share\…
        form += L"UNC\\";
        form.append(whole, 2);
    } else {
        form += whole;
    }
    return form;
}

bool is_file(const std::filesystem::path& path) noexcept {
    try {
        const DWORD attributes = GetFileAttributesW(long_path(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace korvalt::platform
