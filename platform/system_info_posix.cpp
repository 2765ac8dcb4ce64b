/*
 * Describes the system from uname, os-release and the process's user id, asked anew on each call.
 * A source that fails is left out or replaced by a fixed text.
 */
#include "platform/system_info.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>

namespace korvalt::platform {
namespace {

// PRETTY_NAME of os-release, without its quotes.
std::string distribution() {
    // The first file with the line wins; one that cannot be opened gives no lines, and the loop
    // moves on.
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("PRETTY_NAME=")) continue;
            std::string value = line.substr(12);
            // The size check keeps a lone quote from counting as both ends.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

}  // namespace

std::string system_description() {
    utsname names{};
    std::string text = uname(&names) == 0 ? std::string(names.sysname) + " " + names.release
                                          : std::string("système inconnu");
    if (const std::string name = distribution(); !name.empty()) text += " · " + name;
    return text;
}

std::string architecture() {
    utsname names{};
    return uname(&names) == 0 ? names.machine : "inconnue";
}

bool elevated() {
    // The effective user id decides, so a set-uid root start counts as elevated.
    return geteuid() == 0;
}

std::string home_placeholder() {
    return "~";
}

}  // namespace korvalt::platform
