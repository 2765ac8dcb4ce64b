// The program's one HTTPS client.
//
// It verifies the certificate and host name, never follows a redirect, adds no header
// of its own, and takes its time-out from each caller. It is safe to use from several
// threads at once: an exchange has a connection to itself while it runs, and leaves it
// open afterwards for a later exchange with the same origin, so that a program that
// asks the service every few seconds does not pay a new connection and a new TLS
// handshake each time (a new connection resumes an earlier TLS session).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.hpp"
#include "sync/progress.hpp"

namespace korvalt {

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers;      // "Name: value"
    std::optional<std::string_view> body;  // present: POST with this body; absent: GET
    // Whether the server may get the request twice. Lost on a kept connection (which
    // looks the same as a server that read it and died), a GET or a repeatable POST is
    // sent again once on a new connection; any other POST goes on a new connection
    // (which resumes the TLS session), so that losing it is a failure, never a second
    // sending of something the server may have carried out already.
    bool repeatable = false;
    std::chrono::milliseconds timeout{20000};  // for connecting and for each wait for data
    // For the whole exchange, however steadily the data trickles in; 0: none.
    std::chrono::milliseconds deadline{0};
    // Bytes that must move, sent and received together, in every window of the
    // exchange once the request is on its way; none by default.
    ProgressRule progress{};
    // When given, called with the number of body bytes received so far whenever the
    // exchange moves and at least once a second while it waits, so that a caller can
    // hold a transfer to a rule of its own; what it throws ends the exchange and leaves
    // `Opener::send`.
    std::function<void(std::uint64_t received)> watch{};
};

// An exchange that broke its progress rule.
inline constexpr const char* STALLED_TEXT =
    "L’échange n’avance plus : connexion trop lente ou interrompue.";

// Receives the body of a 2xx reply block by block. Returning false stops reading:
// the exchange ends there and the connection is closed. It may throw; the exception
// then leaves `Opener::send`.
using BodySink = std::function<bool(std::string_view block)>;

// A 2xx reply whose body ended, with an orderly close, before the length its headers
// announced. To most callers a broken exchange like any other; a caller that checks
// the length of what it received itself may take the bytes that came as the body.
class CutShortBody : public NetworkError {
  public:
    using NetworkError::NetworkError;
};

// What the client asks of libcurl for one exchange beyond the request itself.
struct Transport {
    long ssl_options = 0;  // CURLSSLOPT_* bits
    // PEM roots trusted instead of the system's default store; null: that store.
    std::shared_ptr<const std::string> trusted;
    // The ways to this address that the system names, in the order to try them: a
    // proxy, or an empty text for a direct connection. None: libcurl's own choice (its
    // environment).
    std::vector<std::string> proxies;
};

class ConnectionPool;

class Opener {
  public:
    // Trusts the system's default store, or the PEM bundle `ca_bundle` (read through the
    // system's wide file names, whatever the folder is called). Where the platform adds
    // its own store's roots (platform/trust_store.hpp), a carried bundle is trusted
    // together with them.
    explicit Opener(std::optional<std::filesystem::path> ca_bundle = std::nullopt);

    // One exchange. For a 2xx reply the body goes to `sink` and the status is returned.
    // Any other status (redirects included): HttpStatusError with the reply body.
    // A failed exchange: NetworkError (CutShortBody for a body that ended early).
    // Ctrl+C in the console command: Interrupted.
    int send(const HttpRequest& request, const BodySink& sink) const;

    // The whole body of a 2xx reply.
    std::string fetch(const HttpRequest& request) const;

    // How an exchange with `url` is made: revocation checked where the system can tell,
    // the trusted roots and the system's proxy for it. Throws NetworkError when the
    // carried bundle could not be read. The carried bundle and the roots of the system's
    // own store that join it are read again only once TRUSTED_ROOTS_LIFETIME has gone
    // by: a program that asks the service every few seconds need not read them each
    // time, and one that runs for days still follows them within minutes (an authority
    // the user adds, one the distribution removes from the system's file that the Linux
    // package carries). A bundle that cannot be read again keeps the last one read.
    // The system's default store, which libcurl reads itself, follows the same rule.
    Transport transport(const std::string& url) const;

    static constexpr std::chrono::minutes TRUSTED_ROOTS_LIFETIME{10};

    // Where the time for TRUSTED_ROOTS_LIFETIME comes from: the steady clock by
    // default; tests move it on.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    void tell_time_with(Clock clock) { clock_ = std::move(clock); }

    // Where the ways to an address come from: the system's settings by default
    // (platform::system_proxies). Tests name their own list of ways, which Linux's
    // settings never give.
    using ProxyLookup = std::function<std::vector<std::string>(const std::string& url)>;
    void look_up_proxies_with(ProxyLookup lookup) { proxy_lookup_ = std::move(lookup); }

  private:
    struct TrustedRoots;
    // Both shared by copies of this client; the pool lives as long as an exchange still
    // uses it.
    std::shared_ptr<ConnectionPool> pool_;
    std::shared_ptr<TrustedRoots> roots_;
    std::optional<std::filesystem::path> bundle_;  // the carried bundle
    ProxyLookup proxy_lookup_;
    Clock clock_;
};

// The HTTP client library and its TLS library: "libcurl 7.88.1 · OpenSSL/3.0.15". The
// library is loaded for it where it is loaded on demand.
std::string http_client_version();

// The proxy through which `url` goes, as "host:port" and never with the credentials a
// proxy address may carry: the system's settings (Windows), else the variables of the
// environment that libcurl reads (https_proxy, all_proxy, ...); absent: none.
std::optional<std::string> proxy_in_use(const std::string& url);

// "host:port" of a proxy address ("http://user:secret@host:3128/" gives "host:3128").
std::string proxy_host_port(std::string_view proxy);

// The shared client, built on first use and never destroyed (workers may still be in
// an exchange while the process ends). In packaged mode it trusts the CA bundle
// carried beside the program, otherwise the system's store.
const Opener& OPENER();

}  // namespace korvalt
