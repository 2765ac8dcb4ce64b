/*
 * Converts text between UTF-8 and UTF-16 and turns Win32 error codes into exceptions. A failed
 * call's code goes through system_message, which fetches the system's UTF-16 text and narrows it,
 * and throw_last_error then picks the exception type from the code.
 */
#include "platform/windows.hpp"

#include "platform/errors.hpp"

namespace korvalt::platform {

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The first call only measures and the second fills. The explicit length keeps embedded nulls
    // and adds no terminator; a zero length would make the API fail, hence the early return.
    int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::string narrow(const std::wstring& utf16) {
    if (utf16.empty()) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                   nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, so the
    // text is copied before LocalFree.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length != 0 ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    if (text.empty()) return "Erreur système " + std::to_string(code);
    return narrow(text);
}

std::string path_utf8(const std::filesystem::path& path) {
    return narrow(path.wstring());
}

void throw_last_error(const std::string& what) {
    // Read before anything else, since the calls below can overwrite the thread's last error.
    DWORD code = GetLastError();
    std::string message = "[WinError " + std::to_string(code) + "] " + system_message(code);
    if (!what.empty()) message += " : " + what;
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        throw MissingFileError(message);
    if (code == ERROR_ACCESS_DENIED) throw AccessDeniedError(message);
    throw OsError(message);
}

}  // namespace korvalt::platform
