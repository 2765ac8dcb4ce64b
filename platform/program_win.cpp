/*
 * Asks Windows for the executable's path and for the wide command line, which it splits and turns
 * into UTF-8.
 */
#include <vector>

#include "platform/program.hpp"
#include "platform/windows.hpp"
// After windows.h.
#include <shellapi.h>

namespace korvalt::platform {

std::filesystem::path program_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A path that fits returns a length without its terminator, so below the buffer's size; a
        // length equal to it means a cut path, and the buffer doubles.
        if (length < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path program_dir() {
    return program_path().parent_path();
}

std::vector<std::string> arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) result.push_back(narrow(wide[i]));
    // The array and its strings are one block, freed once all are copied.
    LocalFree(wide);
    return result;
}

bool installs_own_updates() {
    return true;
}

}  // namespace korvalt::platform
