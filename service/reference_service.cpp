#include "service/reference_service.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "service/pages.hpp"
#include "service/ranked_lobby.hpp"
#include "service/releases.hpp"
#include "sync/crypto.hpp"

namespace korvalt::service {
namespace {

constexpr const char* JSON_TYPE = "application/json";
constexpr const char* HTML_TYPE = "text/html; charset=utf-8";
constexpr const char* LOOPBACK = "127.0.0.1";
constexpr const char* UPLOAD_PATH = "/api/sync";

void reply_json(httplib::Response& response, int status, const Json& value) {
    response.status = status;
    response.set_content(value.dump(), JSON_TYPE);
}

void reply_error(httplib::Response& response, int status, const std::string& message) {
    reply_json(response, status, Json{{"error", message}});
}

void refuse_unpaired(httplib::Response& response) {
    response.set_header("WWW-Authenticate", "Bearer");
    reply_error(response, 401, "Appareil non associé.");
}

void reply_html(httplib::Response& response, int status, const std::string& page) {
    response.status = status;
    response.set_content(page, HTML_TYPE);
}

bool is_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The digest of the bearer token of `request`, or absent without one.
std::optional<std::string> bearer_digest(const httplib::Request& request) {
    const std::string value = request.get_header_value("Authorization");
    constexpr std::string_view SCHEME = "bearer ";
    if (value.size() <= SCHEME.size()) return std::nullopt;
    for (std::size_t i = 0; i < SCHEME.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != SCHEME[i]) return std::nullopt;
    }
    return sha256_hex(std::string_view(value).substr(SCHEME.size()));
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A Content-Length value: decimal digits only, as HTTP has it.
std::optional<std::uint64_t> content_length(const std::string& text) {
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoull(text);
}

// Plain SO_REUSEADDR: a restarted service gets its fixed port back at once, while a
// port that another server is listening on still refuses the bind. (The library's
// default, SO_REUSEPORT, would let two services share one port and split its
// requests between them.)
void socket_options(socket_t sock) {
    int yes = 1;
#ifdef _WIN32
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof(yes));
#else
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

}  // namespace

bool is_own_host(std::string_view host, const std::string& host_name, int port, bool tls) {
    std::string_view name = host;
    const auto colon = host.rfind(':');
    if (colon == std::string_view::npos) {
        if (port != (tls ? 443 : 80)) return false;
    } else {
        if (host.substr(colon + 1) != std::to_string(port)) return false;
        name = host.substr(0, colon);
    }
    return equal_ignoring_ascii_case(name, LOOPBACK) ||
           equal_ignoring_ascii_case(name, "localhost") ||
           equal_ignoring_ascii_case(name, host_name);
}

Json sample_ratings() {
    return Json::parse(R"([
        {"region": 3, "name": "Arthéon", "rating": 1742, "played": 31, "phoenix": 2},
        {"region": 3, "name": "Brisecrâne", "rating": 1618, "played": 24},
        {"region": 1, "name": "Sylvelune", "rating": 1505, "played": 12, "phoenix": 0}
    ])");
}

Json read_ratings(const std::filesystem::path& path) {
    Json rows = decode_json(platform::read_file(path));
    if (!rows.is_array()) throw ValueError("Le fichier de cotes doit contenir un tableau JSON.");
    return rows;
}

struct ReferenceService::State {
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Pending {
        std::string digest;
        TimePoint expires;
    };
    struct Upload {
        std::string body;
        std::uint64_t order = 0;
    };

    ServiceOptions options;
    bool tls = false;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> listen_ended{false};
    int port = 0;
    std::string origin;

