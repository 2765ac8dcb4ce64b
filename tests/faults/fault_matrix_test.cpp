// The fault matrix: every way a server can misbehave, run against each consumer of the
// network (a cycle of the sync loop, the pairing check on /api/me, the start of a
// pairing, the release check, the download and staging), on real loopback servers. For each pair
// the exact status or message, and that nothing is lost: the save is uploaded again once the server
// is back, the ratings cache is never half-written, no staging folder stays behind, and nothing
// follows a redirect or crosses a refused TLS link.
//
// A fault is served on a port of its own; healing it puts a well-behaved service on
// the same port, so the same origin works again for the next cycle.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "sync/crypto.hpp"
#include "sync/pairing.hpp"
#include "sync/ratings_cache.hpp"
#include "sync/request.hpp"
#include "sync/sync_loop.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "updates/download.hpp"
#include "updates/release_check.hpp"

namespace korvalt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far below the production limits (20 and 30 seconds), for the server that falls silent.
constexpr auto TIMEOUT = 1000ms;
// Far below the production deadline of a service reply (30 seconds) and the download's
// stall window (60 seconds), for the server that trickles, and above TIMEOUT. The other
// faults keep the production values, which a loaded machine never reaches.
constexpr auto TRICKLE_LIMIT = 1500ms;

const std::string SAVE = "KorvaltDB = { duels = 12 }\n";
const char* const ROWS = R"([{"region": 3, "name": "Ab", "rating": 1500, "played": 4}])";
const std::string CACHE_BEFORE = std::string(CACHE_HEADER) + "\n";
const std::string PACKAGE_PATH = "/downloads/Korvalt-Sync-0.1.13-Windows-x64.msi";

