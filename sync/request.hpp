// One JSON exchange with the service.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sync/http.hpp"
#include "sync/json.hpp"

namespace korvalt {

inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{20000};

// How requests reach the service: the shared client and REQUEST_TIMEOUT, unless the
// caller (a test) passes a client that trusts its own authority or a shorter time-out.
struct ServiceChannel {
    const Opener* opener = nullptr;  // absent: OPENER()
    std::chrono::milliseconds timeout = REQUEST_TIMEOUT;

    const Opener& client() const { return opener != nullptr ? *opener : OPENER(); }
};

// GET `server + path` (POST when `data` is present, even empty), with the bearer
// token when `token` is given and not empty, every body labelled
// application/octet-stream; returns the decoded JSON reply.
// Throws HttpStatusError, NetworkError, ValueError.
Json request(std::string_view server, std::string_view path,
             std::optional<std::string_view> token = std::nullopt,
             std::optional<std::string_view> data = std::nullopt);

// Bounds on one exchange beyond the per-wait time-out; 0: none.
struct ReplyLimits {
    std::size_t max_bytes = 0;              // a longer 2xx body: ValueError, read no further
    std::chrono::milliseconds deadline{0};  // for the whole exchange: NetworkError
};

// The same through a given client and time-out.
Json request_with(const Opener& opener, std::chrono::milliseconds timeout, std::string_view server,
                  std::string_view path, std::optional<std::string_view> token = std::nullopt,
                  std::optional<std::string_view> data = std::nullopt, ReplyLimits limits = {});

}  // namespace korvalt
