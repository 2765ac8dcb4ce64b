#include <vector>

#include "platform/environment.hpp"
#include "platform/errors.hpp"
#include "platform/startup.hpp"
#include "platform/windows.hpp"

namespace korvalt::platform {
namespace {

constexpr const wchar_t* SHELL_FOLDERS =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr const wchar_t* STARTUP_NAME = L"Korvalt Sync.lnk";

// The "Startup" value as stored (REG_EXPAND_SZ as a rule), or absent.
bool read_startup_value(std::wstring& value) {
    DWORD size = 0;
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, SHELL_FOLDERS, L"Startup", flags,
                                            nullptr, buffer.data(), &bytes);
        if (status == ERROR_SUCCESS) {
            value.assign(buffer.data());
            return true;
        }
        if (status != ERROR_MORE_DATA) return false;
        size = bytes;  // grew meanwhile: try again with the size it has now
    }
    return false;
}

bool expand(const std::wstring& text, std::wstring& expanded) {
    DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    for (int attempt = 0; size != 0 && attempt < 4; ++attempt) {
        std::vector<wchar_t> buffer(size);
        const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), size);
        if (needed == 0) return false;
        if (needed <= size) {
            expanded.assign(buffer.data());
            return true;
        }
        size = needed;
    }
    return false;
}

}  // namespace

std::filesystem::path startup_shortcut() {
    std::wstring value;
    std::wstring folder;
    if (read_startup_value(value) && expand(value, folder)) {
        return std::filesystem::path(folder) / STARTUP_NAME;
    }
    const auto appdata = get_env("APPDATA");
    if (!appdata || appdata->empty()) {
        throw OsError(
            "Dossier de démarrage introuvable : ni la valeur « Startup » du registre, "
            "ni APPDATA.");
    }
    return std::filesystem::path(widen(*appdata)) / L"Microsoft" / L"Windows" / L"Start Menu" /
           L"Programs" / L"Startup" / STARTUP_NAME;
}

const char* startup_option_text() {
    return "Démarrer en arrière-plan à l’ouverture de Windows";
}

}  // namespace korvalt::platform
