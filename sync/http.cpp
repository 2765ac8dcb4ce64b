#include "sync/http.hpp"

#include <curl/curl.h>

#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "journal/journal.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/program.hpp"
#include "platform/proxy.hpp"
#include "platform/trust_store.hpp"
#include "sync/build_config.hpp"

namespace korvalt {
namespace {

// An error reply's body is kept for the catcher, up to this size.
constexpr std::size_t MAX_ERROR_BODY = 1 << 20;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            journal::error("réseau", "libcurl indisponible");
            throw NetworkError("Client HTTPS indisponible.");
        }
        journal::info("réseau", "client HTTPS : {}", http_client_version());
    });
}

// The names of the certificate that the server at `url` presents ("sujet … · émetteur
// …"), for the journal line of a refused connection: the TLS libraries keep nothing of
// a certificate they refused, so a second handshake is made for it alone, through the
// same proxy, verifying nothing and sending nothing (CURLOPT_CONNECT_ONLY). Empty when
// it cannot tell.
std::string presented_certificate(const std::string& url, const std::optional<std::string>& way) {
    CURL* probe = curl_easy_init();
    if (probe == nullptr) return {};
    curl_easy_setopt(probe, CURLOPT_URL, url.c_str());
    curl_easy_setopt(probe, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(probe, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(probe, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(probe, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(probe, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(probe, CURLOPT_CERTINFO, 1L);
    curl_easy_setopt(probe, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(probe, CURLOPT_TIMEOUT_MS, 5000L);
    if (way) curl_easy_setopt(probe, CURLOPT_PROXY, way->c_str());
    std::string subject, issuer;
    if (curl_easy_perform(probe) == CURLE_OK) {
        curl_certinfo* chain = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CERTINFO, &chain) == CURLE_OK && chain != nullptr &&
            chain->num_of_certs > 0) {
            for (curl_slist* field = chain->certinfo[0]; field != nullptr; field = field->next) {
                const std::string_view text = field->data;
                if (text.starts_with("Subject:")) subject = text.substr(8);
                if (text.starts_with("Issuer:")) issuer = text.substr(7);
            }
        }
    }
    curl_easy_cleanup(probe);
    if (subject.empty() && issuer.empty()) return {};
    return "certificat présenté : sujet « " + subject + " » · émetteur « " + issuer + " »";
}

bool certificate_refused(CURLcode code) {
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR ||
           code == CURLE_SSL_ISSUER_ERROR;
}

struct Exchange {
    const BodySink* sink = nullptr;
    const std::function<void(std::uint64_t)>* watch = nullptr;
    long status = 0;
    bool stopped_by_sink = false;
    bool timed_out = false;
    bool stalled = false;
    ProgressRule rule;
    std::optional<ProgressWindow> progress;  // held to `rule` from the sending on
    bool interrupted = false;
    std::exception_ptr failure;
    std::string error_body;
    std::chrono::milliseconds timeout{};
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> deadline;
    curl_off_t last_up = 0;
    CURL* handle = nullptr;
    // Whether the request has gone out on its connection. The stall clock starts then:
    // a proxy lookup, the proxy's own connection and a slow revocation check in the
    // TLS handshake are bounded by the connection's own time-out, not by it.
    bool sent = false;

    void touch() { last_activity = std::chrono::steady_clock::now(); }
};

// Whether `code` says the way itself (a proxy, or the direct connection) could not be
// reached, before anything of the request went out.
bool way_unreachable(CURLcode code, const Exchange& exchange) {
    if (exchange.sent || exchange.interrupted) return false;
    return code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT ||
           code == CURLE_PROXY || code == CURLE_OPERATION_TIMEDOUT;
}

int on_sending(void* user, char*, char*, int, int) {
    auto* exchange = static_cast<Exchange*>(user);
    exchange->sent = true;
    exchange->touch();
    return CURL_PREREQFUNC_OK;
}

size_t on_header(char*, size_t size, size_t count, void* user) {
    static_cast<Exchange*>(user)->touch();
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    exchange->touch();
    const size_t length = size * count;
    curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &exchange->status);
    if (exchange->status < 200 || exchange->status > 299) {
        const size_t room = MAX_ERROR_BODY - exchange->error_body.size();
        exchange->error_body.append(data, std::min(room, length));
        return exchange->error_body.size() < MAX_ERROR_BODY ? length : 0;
    }
    try {
        if (!(*exchange->sink)(std::string_view(data, length))) {
            exchange->stopped_by_sink = true;
            return 0;
        }
    } catch (...) {
        exchange->failure = std::current_exception();
        return 0;
    }
    return length;
}

// Called often during the exchange: the per-wait time-out and Ctrl+C live here.
int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
    auto* exchange = static_cast<Exchange*>(user);
    if (platform::interrupt_requested()) {
        exchange->interrupted = true;
        return 1;
    }
    if (up_now != exchange->last_up) {
        exchange->last_up = up_now;
        exchange->touch();
    }
    const auto now = std::chrono::steady_clock::now();
    if ((exchange->sent && now - exchange->last_activity > exchange->timeout) ||
        (exchange->deadline && now > *exchange->deadline)) {
        exchange->timed_out = true;
        return 1;
    }
    const auto moved = static_cast<std::uint64_t>(up_now + down_now);
    if (exchange->sent && exchange->rule.bytes > 0 && !exchange->progress)
        exchange->progress.emplace(exchange->rule, now);
    if (exchange->progress && exchange->progress->stalled(moved, now)) {
        exchange->stalled = true;
        return 1;
    }
    if (*exchange->watch) {
        try {
            (*exchange->watch)(static_cast<std::uint64_t>(down_now));
        } catch (...) {
            exchange->failure = std::current_exception();
            return 1;
        }
    }
    return 0;
}

std::string describe(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "Nom de serveur introuvable";
        case CURLE_COULDNT_CONNECT:
            return "Connexion au serveur impossible";
        case CURLE_OPERATION_TIMEDOUT:
            return "Le serveur ne répond pas (délai dépassé)";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
            return "Connexion sécurisée refusée";
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_WEIRD_SERVER_REPLY:
            return "Échange interrompu avec le serveur";
        default:
            return "Échec de l’échange avec le serveur";
    }
}

// Whether the header line `line` ("Name: value") is named `name` (in lower case).
bool is_header(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = line[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i]) return false;
    }
    return true;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// "scheme://host:port" of `url`: the connections an exchange may reuse.
