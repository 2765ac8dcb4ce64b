// Windows header set-up and UTF-8 <-> UTF-16 conversions, for the *_win.cpp files only.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <string>

namespace korvalt::platform {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);
// A path as UTF-8 text, for messages. Never `path.string()`, which converts to the ANSI
// code page and throws on a name outside it.
std::string path_utf8(const std::filesystem::path& path);
// The system's message text for a Win32 error code.
std::string system_message(DWORD code);
[[noreturn]] void throw_last_error(const std::string& what);

}  // namespace korvalt::platform
