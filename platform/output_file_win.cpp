/*
 * Streams bytes into a newly created file through a Win32 handle, and copies a file by leaving the
 * content to CopyFileW and then stamping the source's times on the result. INVALID_HANDLE_VALUE
 * marks a closed OutputFile: write() then throws, while close() and the destructor do nothing.
 * Paths go through long_path on their way to the system, and errors name them through path_utf8.
 */
#include <algorithm>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/output_file.hpp"
#include "platform/windows.hpp"

namespace korvalt::platform {
struct OutputFile::State {
    std::filesystem::path path;
    HANDLE file = INVALID_HANDLE_VALUE;
};

OutputFile::OutputFile(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
    state_->path = path;
    // Share mode 0 keeps others from opening the file for reading or writing until it is closed;
    // CREATE_NEW fails when the path exists.
    state_->file = CreateFileW(long_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (state_->file == INVALID_HANDLE_VALUE) throw_last_error(path_utf8(path));
}

OutputFile::~OutputFile() {
    if (state_->file != INVALID_HANDLE_VALUE) CloseHandle(state_->file);
}

void OutputFile::write(std::string_view bytes) {
    if (state_->file == INVALID_HANDLE_VALUE) {
        throw OsError("Fichier déjà fermé : " + path_utf8(state_->path));
    }
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, and a size of exactly 4 GiB would be cast to 0. With the
        // cap, 3 GiB goes out as three requests of 1 GiB.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
        DWORD put = 0;
        if (!WriteFile(state_->file, bytes.data(), want, &put, nullptr)) {
            throw_last_error(path_utf8(state_->path));
        }
        bytes.remove_prefix(put);
    }
}

void OutputFile::close() {
    if (state_->file == INVALID_HANDLE_VALUE) return;
    HANDLE file = state_->file;
    // Reset first, so that a failed CloseHandle is not repeated by the destructor.
    state_->file = INVALID_HANDLE_VALUE;
    if (!CloseHandle(file)) throw_last_error(path_utf8(state_->path));
}

void copy_file_keeping_times(const std::filesystem::path& from, const std::filesystem::path& to) {
    // CopyFileW keeps the attributes and the modification time; the access and
    // creation times are then taken from the source as well.
    if (!CopyFileW(long_path(from).c_str(), long_path(to).c_str(), TRUE))
        throw_last_error(path_utf8(from));
    // Asks for attributes only and shares everything, so that programs already using the source do
    // not block this open.
    HANDLE source = CreateFileW(long_path(from).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (source == INVALID_HANDLE_VALUE) throw_last_error(path_utf8(from));
    FILETIME created{}, accessed{}, written{};
    const BOOL read = GetFileTime(source, &created, &accessed, &written);
    CloseHandle(source);
    if (!read) throw_last_error(path_utf8(from));
    HANDLE target = CreateFileW(long_path(to).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (target == INVALID_HANDLE_VALUE) throw_last_error(path_utf8(to));
    const BOOL set = SetFileTime(target, &created, &accessed, &written);
    CloseHandle(target);
    if (!set) throw_last_error(path_utf8(to));
}

}  // namespace korvalt::platform