std::string package() {
    std::string bytes(4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    return bytes;
}

Json release() {
    const std::string bytes = package();
    Json description = Json::object();
    description["version"] = "0.1.13";
    description["path"] = PACKAGE_PATH;
    description["sha256"] = sha256_hex(bytes);
    description["size"] = bytes.size();
    return description;
}

// What a well-behaved service and public site answer, at `origin`.
void serve_everything(test::LoopbackServer& server, const std::string& origin) {
    const auto json = [](std::string body) {
        return [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/json");
        };
    };
    server.post("/api/sync", json(std::string(R"({"ratings": )") + ROWS + "}"));
    server.get("/api/me", json(std::string(R"({"ratings": )") + ROWS + "}"));
    server.post("/api/pair/start", json(Json{{"url", origin + "/pair?code=abc"}}.dump()));
    server.get("/api/updates/windows", json(release().dump()));
    server.get(PACKAGE_PATH, [](const httplib::Request&, httplib::Response& response) {
        response.set_content(package(), "application/x-msi");
    });
}

std::string http_reply(int status, const std::string& reason, const std::string& type,
                       const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// Keeps a connection open until the fault is healed.
class Hold {
  public:
    void wait() {
        std::unique_lock lock(mutex_);
        released_changed_.wait_for(lock, 60s, [this] { return released_; });  // cap: a hung test
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        released_changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_changed_;
    bool released_ = false;
};

enum class Transport { raw, refused, tls };

struct Fault {
    std::string id;           // test name
    std::string description;  // as the matrix reads
    Transport transport = Transport::raw;
    std::function<void(int fd, Hold& hold)> serve;  // raw: the whole exchange
    fs::path test::TestCa::*certificate = nullptr;  // tls: what the server shows
    // Expected outcome per consumer; a trailing "…" stands for the platform's own text.
    std::string sync;
    std::string me;       // linked(): "paired", "not paired" or the failure
    std::string pairing;  // associate(): "paired" or the failure
    std::string check;
    std::string download;
    // The deadline of a service reply and the download's stall window; 0: production.
    std::chrono::milliseconds limit{0};
    bool sync_confirmed = false;   // the fault cycle still confirmed the upload
    bool cache_rewritten = false;  // ... and rewrote the cache from its reply
};

void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.id;
}

const test::TestCa& ca() {
    static test::TempDir* folder = new test::TempDir;
    static const test::TestCa made = test::make_test_ca(folder->path());
    return made;
}

// The client every consumer uses here: it trusts the test authority, so a refused
// certificate is refused for what is wrong with it, not for an unknown issuer.
const Opener& opener() {
    static const Opener* trusting = new Opener(ca().ca_cert);
    return *trusting;
}

// Serves a fault on a port of its own until `heal` puts a good service there.
class FaultSite {
  public:
    explicit FaultSite(const Fault& fault) : fault_(fault) {
        switch (fault.transport) {
            case Transport::raw:
                raw_ = std::make_unique<test::RawServer>([this](int fd) {
                    ++connections_;
                    fault_.serve(fd, hold_);
                });
                port_ = raw_->port();
                break;
            case Transport::refused:
                refusing_ = std::make_unique<test::RefusingPort>();
                port_ = refusing_->port();
                break;
            case Transport::tls:
                tls_ = std::make_unique<test::LoopbackServer>((ca().*fault.certificate).string(),
                                                              ca().server_key.string());
                serve_everything(*tls_, origin());
                port_ = tls_->port();
                break;
        }
    }
    ~FaultSite() { hold_.release(); }

    std::string origin() const {
        return std::string(fault_.transport == Transport::tls ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(port_);
    }

    // Requests that reached the faulty server: connections for a raw fault, requests
    // past the TLS handshake for a certificate fault.
    std::size_t reached() const {
        if (tls_) return tls_->requests().size();
        return fault_.transport == Transport::tls ? reached_tls_ : connections_.load();
    }

    void heal() {
        if (tls_) reached_tls_ = tls_->requests().size();
        hold_.release();
        raw_.reset();
        if (refusing_) refusing_->release();
        tls_.reset();
        healthy_ = fault_.transport == Transport::tls
                       ? std::make_unique<test::LoopbackServer>(ca().localhost_cert.string(),
                                                                ca().server_key.string(), port_)
                       : std::make_unique<test::LoopbackServer>(port_);
        serve_everything(*healthy_, origin());
    }

    const test::LoopbackServer& healthy() const { return *healthy_; }

  private:
    const Fault& fault_;
    int port_ = 0;
    Hold hold_;
    std::atomic<std::size_t> connections_{0};
    std::size_t reached_tls_ = 0;
    std::unique_ptr<test::RawServer> raw_;
    std::unique_ptr<test::RefusingPort> refusing_;
    std::unique_ptr<test::LoopbackServer> tls_;
    std::unique_ptr<test::LoopbackServer> healthy_;
};

std::vector<Fault> faults() {
    const std::string WAITING = "Synchronisation en attente · ";
    const std::string EXCHANGE = "Échange interrompu avec le serveur · …";
    const std::string TLS = "Connexion sécurisée refusée · …";
    const std::string SILENT = "Le serveur ne répond pas (délai dépassé)";
    const std::string NOT_JSON = "Réponse JSON invalide (position 0).";
    const std::string TOO_LARGE = "Réponse du serveur trop volumineuse.";
    const std::string BAD_PAGE_ADDRESS = "ValueError: Adresse d’association invalide.";
    const std::string INCOMPLETE =
        "ValueError: Le téléchargement est incomplet ou son empreinte est incorrecte. Réessayez.";
    const std::string CONFIRMED = "{time} · Sauvegarde confirmée par le serveur.";
    const std::string HTML =
        "<!DOCTYPE html><html><head><title>Erreur</title></head>"
        "<body><h1>Service indisponible</h1></body></html>";

    auto reply = [](std::string bytes) {
        return [bytes = std::move(bytes)](int fd, Hold&) {
            test::read_request(fd);
            test::send_all(fd, bytes);
        };
    };
    // A large body, made while it is sent rather than kept in the table.
    auto padded = [](int status, std::string reason, std::string start, char fill,
                     std::size_t count) {
        return [=](int fd, Hold&) {
            test::read_request(fd);
            test::send_all(fd, "HTTP/1.1 " + std::to_string(status) + " " + reason +
                                   "\r\nContent-Length: " + std::to_string(start.size() + count) +
                                   "\r\nConnection: close\r\n\r\n" + start);
            const std::string block(65536, fill);
            for (std::size_t sent = 0; sent < count; sent += block.size()) {
                test::send_all(fd, block.substr(0, count - sent));
            }
        };
    };
    auto status_fault = [&](int status, const std::string& reason, const std::string& type,
                            const std::string& body) {
        Fault fault;
        fault.id = "status_" + std::to_string(status);
        fault.description = "statut " + std::to_string(status);
        std::string head = http_reply(status, reason, type, body);
        if (status / 100 == 3) {
            // Where it points exists, and is never asked for (the server counts connections).
            head.insert(head.find("\r\n") + 2, "Location: " + PACKAGE_PATH + "\r\n");
        }
        fault.serve = reply(head);
        const std::string as_status =
            "HTTP " + std::to_string(status) + ", body " + std::to_string(body.size()) + " bytes";
        fault.sync = WAITING + "réponse HTTP " + std::to_string(status) + ".";
        fault.me = fault.pairing = as_status;
        fault.check = as_status;
        fault.download = as_status;
        return fault;
    };

    std::vector<Fault> all;
    {
        Fault fault;
        fault.id = "connection_refused";
        fault.description = "connexion refusée";
        fault.transport = Transport::refused;
        fault.sync = WAITING + "Connexion au serveur impossible · …";
        fault.me = fault.pairing = fault.check = fault.download =
            "NetworkError: Connexion au serveur impossible · …";
        all.push_back(fault);
    }
    {
        Fault fault;
        fault.id = "reset_mid_body";
        fault.description = "connexion réinitialisée au milieu du corps";
        fault.serve = [](int fd, Hold&) {
            test::read_request(fd);
            test::send_all(
                fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, ' '));
            test::reset_connection(fd);
        };
        fault.sync = WAITING + EXCHANGE;
        fault.me = fault.pairing = fault.check = fault.download = "NetworkError: " + EXCHANGE;
        all.push_back(fault);
    }
    {
        Fault fault;
        fault.id = "body_cut_short";
        fault.description = "corps plus court que son Content-Length, puis fin de connexion";
        fault.serve =
            reply("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, ' '));
        fault.sync = WAITING + EXCHANGE;
        fault.me = fault.pairing = fault.check = "NetworkError: " + EXCHANGE;
        // The connection ended early: the package is short, which the download says in
        // its own words. A reset (above) stays a broken exchange.
        fault.download = INCOMPLETE;
        all.push_back(fault);
    }
    {
        Fault fault;
        fault.id = "never_answers";
        fault.description = "accepte la connexion et ne répond jamais";
        fault.serve = [](int fd, Hold& hold) {
            test::read_request(fd);
            hold.wait();
        };
        fault.sync = WAITING + SILENT;
        fault.me = fault.pairing = fault.check = fault.download = "NetworkError: " + SILENT;
        all.push_back(fault);
    }
    {
        Fault fault;
        fault.id = "no_content_204";
        fault.description = "204 sans corps";
        fault.serve = reply("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
        fault.sync = WAITING + NOT_JSON;
        fault.me = fault.pairing = fault.check = "ValueError: " + NOT_JSON;
        fault.download = INCOMPLETE;
        all.push_back(fault);
    }
    const std::string MOVED = "<a href=\"" + PACKAGE_PATH + "\">ailleurs</a>";
    all.push_back(status_fault(301, "Moved Permanently", "text/html", MOVED));
    all.push_back(status_fault(302, "Found", "text/html", MOVED));
    all.push_back(status_fault(307, "Temporary Redirect", "text/html", MOVED));
    {
        Fault fault =
            status_fault(401, "Unauthorized", "application/json", R"({"error": "unpaired"})");
        fault.sync = "RuntimeError: Appareil non associé. Relancez la connexion à Discord.";
        fault.me = "not paired";
        all.push_back(fault);
    }
    all.push_back(status_fault(403, "Forbidden", "application/json", R"({"error": "forbidden"})"));
    all.push_back(status_fault(404, "Not Found", "text/plain", "Not Found"));
    all.push_back(status_fault(500, "Internal Server Error", "text/plain", "boom"));
    all.push_back(status_fault(503, "Service Unavailable", "text/plain", ""));
    {
        Fault fault = status_fault(502, "Bad Gateway", "text/html", HTML);
        fault.id = "html_error_page_502";
        fault.description = "page d’erreur HTML en 502";
        all.push_back(fault);
    }
    {
        Fault fault;
        fault.id = "html_page_200";
        fault.description = "page HTML en 200 (portail captif)";
        fault.serve = reply(http_reply(200, "OK", "text/html", HTML));
        fault.sync = WAITING + NOT_JSON;
        fault.me = fault.pairing = fault.check = "ValueError: " + NOT_JSON;
        fault.download = INCOMPLETE;
        all.push_back(fault);
    }
    {
        Fault fault;
        fault.id = "not_json_200";
        fault.description = "corps non JSON en 200";
        fault.serve = reply(http_reply(200, "OK", "text/plain", "Service indisponible"));
        fault.sync = WAITING + NOT_JSON;
        fault.me = fault.pairing = fault.check = "ValueError: " + NOT_JSON;
        fault.download = INCOMPLETE;
        all.push_back(fault);
    }
    {
        Fault fault;
        fault.id = "json_of_wrong_shape";
        fault.description = "JSON de mauvaise forme ([] en 200)";
        fault.serve = reply(http_reply(200, "OK", "application/json", "[]"));
        fault.sync = CONFIRMED +
                     " | Sauvegarde reçue. Cache de cote en jeu indisponible · Cote en "
                     "ligne invalide.";
        fault.sync_confirmed = true;
        fault.me = "paired";
        fault.pairing = BAD_PAGE_ADDRESS;
        fault.check = "ValueError: Description de mise à jour invalide.";
        fault.download = INCOMPLETE;
        all.push_back(fault);
    }
    {
        Fault fault;
        fault.id = "oversized_body";
        fault.description = "corps de 1 Mio en 200 (JSON valide suivi de blancs)";
        fault.serve = padded(200, "OK", R"({"ratings": []})", ' ', 1 << 20);
        fault.sync = CONFIRMED;  // within the 4 MiB of a service reply
        fault.sync_confirmed = true;
        fault.cache_rewritten = true;
        fault.me = "paired";
        fault.pairing = BAD_PAGE_ADDRESS;
        fault.check = "ValueError: Description de mise à jour trop volumineuse.";
        fault.download = "ValueError: Le téléchargement dépasse la taille annoncée.";
        all.push_back(fault);
    }
    {
        Fault fault;
        fault.id = "body_over_4_mib";
        fault.description = "corps de 4 Mio et 15 octets en 200 (JSON valide suivi de blancs)";
        fault.serve = padded(200, "OK", R"({"ratings": []})", ' ', 4 << 20);
        fault.sync = WAITING + TOO_LARGE;
        fault.me = fault.pairing = "ValueError: " + TOO_LARGE;
        fault.check = "ValueError: Description de mise à jour trop volumineuse.";
        fault.download = "ValueError: Le téléchargement dépasse la taille annoncée.";
        all.push_back(fault);
    }
    {
        Fault fault;
        fault.id = "trickles";
        fault.description = "corps de 100 octets, un octet toutes les 50 ms (5 s en tout)";
        fault.serve = [](int fd, Hold&) {
            test::read_request(fd);
            const std::string body = R"({"ratings": []})" + std::string(100 - 15, ' ');
            test::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
            for (const char c : body) {
                std::this_thread::sleep_for(50ms);
                if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;  // the client has gone
            }
        };
        // Never a wait of TIMEOUT, yet no end before the deadline or the stall window.
        fault.limit = TRICKLE_LIMIT;
        fault.sync = WAITING + SILENT;
        fault.me = fault.pairing = "NetworkError: " + SILENT;
        fault.check = "NetworkError: " + SILENT;
        fault.download = std::string("NetworkError: ") + updates::DOWNLOAD_STALLED;
        all.push_back(fault);
    }
    {
        Fault fault = status_fault(500, "Internal Server Error", "text/plain", "");
        fault.serve = padded(500, "Internal Server Error", "", 'x', 2 << 20);
        fault.id = "oversized_error_body";
        fault.description = "corps d’erreur de 2 Mio en 500";
        // The error body is kept up to 1 MiB for whoever catches the error.
        fault.me = fault.pairing = fault.check = fault.download = "HTTP 500, body 1048576 bytes";
        all.push_back(fault);
    }
    const std::pair<const char*, fs::path test::TestCa::*> certificates[] = {
        {"untrusted_certificate", &test::TestCa::self_signed_cert},
        {"wrong_host_certificate", &test::TestCa::wrong_host_cert},
        {"expired_certificate", &test::TestCa::expired_cert},
    };
    const char* descriptions[] = {"certificat non reconnu (auto-signé)",
                                  "certificat d’un autre nom d’hôte", "certificat expiré"};
    for (std::size_t i = 0; i < 3; ++i) {
        Fault fault;
        fault.id = certificates[i].first;
        fault.description = descriptions[i];
        fault.transport = Transport::tls;
        fault.certificate = certificates[i].second;
        fault.sync = WAITING + TLS;
        fault.me = fault.pairing = fault.check = fault.download = "NetworkError: " + TLS;
        all.push_back(fault);
    }
    return all;
}

// The service requests of every consumer: production limits unless the fault has its own.
ServiceChannel channel(const Fault& fault) {
    return ServiceChannel{&opener(),
                          TIMEOUT,
                          {SERVICE_LIMITS.max_bytes,
                           fault.limit.count() > 0 ? fault.limit : SERVICE_LIMITS.deadline}};
}

// Runs `call` and describes its result or its failure by family.
std::string outcome_of(const std::function<std::string()>& call) {
    try {
        return call();
    } catch (const HttpStatusError& error) {
        return "HTTP " + std::to_string(error.status()) + ", body " +
               std::to_string(error.body().size()) + " bytes";
    } catch (const NetworkError& error) {
        return std::string("NetworkError: ") + error.what();
    } catch (const OsError& error) {
        return std::string("OsError: ") + error.what();
    } catch (const ValueError& error) {
        return std::string("ValueError: ") + error.what();
    } catch (const RuntimeError& error) {
        return std::string("RuntimeError: ") + error.what();
    }
}

::testing::AssertionResult matches(const std::string& observed, const std::string& expected) {
    const std::string more = "…";
    const bool open_end = expected.ends_with(more);
    const std::string fixed =
        open_end ? expected.substr(0, expected.size() - more.size()) : expected;
    // An open end stands for the platform's text, which is never empty.
    if (open_end ? observed.starts_with(fixed) && observed.size() > fixed.size()
                 : observed == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "observed: " << observed << "\nexpected: " << expected;
}

// One line of the matrix as observed, for whoever reads the test's output.
void report(const Fault& fault, const char* consumer, const std::string& expected,
            const std::string& observed) {
    std::cout << "| " << fault.description << " | " << consumer << " | " << expected << " | "
              << observed << " |\n";
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class FaultMatrix : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultMatrix, SyncLoopCycle) {
    const Fault& fault = GetParam();
    FaultSite site(fault);
    test::TempDir dir;
    const fs::path save = dir / "Korvalt.lua";
    const fs::path cache = dir / "Korvalt" / "Online.lua";
    test::write_file(save, SAVE);
    test::write_file(cache, CACHE_BEFORE);

    std::vector<std::string> statuses;
    std::string fault_cycle;
    std::string cache_after_fault;
    std::set<std::string> cache_folder;
    int pauses = 0;
    auto end_of_fault_cycle = [&] {
        static const std::regex TIME(R"(^\d\d:\d\d:\d\d · )");
        for (std::size_t i = 1; i < statuses.size(); ++i) {
            if (!fault_cycle.empty()) fault_cycle += " | ";
            fault_cycle += std::regex_replace(statuses[i], TIME, "{time} · ");
        }
        cache_after_fault = test::read_file(cache);
        cache_folder = names_in(cache.parent_path());
    };
    // The save has settled a minute ago; each pause moves the loop's clock on by its
    // length, as a real wait would (a failed upload is tried again a cycle later).
    std::int64_t ahead = 60 * 1000000000LL;
    const std::string observed = outcome_of([&] {
        sync_loop(
            site.origin(), "jeton", save, cache, false,
            [&](double seconds) {
                if (++pauses > 1) return true;
                end_of_fault_cycle();
                site.heal();
                statuses.resize(1);
                ahead += static_cast<std::int64_t>(seconds * 1e9);
                return false;
            },
            [&](const std::string& message, bool) { statuses.push_back(message); },
            [&] { return platform::wall_clock_ns() + ahead; }, channel(fault));
        return fault_cycle;
    });
    if (pauses == 0) end_of_fault_cycle();  // the loop ended in the fault cycle
    report(fault, "cycle de synchronisation", fault.sync, observed);
    EXPECT_TRUE(matches(observed, fault.sync));
    EXPECT_EQ(site.reached(), fault.transport == Transport::raw ? 1u : 0u);

    // The cache is either untouched or exactly the text of the rows received.
    EXPECT_EQ(cache_after_fault, fault.cache_rewritten ? cache_text(Json::array()) : CACHE_BEFORE);
    EXPECT_EQ(cache_folder, std::set<std::string>{"Online.lua"});
    if (pauses == 0) return;  // 401: the loop ends; there is no next cycle

    // Next cycle, server back: the save goes up again unless it was confirmed.
    const auto requests = site.healthy().requests();
    ASSERT_EQ(requests.size(), 1u);
    if (fault.sync_confirmed) {
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path, "/api/me");
        EXPECT_EQ(statuses.size(), 1u);
    } else {
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, "/api/sync");
        EXPECT_EQ(requests[0].body, SAVE);
        ASSERT_EQ(statuses.size(), 2u);
        EXPECT_TRUE(statuses[1].ends_with(" · Sauvegarde confirmée par le serveur."))
            << statuses[1];
    }
    EXPECT_EQ(test::read_file(cache), cache_text(decode_json(ROWS)));
}

TEST_P(FaultMatrix, PairingCheck) {
    const Fault& fault = GetParam();
    FaultSite site(fault);
    auto check = [&] {
        return std::string(
            linked(site.origin(), std::string("jeton"), channel(fault)) ? "paired" : "not paired");
    };
    const std::string observed = outcome_of(check);
    report(fault, "appareil associé ? (/api/me)", fault.me, observed);
    EXPECT_TRUE(matches(observed, fault.me));
    EXPECT_EQ(site.reached(), fault.transport == Transport::raw ? 1u : 0u);

    site.heal();
    EXPECT_EQ(outcome_of(check), "paired");
}

TEST_P(FaultMatrix, PairingStart) {
    const Fault& fault = GetParam();
    FaultSite site(fault);
    std::vector<std::string> opened;
    auto pair = [&] {
        const auto reply = associate(
            site.origin(), "jeton", [&](const std::string& page) { opened.push_back(page); },
            [](double) { return true; }, std::chrono::steady_clock::now, channel(fault));
        return std::string(reply ? "paired" : "stopped");
    };
    const std::string observed = outcome_of(pair);
    report(fault, "début d’association", fault.pairing, observed);
    EXPECT_TRUE(matches(observed, fault.pairing));
    EXPECT_EQ(site.reached(), fault.transport == Transport::raw ? 1u : 0u);
    EXPECT_TRUE(opened.empty()) << "a page was opened";

    site.heal();
    EXPECT_EQ(outcome_of(pair), "paired");
    EXPECT_EQ(opened, std::vector<std::string>{site.origin() + "/pair?code=abc"});
}

TEST_P(FaultMatrix, ReleaseCheck) {
    const Fault& fault = GetParam();
    FaultSite site(fault);
    updates::UpdateSite update{site.origin(), &opener(), TIMEOUT};
    if (fault.limit.count() > 0) update.deadline = fault.limit;
    auto check = [&] {
        const auto found = updates::check_release(update);
        return found ? "release " + (*found)["version"].get<std::string>() : "no release";
    };
    const std::string observed = outcome_of(check);
    report(fault, "vérification de mise à jour", fault.check, observed);
    EXPECT_TRUE(matches(observed, fault.check));
    EXPECT_EQ(site.reached(), fault.transport == Transport::raw ? 1u : 0u);

    // The check keeps nothing: the next one, with the site back, finds the release.
    site.heal();
    EXPECT_EQ(outcome_of(check), "release 0.1.13");
}

TEST_P(FaultMatrix, DownloadAndStaging) {
    const Fault& fault = GetParam();
    FaultSite site(fault);
    test::TempDir dir;
    updates::StagingOptions options;
    options.site = updates::UpdateSite{site.origin(), &opener(), TIMEOUT};
    options.data_dir = dir / "Korvalt";
    options.program = dir / "KorvaltSync.exe";
    if (fault.limit.count() > 0) options.limits.stall_window = fault.limit;
    test::write_file(options.program, "le programme\n");
    const fs::path updates_folder = options.data_dir / updates::UPDATES_FOLDER;

    const std::string observed = outcome_of([&] {
        return "staged in " + updates::prepare_update(release(), options).filename().string();
    });
    report(fault, "téléchargement et préparation", fault.download, observed);
    EXPECT_TRUE(matches(observed, fault.download));
    EXPECT_EQ(site.reached(), fault.transport == Transport::raw ? 1u : 0u);
    EXPECT_TRUE(names_in(updates_folder).empty());  // no staging folder left

    site.heal();
    const fs::path staging = updates::prepare_update(release(), options);
    EXPECT_EQ(names_in(updates_folder), std::set<std::string>{staging.filename().string()});
    EXPECT_EQ(test::read_file(staging / "Korvalt-Sync-0.1.13-Windows-x64.msi"), package());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(faults()),
                         [](const ::testing::TestParamInfo<Fault>& info) { return info.param.id; });

}  // namespace
}  // namespace korvalt
