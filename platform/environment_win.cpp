#include "platform/environment.hpp"
#include "platform/windows.hpp"

#include <vector>

namespace korvalt::platform {

std::string from_system_encoding(const std::string& text) {
    if (text.empty()) return text;
    // Already UTF-8 (plain ASCII included): as it is.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                            static_cast<int>(text.size()), nullptr, 0) > 0)
        return text;
    const int size =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return text;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return narrow(wide);
}

std::optional<std::string> get_env(const std::string& name) {
    const std::wstring wide = widen(name);
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::vector<wchar_t> buffer(size);
    DWORD written = GetEnvironmentVariableW(wide.c_str(), buffer.data(), size);
    return narrow(std::wstring(buffer.data(), written));
}

std::filesystem::path home_dir() {
    if (auto profile = get_env("USERPROFILE"); profile && !profile->empty()) {
        return std::filesystem::path(widen(*profile));
    }
    auto drive = get_env("HOMEDRIVE");
    auto path = get_env("HOMEPATH");
    if (drive && path) return std::filesystem::path(widen(*drive + *path));
    return std::filesystem::path(L"C:\\");
}

}  // namespace korvalt::platform

namespace korvalt::platform {

std::filesystem::path default_program_files_x86() {
    return std::filesystem::path(L"C:/Program Files (x86)");
}

bool games_run_in_wine_prefixes() {
    return false;
}

}  // namespace korvalt::platform