    mutable std::mutex mutex;
    std::map<std::string, Pending> pending;                // pairing code -> device digest
    std::set<std::pair<TimePoint, std::string>> expiries;  // (expires, pairing code)
    std::map<std::string, std::uint64_t> paired;           // device digest -> its last use
    std::set<std::pair<std::uint64_t, std::string>> uses;  // (last use, device digest)
    std::uint64_t use_count = 0;
    std::map<std::string, Upload> uploads;                         // device digest -> last body
    std::set<std::pair<std::uint64_t, std::string>> upload_order;  // (order, device digest)
    std::size_t upload_bytes = 0;
    std::uint64_t upload_serial = 0;  // orders the kept uploads
    std::size_t upload_count = 0;     // uploads accepted, kept or not
    Json ratings;
    std::unique_ptr<ReleaseFolder> releases;  // absent: nothing is published
    std::unique_ptr<RankedLobby> lobby;       // locks on its own, not under `mutex`

    // The members below expect `mutex` held.

    // Pairings expire in the order they started: only the lapsed ones are visited.
    void forget_expired() {
        const auto now = options.clock();
        while (!expiries.empty() && expiries.begin()->first <= now) {
            pending.erase(expiries.begin()->second);
            expiries.erase(expiries.begin());
        }
    }

    bool confirm_locked(const std::string& code) {
        forget_expired();
        auto found = pending.find(code);
        if (found == pending.end()) return false;
        pair(found->second.digest);
        expiries.erase({found->second.expires, code});
        pending.erase(found);
        return true;
    }

    // Marks `digest` as just used.
    void use(const std::string& digest, std::uint64_t& last_use) {
        uses.erase({last_use, digest});
        last_use = ++use_count;
        uses.emplace(last_use, digest);
    }

    void pair(const std::string& digest) {
        auto found = paired.find(digest);
        if (found == paired.end()) {
            if (paired.size() >= options.limits.paired_devices && !uses.empty()) {
                // The device unused for the longest time goes, with its upload.
                const std::string idle = uses.begin()->second;
                uses.erase(uses.begin());
                paired.erase(idle);
                forget_upload(idle);
            }
            found = paired.emplace(digest, 0).first;
        }
        use(digest, found->second);
    }

    // The digest of the request's device when it is paired.
    std::optional<std::string> paired_device(const httplib::Request& request) {
        auto digest = bearer_digest(request);
        if (!digest) return std::nullopt;
        auto found = paired.find(*digest);
        if (found == paired.end()) return std::nullopt;
        use(*digest, found->second);
        return digest;
    }

    void forget_upload(const std::string& digest) {
        auto found = uploads.find(digest);
        if (found == uploads.end()) return;
        upload_bytes -= found->second.body.size();
        upload_order.erase({found->second.order, digest});
        uploads.erase(found);
    }

    // Keeps `body` as the device's last upload, the oldest uploads of all devices
    // making room for it; a body larger than all the room is not kept.
    void keep_upload(const std::string& digest, const std::string& body) {
        forget_upload(digest);
        const ServiceLimits& limits = options.limits;
        if (limits.stored_uploads == 0 || body.size() > limits.stored_upload_bytes) return;
        while (!upload_order.empty() && (uploads.size() >= limits.stored_uploads ||
                                         upload_bytes + body.size() > limits.stored_upload_bytes)) {
            forget_upload(upload_order.begin()->second);
        }
        const std::uint64_t order = ++upload_serial;
        uploads.emplace(digest, Upload{body, order});
        upload_order.emplace(order, digest);
        upload_bytes += body.size();
    }

    // Refuses, in `response`, a request that is not meant for this service or whose
    // body is too large for its path; the body has not been read yet.
    bool refused(const httplib::Request& request, httplib::Response& response) const;

    void routes();
};

