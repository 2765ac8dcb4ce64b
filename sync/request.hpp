// One JSON exchange with the service.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sync/http.hpp"
#include "sync/json.hpp"

namespace korvalt {

inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{20000};

// Bounds on one exchange beyond the per-wait time-out; 0: none.
struct ReplyLimits {
    std::size_t max_bytes = 0;              // a longer 2xx body: ValueError, read no further
    std::chrono::milliseconds deadline{0};  // for the whole exchange: NetworkError
    ProgressRule progress{};                // HttpRequest::progress: NetworkError
};

// Every service reply: a server that sends without end, or one byte now and then so
// that no single wait runs out, must still let the caller go on. One larger than this
// is refused unread, and an exchange that has not ended by the deadline fails.
inline constexpr ReplyLimits SERVICE_LIMITS{4u << 20, std::chrono::seconds(30)};

// What a transfer of a known size (an upload of the save, the download of a release)
// may add to a deadline, in bytes per second: half of what a 256 kbit/s line carries,
// so that such a line (still common) gets there with time to spare. A transfer that
// stops moving is caught long before by TRANSFER_PROGRESS or the download's own rule.
inline constexpr std::uint64_t SLOWEST_RATE = 16384;
// A large transfer fails once fewer than these bytes went either way in a minute.
inline constexpr ProgressRule TRANSFER_PROGRESS{4096, std::chrono::seconds(60)};
constexpr std::chrono::milliseconds transfer_allowance(std::uint64_t bytes) {
    return std::chrono::milliseconds(bytes * 1000 / SLOWEST_RATE);
}

// Whether a POST may reach the service twice when its reply is lost (HttpRequest::
// repeatable): `repeatable` for one the service carries out once however often it comes
// (the save upload, an availability change), `once` for any other. GETs always may.
enum class Post { once, repeatable };

// How requests reach the service: the shared client, REQUEST_TIMEOUT and SERVICE_LIMITS,
// unless the caller (a test) passes a client that trusts its own authority or shorter
// limits.
struct ServiceChannel {
    const Opener* opener = nullptr;  // absent: OPENER()
    std::chrono::milliseconds timeout = REQUEST_TIMEOUT;
    ReplyLimits limits = SERVICE_LIMITS;

    const Opener& client() const { return opener != nullptr ? *opener : OPENER(); }
};

// GET `server + path` (POST when `data` is present, even empty), with the bearer
// token when `token` is given and not empty, every body labelled
// application/octet-stream; returns the decoded JSON reply, within SERVICE_LIMITS (or
// the channel's) like every service request.
// Throws HttpStatusError, NetworkError, ValueError ("Réponse du serveur trop
// volumineuse." for a reply over the size limit).
Json request(std::string_view server, std::string_view path,
             std::optional<std::string_view> token = std::nullopt,
             std::optional<std::string_view> data = std::nullopt,
             const ServiceChannel& channel = {}, Post post = Post::once);

// The same through a given client and time-out.
Json request_with(const Opener& opener, std::chrono::milliseconds timeout, std::string_view server,
                  std::string_view path, std::optional<std::string_view> token = std::nullopt,
                  std::optional<std::string_view> data = std::nullopt, ReplyLimits limits = {},
                  Post post = Post::once);

}  // namespace korvalt
