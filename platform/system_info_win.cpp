/*
 * Describes Windows by asking the running system: ntdll for the version and for Wine, the native
 * system information for the processor, the process token for elevation. A failed query gives a
 * fixed text or false instead of an error.
 */
#include "platform/system_info.hpp"
#include "platform/windows.hpp"

namespace korvalt::platform {

std::string system_description() {
    // GetVersionEx answers what the manifest declares; ntdll's RtlGetVersion the truth.
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW version{};
    // The size must be filled in before the call: it tells the system which structure it was
    // handed.
    version.dwOSVersionInfoSize = sizeof version;
    // This adds no reference to the module, so there is nothing to free.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get = ntdll ? reinterpret_cast<RtlGetVersion>(
                                 reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                           : nullptr;
    // The call returns an NTSTATUS, where 0 is success. Leaving here also skips the Wine note.
    if (get == nullptr || get(&version) != 0) return "Windows (version inconnue)";
    // Appended piece by piece: GCC 12 at -O3 misreads "text" + a temporary string (-Wrestrict).
    std::string text = "Windows ";
    text += std::to_string(version.dwMajorVersion);
    text += '.';
    text += std::to_string(version.dwMinorVersion);
    text += '.';
    text += std::to_string(version.dwBuildNumber);
    if (version.szCSDVersion[0] != L'\0') {
        text += ' ';
        text += narrow(version.szCSDVersion);
    }
    // Wine says so in ntdll: a report from Linux players running the Windows program.
    if (ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr) {
        using WineVersion = const char*(CDECL*)();
        const auto wine = reinterpret_cast<WineVersion>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
        text += std::string(" · Wine ") + wine();
    }
    return text;
}

std::string architecture() {
    SYSTEM_INFO info{};
    // Unlike GetSystemInfo, this tells a 32-bit program on 64-bit x64 Windows the real
    // architecture: "x86_64", not "x86".
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64:
            return "x86_64";
        case PROCESSOR_ARCHITECTURE_ARM64:
            return "arm64";
        case PROCESSOR_ARCHITECTURE_INTEL:
            return "x86";
        default:
            return "inconnue";
    }
}

bool elevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    // The outcome is kept in a variable so that the token is closed on success and failure alike.
    const bool got =
        GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != 0;
    CloseHandle(token);
    return got && elevation.TokenIsElevated != 0;
}

std::string home_placeholder() {
    return "%USERPROFILE%";
}

}  // namespace korvalt::platform