bool ReferenceService::State::refused(const httplib::Request& request,
                                      httplib::Response& response) const {
    // Only requests that name this service: a page whose DNS name was rebound to
    // 127.0.0.1 still names its own host. HTTP/1.0 has no Host header to require.
    const std::size_t hosts = request.get_header_value_count("Host");
    if (hosts > 1 || (hosts == 0 && request.version != "HTTP/1.0")) {
        reply_error(response, 400, "Requête sans hôte valide.");
        return true;
    }
    if (hosts == 1 &&
        !is_own_host(request.get_header_value("Host"), options.host_name, port, tls)) {
        reply_error(response, 421, "Cette adresse ne mène pas à ce service.");
        return true;
    }
    // Only uploads are large; any other body is judged by its announced length.
    if (request.path == UPLOAD_PATH) return false;
    if (request.has_header("Transfer-Encoding")) {
        reply_error(response, 411, "Longueur de la requête requise.");
        return true;
    }
    if (!request.has_header("Content-Length")) return false;
    const auto length = content_length(request.get_header_value("Content-Length"));
    if (!length || request.get_header_value_count("Content-Length") > 1) {
        reply_error(response, 400, "Requête invalide.");
        return true;
    }
    if (*length > MAX_SMALL_BODY) {
        reply_error(response, 413, "Requête trop volumineuse (4 Kio au plus).");
        return true;
    }
    return false;
}

