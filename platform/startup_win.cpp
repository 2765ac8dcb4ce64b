#include <system_error>

#include "platform/environment.hpp"
#include "platform/errors.hpp"
#include "platform/startup.hpp"
#include "platform/windows.hpp"
// After windows.h.
#include <knownfolders.h>
#include <shlobj.h>

namespace korvalt::platform {
namespace {

constexpr const wchar_t* STARTUP_NAME = L"Korvalt Sync.lnk";
// Where Windows records which shortcuts of the Startup folder the player switched off.
constexpr const wchar_t* STARTUP_APPROVED =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder";

}  // namespace

std::filesystem::path startup_shortcut() {
    // The known folder, as the shell finds it: redirected, moved or left where it is.
    // The registry's shell-folder values are kept for old programs only.
    PWSTR folder = nullptr;
    const HRESULT result =
        SHGetKnownFolderPath(FOLDERID_Startup, KF_FLAG_DONT_VERIFY, nullptr, &folder);
    if (FAILED(result) || folder == nullptr) {
        CoTaskMemFree(folder);
        throw OsError("Dossier de démarrage introuvable : " +
                      system_message(static_cast<DWORD>(result)));
    }
    std::filesystem::path path(folder);
    CoTaskMemFree(folder);
    return path / STARTUP_NAME;
}

bool startup_enabled() {
    try {
        std::error_code error;
        if (!std::filesystem::is_regular_file(startup_shortcut(), error)) return false;
    } catch (const OsError&) {
        return false;
    }
    // Twelve bytes: a state (2 or 6 on, 3 or 7 off: the lowest bit says "switched off")
    // and the time it was switched off.
    BYTE record[16] = {};
    DWORD size = sizeof record;
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, STARTUP_APPROVED, STARTUP_NAME,
                                        RRF_RT_REG_BINARY, nullptr, record, &size);
    if (status != ERROR_SUCCESS || size == 0) return true;  // never switched off
    return (record[0] & 1) == 0;
}

void forget_startup_refusal() noexcept {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, STARTUP_APPROVED, STARTUP_NAME);
}

const char* startup_option_text() {
    return "Démarrer en arrière-plan à l’ouverture de Windows";
}

}  // namespace korvalt::platform
