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
#include <string_view>

#include "sync/json.hpp"

namespace korvalt::service {

// Largest upload kept; a bigger body is refused with 413.
inline constexpr std::size_t MAX_UPLOAD = 8388608;
// Largest body of any other request (the ranked actions, the pairing start and
// confirmation): a bigger one is refused with 413 before it is read.
inline constexpr std::size_t MAX_SMALL_BODY = 4096;
// How long a pairing page stays valid after the pairing started.
inline constexpr std::chrono::minutes CODE_LIFETIME{10};

// What the service keeps at most, so that no caller can make it grow without end.
// Pairings waiting for their confirmation: a new start beyond them is refused (503)
// until one is confirmed or expires, rather than pushing out a pairing under way.
inline constexpr std::size_t MAX_PENDING_PAIRINGS = 1000;
// Paired devices: a new one beyond them pushes out the device unused for the longest
// time, which must pair again, as a real service lets idle device tokens lapse.
inline constexpr std::size_t MAX_PAIRED_DEVICES = 10000;
// Uploads kept (the last of each device) and their bytes together: a new upload
// beyond them pushes out the oldest kept ones; it is acknowledged all the same.
inline constexpr std::size_t MAX_STORED_UPLOADS = 1000;
inline constexpr std::size_t MAX_STORED_UPLOAD_BYTES = 32 * MAX_UPLOAD;
// Characters listed in the ranked lobby: a new player beyond them takes the place of
// the one whose availability lapsed first; when none has lapsed, refused (503).
inline constexpr std::size_t MAX_LOBBY_PLAYERS = 10000;
// Ranked sessions and invitations at once: one more is refused (503).
inline constexpr std::size_t MAX_RANKED_SESSIONS = 10000;

// The caps above, which a test may lower to reach them in a few requests.
struct ServiceLimits {
    std::size_t pending_pairings = MAX_PENDING_PAIRINGS;
    std::size_t paired_devices = MAX_PAIRED_DEVICES;
    std::size_t stored_uploads = MAX_STORED_UPLOADS;
    std::size_t stored_upload_bytes = MAX_STORED_UPLOAD_BYTES;
    std::size_t lobby_players = MAX_LOBBY_PLAYERS;
    std::size_t ranked_sessions = MAX_RANKED_SESSIONS;
};

using ServiceClock = std::function<std::chrono::steady_clock::time_point()>;

struct ServiceOptions {
    int port = 0;  // 0: an ephemeral port
    // Host written in the origin; binding is 127.0.0.1 always. Requests are answered
    // only when their Host header names this host, 127.0.0.1 or localhost, with the
    // service's port (is_own_host).
    std::string host_name = "127.0.0.1";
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
    ServiceLimits limits;
    // How long a client's connection is kept for its next request: at most
    // `keep_requests` requests on one connection, `keep_seconds` without one. One
    // request (the default) ends each connection with its reply, so that a service
    // destroyed in a test stops at once: the library waits for a kept connection's next
    // request, or for its idle time to run out, before it lets the service go.
    std::size_t keep_requests = 1;
    int keep_seconds = 5;
};

// Whether `host` (the value of a request's Host header) names the service listening
// on `port` under `host_name`: "127.0.0.1:PORT", "localhost:PORT" or
// "HOST_NAME:PORT", the host compared without regard to ASCII case. The port may be
// left out only where it is the scheme's own (80, or 443 with `tls`), as clients do.
// Anything else, a page reached through a DNS name rebound to 127.0.0.1 included, is
// not the service's.
bool is_own_host(std::string_view host, const std::string& host_name, int port, bool tls);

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

    // The last body that the device with this token digest uploaded, if it is still
    // kept (see MAX_STORED_UPLOADS).
    std::optional<std::string> last_upload(const std::string& digest) const;
    // Uploads accepted since the start, all devices together.
    std::size_t upload_count() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace korvalt::service