std::string origin_of(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

}  // namespace

// The easy handles of one client, each with the connection of its last exchange kept
// open (libcurl keeps it in the handle), and the TLS sessions that every handle may
// resume. A handle serves one exchange at a time, taken from here and given back: the
// connection cache itself is not shared between threads, which libcurl does not
// support (its known bug 11.11), only the session and name caches are, through a share
// object with a lock for each kind of data.
class ConnectionPool {
  public:
    ConnectionPool() {
        share_ = curl_share_init();
        if (share_ == nullptr) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~ConnectionPool() {
        for (const Idle& idle : idle_) curl_easy_cleanup(idle.handle);
        if (share_ != nullptr) curl_share_cleanup(share_);
    }
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // A handle for an exchange with `origin`: the one whose connection goes there when
    // there is one, else the idle handle used longest ago, else a new one.
    CURL* take(const std::string& origin) {
        {
            std::lock_guard hold(mutex_);
            for (auto idle = idle_.rbegin(); idle != idle_.rend(); ++idle) {
                if (idle->origin == origin) {
                    CURL* handle = idle->handle;
                    idle_.erase(std::next(idle).base());
                    return handle;
                }
            }
            if (!idle_.empty()) {
                CURL* handle = idle_.front().handle;
                idle_.erase(idle_.begin());
                return handle;
            }
        }
        CURL* handle = curl_easy_init();
        if (handle != nullptr && share_ != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, share_);
        return handle;
    }

    // After the exchange: the handle forgets every option of it (the caller's headers,
    // buffers and callbacks) and keeps its connection for the next one.
    void give_back(CURL* handle, std::string origin) {
        curl_easy_reset(handle);
        CURL* surplus = nullptr;
        {
            std::lock_guard hold(mutex_);
            idle_.push_back({handle, std::move(origin)});
            if (idle_.size() > MAX_IDLE) {
                surplus = idle_.front().handle;
                idle_.erase(idle_.begin());
            }
        }
        if (surplus != nullptr) curl_easy_cleanup(surplus);
    }

  private:
    // More than the program's workers ever run at once (sync, ranked window, release
    // check and download).
    static constexpr std::size_t MAX_IDLE = 4;

    struct Idle {
        CURL* handle;
        std::string origin;
    };

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<ConnectionPool*>(user)->locks_.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<ConnectionPool*>(user)->locks_.at(static_cast<std::size_t>(data)).unlock();
    }

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    std::mutex mutex_;
    std::vector<Idle> idle_;  // the one given back last at the end
};

