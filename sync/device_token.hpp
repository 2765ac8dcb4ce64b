// The device token: what identifies this computer and save to the service.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvalt {

// SHA-256 of "<server>\n<save>", 64 hex digits: the token file's name without ".token".
std::string token_key(const std::string& server, const std::string& save);

// Path of the token file for this origin and save text, in `dir`.
std::filesystem::path token_path(const std::string& server, const std::string& save,
                                 const std::filesystem::path& dir);

// The stored token, a new one (stored) when allowed, or absent; see the table in
// the source. `dir` is the data directory.
std::optional<std::string> device_token(const std::string& server, const std::string& save,
                                        bool renew, bool create, const std::filesystem::path& dir);

}  // namespace korvalt