void ReferenceService::State::routes() {
    server->Post(
        "/api/pair/start", [this](const httplib::Request& request, httplib::Response& response) {
            if (!is_digest(request.body)) {
                reply_error(response, 400,
                            "Empreinte d’appareil invalide : 64 chiffres hexadécimaux attendus.");
                return;
            }
            const std::string code = random_hex(16);
            {
                std::lock_guard lock(mutex);
                forget_expired();
                const auto now = options.clock();
                if (pending.size() >= options.limits.pending_pairings) {
                    // Room comes back when the oldest pairing expires, if not before.
                    const auto wait = expiries.empty() ? std::chrono::seconds(1)
                                                       : std::chrono::ceil<std::chrono::seconds>(
                                                             expiries.begin()->first - now);
                    response.set_header("Retry-After",
                                        std::to_string(std::max<std::int64_t>(wait.count(), 1)));
                    reply_error(response, 503,
                                "Trop d’associations sont en attente. Réessayez dans quelques "
                                "minutes.");
                    return;
                }
                pending[code] = {request.body, now + CODE_LIFETIME};
                expiries.emplace(now + CODE_LIFETIME, code);
            }
            reply_json(response, 200, Json{{"url", origin + "/pair?code=" + code}});
        });

    server->Get("/pair", [this](const httplib::Request& request, httplib::Response& response) {
        if (!request.has_param("code")) {
            reply_html(response, 400, missing_code_page());
            return;
        }
        const std::string code = request.get_param_value("code");
        std::lock_guard lock(mutex);
        if (options.auto_confirm) {
            if (confirm_locked(code)) {
                reply_html(response, 200, confirmed_page());
            } else {
                reply_html(response, 404, unknown_code_page(code));
            }
            return;
        }
        forget_expired();
        if (pending.contains(code)) {
            reply_html(response, 200, confirm_page(code));
        } else {
            reply_html(response, 404, unknown_code_page(code));
        }
    });

    server->Post("/pair/confirm",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     if (!request.has_param("code")) {
                         reply_html(response, 400, missing_code_page());
                         return;
                     }
                     const std::string code = request.get_param_value("code");
                     std::lock_guard lock(mutex);
                     if (confirm_locked(code)) {
                         reply_html(response, 200, confirmed_page());
                     } else {
                         reply_html(response, 404, unknown_code_page(code));
                     }
                 });

    server->Get("/api/me", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        if (!paired_device(request)) {
            refuse_unpaired(response);
            return;
        }
        reply_json(response, 200, Json{{"paired", true}, {"ratings", ratings}});
    });

    server->Post(UPLOAD_PATH, [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        const auto device = paired_device(request);
        if (!device) {
            refuse_unpaired(response);
            return;
        }
        // The library refuses an announced length above the limit before we get here;
        // a chunked body is only measured once it has been read.
        if (request.body.size() > MAX_UPLOAD) {
            reply_error(response, 413, "La sauvegarde dépasse 8 Mio.");
            return;
        }
        keep_upload(*device, request.body);
        ++upload_count;
        reply_json(response, 200, Json{{"ratings", ratings}});
    });

    // GET: the player's state, or with "?code=" the preview of an invitation; POST: an
    // action in form encoding, whatever the body's Content-Type says.
    auto ranked = [this](const httplib::Request& request, httplib::Response& response) {
        std::optional<std::string> player;
        {
            std::lock_guard lock(mutex);
            player = paired_device(request);
        }
        if (!player) {
            refuse_unpaired(response);
            return;
        }
        try {
            if (request.method == "POST") {
                reply_json(response, 200, lobby->act(*player, request.body));
            } else if (request.has_param("code")) {
                reply_json(response, 200, lobby->preview(*player, request.get_param_value("code")));
            } else {
                reply_json(response, 200, lobby->state(*player));
            }
        } catch (const RankedRefusal& refusal) {
            reply_error(response, refusal.status(), refusal.what());
        }
    };
    server->Get("/api/ranked/session", ranked);
    server->Post("/api/ranked/session", ranked);

    server->Get("/guide/synchronisation", [](const httplib::Request&, httplib::Response& response) {
        reply_html(response, 200, guide_page());
    });

    server->Get(
        "/api/updates/windows", [this](const httplib::Request&, httplib::Response& response) {
            const auto description = releases ? releases->newest_description() : std::nullopt;
            if (!description) {
                reply_error(response, 404, "Aucune version publiée.");
                return;
            }
            response.status = 200;
            response.set_content(*description, JSON_TYPE);
        });

    server->Get(R"(/downloads/([^/]+))", [this](const httplib::Request& request,
                                                httplib::Response& response) {
        const auto file = releases ? releases->download(request.matches[1]) : std::nullopt;
        std::error_code error;
        const auto size = file ? std::filesystem::file_size(*file, error) : 0;
        if (!file || error) {
            reply_error(response, 404, "Introuvable.");
            return;
        }
        // Streamed from the file block by block: a 128 MiB package is never held whole.
        auto in = std::make_shared<std::ifstream>(*file, std::ios::binary);
        auto block = std::make_shared<std::vector<char>>(262144);
        response.status = 200;
        response.set_content_provider(
            static_cast<std::size_t>(size), "application/x-msi",
            [in, block, rate = options.download_rate](std::size_t offset, std::size_t length,
                                                      httplib::DataSink& sink) {
                in->seekg(static_cast<std::streamoff>(offset));
                // At a limited rate, blocks of a tenth of a second's worth.
                const std::size_t most =
                    rate > 0 ? std::max<std::size_t>(rate / 10, 1) : block->size();
                in->read(block->data(),
                         static_cast<std::streamsize>(std::min({length, block->size(), most})));
                const auto got = in->gcount();
                // A file that shrank since: the reply breaks off, as a real one would.
                if (got <= 0) return false;
                if (rate > 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(
                        static_cast<std::uint64_t>(got) * 1000000 / rate));
                }
                return sink.write(block->data(), static_cast<std::size_t>(got));
            });
    });

    // Before the body is read; with "Expect: 100-continue", before it is even sent. A
    // refused request's body is never read, so the client is told to close the
    // connection: its next bytes could be the rest of that body.
    server->set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            if (!refused(request, response)) return httplib::Server::HandlerResponse::Unhandled;
            response.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        });
    server->set_expect_100_continue_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            if (!refused(request, response)) return 100;
            response.set_header("Connection", "close");
            // The library gives this early reply no length of its own.
            response.set_header("Content-Length", std::to_string(response.body.size()));
            return response.status;
        });

    // Replies that the library makes itself (unknown path, body too large, malformed
    // request) get a JSON body too; replies that a handler filled are left alone.
    server->set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& response) {
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            switch (response.status) {
                case 404:
                    reply_error(response, 404, "Introuvable.");
                    break;
                case 413:
                    reply_error(response, 413, "La sauvegarde dépasse 8 Mio.");
                    break;
                case 400:
                    reply_error(response, 400, "Requête invalide.");
                    break;
                default:
                    reply_error(response, response.status, "Requête refusée.");
                    break;
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
    server->set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            reply_error(response, 500, "Erreur interne du service.");
        });
}

