// The reference web service: a local stand-in for the Korvalt service that serves
// what the program relies on (pairing, identity, uploads, the ranked-session lobby
// (ranked_lobby.hpp), the guide page, and the public site's release description and
// packages), for local runs, the demo and the tests. It listens on 127.0.0.1 only, on its own
// threads, from construction to destruction.
//
// It keeps no device token: a device is known by the SHA-256 digest of its token,
// which is what the pairing start sends and what a bearer token hashes to.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sync/json.hpp"

namespace korvalt::service {

// Largest upload kept; a bigger body is refused with 413.
inline constexpr std::size_t MAX_UPLOAD = 8388608;
// How long a pairing page stays valid after the pairing started.
inline constexpr std::chrono::minutes CODE_LIFETIME{10};

using ServiceClock = std::function<std::chrono::steady_clock::time_point()>;

struct ServiceOptions {
    int port = 0;                         // 0: an ephemeral port
    std::string host_name = "127.0.0.1";  // host written in the origin; binding is 127.0.0.1 always
    std::optional<std::filesystem::path> cert_file, key_file;  // both given: HTTPS
    bool auto_confirm = false;  // visiting the pairing page confirms the pairing at once
    std::optional<std::filesystem::path> ratings_file;  // JSON array of rating rows
    // Decides when pairing codes expire, and when the lobby's availability,
    // invitations and sessions lapse.
    ServiceClock clock = std::chrono::steady_clock::now;
    // Published releases, for "/api/updates/windows" and "/downloads/" (releases.hpp).
    std::optional<std::filesystem::path> releases_dir;
    // Packages are served at most this many bytes a second (0: as fast as they go), so
    // that a demo can show a download under way.
    std::uint64_t download_rate = 0;
};

// A small fixed set of rating rows, served when no ratings file is given.
Json sample_ratings();

// Reads a ratings file: a JSON array. Throws OsError or ValueError (French texts).
Json read_ratings(const std::filesystem::path& path);

class ReferenceService {
  public:
    // Binds and starts serving; throws RuntimeError when it cannot (port taken,
    // unusable certificate), OsError/ValueError for an unusable ratings file, OsError
    // for a releases folder that is not a folder.
    explicit ReferenceService(ServiceOptions options = {});
    ~ReferenceService();  // stops serving and waits for the server thread
    ReferenceService(const ReferenceService&) = delete;
    ReferenceService& operator=(const ReferenceService&) = delete;

    // "http://HOST:PORT" or "https://HOST:PORT", HOST being `host_name`.
    std::string origin() const;
    int port() const;

    // Confirms a pending pairing as its page's button does; false for an unknown or
    // expired code.
    bool confirm(const std::string& code);

    // The rows that /api/me and /api/sync answer with. Throws ValueError unless
    // `rows` is an array that can be sent as JSON.
    void set_ratings(const Json& rows);

    // The last body that the device with this token digest uploaded, if any.
    std::optional<std::string> last_upload(const std::string& digest) const;
    // Uploads accepted since the start, all devices together.
    std::size_t upload_count() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace korvalt::service
