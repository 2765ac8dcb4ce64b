#include "sync/device_token.hpp"

#include <algorithm>

#include "platform/atomic_write.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "sync/crypto.hpp"
#include "sync/paths.hpp"

namespace korvalt {

std::string token_key(const std::string& server, const std::string& save) {
    return sha256_hex(server + "\n" + save);
}

std::filesystem::path token_path(const std::string& server, const std::string& save,
                                 const std::filesystem::path& dir) {
    return dir / (token_key(server, save) + ".token");
}

//  renew  create  stored  ->  result
//  no     yes     yes         the stored token
//  no     yes     no          a new token, stored
//  yes    yes     either      a new token replacing the stored one
//  no     no      yes         the stored token
//  no     no      no          absent, nothing created
//  yes    no      either      absent, nothing read or created
std::optional<std::string> device_token(const std::string& server, const std::string& save,
                                        bool renew, bool create, const std::filesystem::path& dir) {
    const std::filesystem::path file = token_path(server, save, dir);
    if (!renew) {
        try {
            std::string stored = platform::read_file(file);
            // Only what this program writes: 64 lower-case hexadecimal digits. Anything
            // else (a line break would add lines to every request's headers) is refused.
            if (stored.size() != 64 || !std::all_of(stored.begin(), stored.end(), [](char c) {
                    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                })) {
                throw ValueError("Jeton d’appareil illisible : " + path_text(file));
            }
            return stored;
        } catch (const MissingFileError&) {
            // no token yet
        }
    }
    if (!create) return std::nullopt;
    platform::create_private_directories(dir);
    std::string token = random_hex(32);
    atomic_write(file, token, platform::Access::owner_only);
    return token;
}

}  // namespace korvalt
