#include <vector>

#include "platform/program.hpp"
#include "platform/windows.hpp"

namespace korvalt::platform {

std::filesystem::path program_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path program_dir() { return program_path().parent_path(); }

}  // namespace korvalt::platform
