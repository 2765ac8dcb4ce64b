// The parts of the logon option that are plain data, the same on every system so
// that each can be checked anywhere.
#include <system_error>

#include "platform/errors.hpp"
#include "platform/startup.hpp"

namespace korvalt::platform {
namespace {

std::string utf8(const std::filesystem::path& path) {
    std::filesystem::path preferred = path;
    preferred.make_preferred();
    const std::u8string text = preferred.u8string();
    return std::string(text.begin(), text.end());
}

// One argument of an Exec line: quoted whole, with the four characters that stay
// special inside quotes escaped by a backslash, and "%" doubled (field codes).
std::string exec_argument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    return quoted + '"';
}

// A desktop entry's string value: backslashes doubled, line breaks and tabs escaped.
std::string entry_value(const std::string& value) {
    std::string escaped;
    for (char c : value) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\t':
                escaped += "\\t";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::string autostart_entry(const std::filesystem::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Korvalt Sync\n"
           "Exec=" +
           entry_value(exec_argument(utf8(executable)) + " --background") +
           "\n"
           "Terminal=false\n";
}

void remove_startup_shortcut() {
    const std::filesystem::path shortcut = startup_shortcut();
    std::error_code error;
    std::filesystem::remove(shortcut, error);  // false without error when it is not there
    if (error) throw_os_error(error.value(), utf8(shortcut));
}

}  // namespace korvalt::platform
