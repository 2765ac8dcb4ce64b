// A valid release description for the update tests.
#pragma once

#include <string>

#include "sync/json.hpp"

namespace korvalt::test {

inline constexpr const char* RELEASE_DIGEST =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Version `version`, its package path, a well-formed digest and 1024 bytes.
inline Json release_of(const std::string& version) {
    Json release = Json::object();
    release["version"] = version;
    release["path"] = "/downloads/Korvalt-Sync-" + version + "-Windows-x64.msi";
    release["sha256"] = RELEASE_DIGEST;
    release["size"] = 1024;
    return release;
}

}  // namespace korvalt::test