ReferenceService::ReferenceService(ServiceOptions options) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.options = std::move(options);
    const ServiceOptions& opts = state.options;
    if (!opts.clock) state.options.clock = std::chrono::steady_clock::now;

    set_ratings(opts.ratings_file ? read_ratings(*opts.ratings_file) : sample_ratings());
    if (opts.releases_dir) state.releases = std::make_unique<ReleaseFolder>(*opts.releases_dir);
    state.lobby = std::make_unique<RankedLobby>(opts.clock, opts.limits);

    const bool tls = opts.cert_file && opts.key_file;
    state.tls = tls;
    if (opts.cert_file.has_value() != opts.key_file.has_value()) {
        throw ValueError("Le certificat et sa clé s’utilisent ensemble.");
    }
    if (tls) {
        state.server = std::make_unique<httplib::SSLServer>(opts.cert_file->string().c_str(),
                                                            opts.key_file->string().c_str());
        if (!state.server->is_valid()) {
            throw RuntimeError("Certificat ou clé TLS inutilisable.");
        }
    } else {
        state.server = std::make_unique<httplib::Server>();
    }
    state.server->set_socket_options(socket_options);
    // Each reply goes out in more than one write: on a connection that the client keeps,
    // Nagle's rule would hold the last part until the client's delayed acknowledgement.
    state.server->set_tcp_nodelay(true);
    state.server->set_keep_alive_max_count(std::max<std::size_t>(opts.keep_requests, 1));
    state.server->set_keep_alive_timeout(opts.keep_seconds);
    // A kept connection holds one of the library's workers while it waits for its next
    // request: enough of them that several programs keeping theirs leave room for
    // everyone else.
    state.server->new_task_queue = [] { return new httplib::ThreadPool(64); };
    state.server->set_payload_max_length(MAX_UPLOAD);
    state.routes();

    if (opts.port == 0) {
        state.port = state.server->bind_to_any_port(LOOPBACK);
    } else if (state.server->bind_to_port(LOOPBACK, opts.port)) {
        state.port = opts.port;
    }
    if (state.port <= 0) {
        throw RuntimeError("Impossible d’écouter sur " + std::string(LOOPBACK) + ":" +
                           std::to_string(opts.port) + ".");
    }
    state.origin = std::string(tls ? "https://" : "http://") + opts.host_name + ":" +
                   std::to_string(state.port);

    state.thread = std::thread([&state] {
        state.server->listen_after_bind();
        state.listen_ended = true;
    });
    // stop() only acts on a running server: wait until it runs, so that a service
    // destroyed at once still stops.
    while (!state.server->is_running() && !state.listen_ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!state.server->is_running()) {
        state.thread.join();
        throw RuntimeError("Le service n’a pas pu démarrer.");
    }
}

ReferenceService::~ReferenceService() {
    state_->server->stop();
    if (state_->thread.joinable()) state_->thread.join();
}

std::string ReferenceService::origin() const {
    return state_->origin;
}

int ReferenceService::port() const {
    return state_->port;
}

bool ReferenceService::confirm(const std::string& code) {
    std::lock_guard lock(state_->mutex);
    return state_->confirm_locked(code);
}

void ReferenceService::set_ratings(const Json& rows) {
    if (!rows.is_array()) throw ValueError("Les cotes doivent former un tableau JSON.");
    try {
        (void)rows.dump();
    } catch (const Json::exception&) {
        throw ValueError("Les cotes contiennent un texte qui n’est pas de l’UTF-8 valide.");
    }
    std::lock_guard lock(state_->mutex);
    state_->ratings = rows;
}

std::optional<std::string> ReferenceService::last_upload(const std::string& digest) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->uploads.find(digest);
    if (found == state_->uploads.end()) return std::nullopt;
    return found->second.body;
}

std::size_t ReferenceService::upload_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->upload_count;
}

}  // namespace korvalt::service