namespace {

// A handle of the pool for the length of one exchange.
class Lease {
  public:
    Lease(std::shared_ptr<ConnectionPool> pool, std::string origin)
        : pool_(std::move(pool)), origin_(std::move(origin)), handle_(pool_->take(origin_)) {
        if (handle_ == nullptr) throw NetworkError("Client HTTPS indisponible.");
    }
    ~Lease() { pool_->give_back(handle_, std::move(origin_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* get() const { return handle_; }

  private:
    std::shared_ptr<ConnectionPool> pool_;
    std::string origin_;
    CURL* handle_;
};

}  // namespace

// The carried bundle with the system store's roots, as last read.
struct Opener::TrustedRoots {
    std::mutex mutex;
    std::shared_ptr<const std::string> text;
    std::chrono::steady_clock::time_point read_at;
    std::string bundle;  // the carried bundle as last read
    bool bundle_read = false;
};

Opener::Opener(std::optional<std::filesystem::path> ca_bundle) : bundle_(std::move(ca_bundle)) {
    global_init();
    pool_ = std::make_shared<ConnectionPool>();
    roots_ = std::make_shared<TrustedRoots>();
    if (!bundle_) return;
    // Read here rather than named to libcurl: on Windows the library opens a file name
    // in the ANSI code page, where a user folder such as "C:\Users\Hélène" is not found.
    try {
        roots_->bundle = platform::read_file(*bundle_);
        roots_->bundle_read = true;
    } catch (const OsError&) {
        // Said by the first exchange, which tries again.
    }
}

Transport Opener::transport(const std::string& url) const {
    Transport transport;
    // A revocation server out of reach (a blocked port 80, a captive portal, an
    // inspecting proxy) must not stop every connection; a revoked certificate is still
    // refused.
    transport.ssl_options = CURLSSLOPT_REVOKE_BEST_EFFORT;
    if (bundle_) {
        const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
        std::lock_guard lock(roots_->mutex);
        if (!roots_->text || now - roots_->read_at >= TRUSTED_ROOTS_LIFETIME) {
            // The first exchange takes the bundle read with the client.
            if (roots_->text || !roots_->bundle_read) {
                try {
                    roots_->bundle = platform::read_file(*bundle_);
                    roots_->bundle_read = true;
                } catch (const OsError& error) {
                    if (!roots_->bundle_read)
                        throw NetworkError(describe(CURLE_SSL_CACERT_BADFILE) + " · " +
                                           error.what());
                    // Being replaced by its package, say: the last one read stays.
                    journal::warning("réseau", "autorités non relues, les précédentes restent : {}",
                                     error.what());
                }
            }
            roots_->text =
                std::make_shared<const std::string>(platform::trusted_roots(roots_->bundle));
            roots_->read_at = now;
        }
        transport.trusted = roots_->text;
    }
    transport.proxies = proxy_lookup_ ? proxy_lookup_(url) : platform::system_proxies(url);
    return transport;
}

int Opener::send(const HttpRequest& request, const BodySink& sink) const {
    const Lease lease(pool_, origin_of(request.url));
    CURL* curl = lease.get();

    Exchange exchange;
    exchange.sink = &sink;
    exchange.watch = &request.watch;
    exchange.timeout = request.timeout;
    if (request.deadline.count() > 0)
        exchange.deadline = std::chrono::steady_clock::now() + request.deadline;
    exchange.rule = request.progress;
    exchange.handle = curl;
    char error_text[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&headers](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) throw NetworkError("Client HTTPS indisponible.");
        (void)headers.release();
        headers.reset(grown);
    };
    bool own_accept = false;
    for (const auto& line : request.headers) {
        add_header(line);
        own_accept = own_accept || is_header(line, "accept");
    }
    // curl would otherwise add "Accept: */*" to every request and "Expect: 100-continue"
    // (an extra round trip) before large uploads: only the caller's headers go out.
    if (!own_accept) add_header("Accept:");
    add_header("Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const Transport transport = this->transport(request.url);
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, transport.ssl_options);
    curl_blob trusted{};
    if (transport.trusted) {
        trusted.data = const_cast<char*>(transport.trusted->data());
        trusted.len = transport.trusted->size();
        trusted.flags = CURL_BLOB_NOCOPY;
        // Exactly these roots: neither the library's default file nor folder.
        curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &trusted);
    }
    // libcurl keeps the default store it read for a day: the same rule as ours.
    curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT,
                     static_cast<long>(std::chrono::seconds(TRUSTED_ROOTS_LIFETIME).count()));
    if (!transport.proxies.empty() && platform::proxy_login_from_session()) {
        // A proxy that asks for a login gets the user's own Windows session (Kerberos
        // or NTLM through SSPI: no user name or password of ours), as browsers do.
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE | CURLAUTH_NTLM);
        curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, ":");
    }
    // The connection stays open for the next exchange with the same origin (libcurl
    // reuses it only under the same TLS settings and trusted roots). One found closed by
    // the server is left for a new one; one that the server closed just as this request
    // went out, before a byte of the reply came, is given up and the request sent again
    // once on a new connection: libcurl does that for a GET and for a body it holds
    // whole (CURLOPT_POSTFIELDS), which every body here is. A POST that must not reach
    // the server twice never takes a kept connection, so libcurl never sends it again.
    curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, request.body && !request.repeatable ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS,
                         request.body->empty() ? "" : request.body->data());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &exchange);
    // A libcurl older than 7.80 has no such call: the clock then runs from the start.
    const bool tells_sending =
        curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_sending) == CURLE_OK;

    // Each way the system names, in its order, until one connects: a proxy that cannot
    // be reached hands the request to the next (a configuration script's fallbacks).
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::string> way;
    CURLcode result = CURLE_OK;
    for (std::size_t next = 0;; ++next) {
        if (next < transport.proxies.size()) {
            way = transport.proxies[next];
            curl_easy_setopt(curl, CURLOPT_PROXY, way->c_str());
        }
        exchange.sent = !tells_sending;
        exchange.touch();
        result = curl_easy_perform(curl);
        if (!transport.proxies.empty() && way_unreachable(result, exchange)) {
            // Looked up again for the next request: the network may have changed.
            platform::proxy_failed(request.url);
            if (next + 1 < transport.proxies.size()) {
                journal::warning("réseau", "{} injoignable (libcurl {}) : essai du suivant",
                                 way->empty() ? "connexion directe" : proxy_host_port(*way),
                                 static_cast<int>(result));
                continue;
            }
        }
        break;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange.status);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    journal::debug("réseau", "{} {} : {} · libcurl {} · {} ms", request.body ? "POST" : "GET",
                   journal::without_query(request.url), exchange.status, static_cast<int>(result),
                   took.count());

    if (exchange.interrupted) throw Interrupted();
    if (exchange.failure) std::rethrow_exception(exchange.failure);
    const bool answered = exchange.status != 0;
    const bool error_status = answered && (exchange.status < 200 || exchange.status > 299);
    const bool error_body_capped = result == CURLE_WRITE_ERROR && error_status;
    // For the journal: libcurl's own code and text, the proxy, a refused certificate.
    const auto detail = [&](CURLcode code, const std::string& text) {
        std::string line = "libcurl " + std::to_string(static_cast<int>(code)) + " « " +
                           curl_easy_strerror(code) + " »";
        if (!text.empty()) line += " : " + text;
        if (way && !way->empty())
            line += " · proxy " + proxy_host_port(*way);
        else if (const auto proxy = way ? std::nullopt : proxy_in_use(request.url))
            line += " · proxy " + *proxy;
        if (certificate_refused(code) && request.url.starts_with("https://")) {
            if (const std::string names = presented_certificate(request.url, way); !names.empty())
                line += " · " + names;
        }
        return line;
    };
    if (exchange.stalled)
        throw NetworkError(
            STALLED_TEXT,
            detail(CURLE_OPERATION_TIMEDOUT,
                   "moins de " + std::to_string(request.progress.bytes) + " octets en " +
                       std::to_string(request.progress.window.count()) + " ms"));
    if (exchange.timed_out)
        throw NetworkError(
            describe(CURLE_OPERATION_TIMEDOUT),
            detail(CURLE_OPERATION_TIMEDOUT,
                   "aucune donnée depuis " + std::to_string(request.timeout.count()) + " ms"));
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && exchange.stopped_by_sink) &&
        !error_body_capped) {
        std::string message = describe(result);
        message += " · ";
        // libcurl writes Windows' own messages (Schannel's, the socket's) in the
        // system's narrow encoding.
        const std::string said = platform::from_system_encoding(error_text);
        message += !said.empty() ? said : curl_easy_strerror(result);
        if (result == CURLE_PARTIAL_FILE && answered && !error_status)
            throw CutShortBody(message, detail(result, said));
        throw NetworkError(message, detail(result, said));
    }
    if (error_status) throw HttpStatusError(static_cast<int>(exchange.status), exchange.error_body);
    return static_cast<int>(exchange.status);
}

