// The hold on Windows: a handle with read access that shares the file for reading
// only, not inherited by the programs we start.
#include <algorithm>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/held_file.hpp"
#include "platform/windows.hpp"

namespace korvalt::platform {

struct HeldFile::State {
    std::filesystem::path path;
    HANDLE file = INVALID_HANDLE_VALUE;
};

HeldFile::HeldFile(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
    state_->path = path;
    // A folder does not open without backup semantics: it fails here with access denied.
    state_->file =
        CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (state_->file == INVALID_HANDLE_VALUE) throw_last_error(path_utf8(path));
    if (GetFileType(state_->file) != FILE_TYPE_DISK) {
        CloseHandle(state_->file);
        state_->file = INVALID_HANDLE_VALUE;
        SetLastError(ERROR_INVALID_PARAMETER);
        throw_last_error(path_utf8(path));
    }
}

HeldFile::~HeldFile() {
    if (state_->file != INVALID_HANDLE_VALUE) CloseHandle(state_->file);
}

std::size_t HeldFile::read(std::span<char> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(buffer.size() - filled, 1 << 30));
        DWORD got = 0;
        if (!ReadFile(state_->file, buffer.data() + filled, want, &got, nullptr)) {
            throw_last_error(path_utf8(state_->path));
        }
        if (got == 0) break;
        filled += got;
    }
    return filled;
}

const std::filesystem::path& HeldFile::path() const noexcept {
    return state_->path;
}

std::intptr_t HeldFile::native_handle() const noexcept {
    return reinterpret_cast<std::intptr_t>(state_->file);
}

}  // namespace korvalt::platform