std::string Opener::fetch(const HttpRequest& request) const {
    std::string body;
    send(request, [&body](std::string_view block) {
        body.append(block);
        return true;
    });
    return body;
}

std::string http_client_version() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr) return "libcurl introuvable";
    std::string text = std::string("libcurl ") + info->version;
    if (info->ssl_version != nullptr) text += std::string(" · ") + info->ssl_version;
    return text;
}

std::string proxy_host_port(std::string_view proxy) {
    if (const auto scheme = proxy.find("://"); scheme != std::string_view::npos)
        proxy.remove_prefix(scheme + 3);
    proxy = proxy.substr(0, proxy.find_first_of("/?#"));
    if (const auto at = proxy.rfind('@'); at != std::string_view::npos) proxy.remove_prefix(at + 1);
    return std::string(proxy);
}

std::optional<std::string> proxy_in_use(const std::string& url) {
    if (const auto ways = platform::system_proxies(url); !ways.empty()) {
        if (ways.front().empty()) return std::nullopt;
        return proxy_host_port(ways.front());
    }
    // libcurl's own reading of the environment: http_proxy only in lower case.
    const bool https = url.starts_with("https://");
    for (const char* name : {https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : "",
                             "all_proxy", "ALL_PROXY"}) {
        if (*name == '\0') continue;
        if (const auto value = platform::get_env(name); value && !value->empty())
            return proxy_host_port(*value);
    }
    return std::nullopt;
}

const Opener& OPENER() {
    static const Opener* opener = [] {
        if (build::PACKAGED) return new Opener(platform::program_dir() / "cacert.pem");
        return new Opener();
    }();
    return *opener;
}

}  // namespace korvalt
