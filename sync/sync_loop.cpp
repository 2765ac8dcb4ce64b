#include "sync/sync_loop.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "journal/journal.hpp"
#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "sync/crypto.hpp"
#include "sync/paths.hpp"
#include "sync/ratings_cache.hpp"
#include "sync/request.hpp"

namespace korvalt {
namespace {

// The save, read whole. A folder the user may not read (a game under Program Files
// with rights changed) is named, since the system's text does not say which one.
platform::Snapshot read_save(const std::filesystem::path& save) {
    try {
        return platform::read_snapshot(save, MAX_SAVE + 1);
    } catch (const AccessDeniedError&) {
        throw AccessDeniedError(
            "Accès refusé : Korvalt Sync n’a pas le droit de lire la sauvegarde dans le dossier "
            "« " +
            path_text(save.parent_path()) +
            " ». Donnez à votre compte le droit de lire ce dossier.");
    }
}

// A failure goes to the journal when it comes and when it changes; the same failure
// again and again (a service down for the night) is counted, and the count is written
// when the exchanges work again.
class FailureJournal {
  public:
    void failed(const std::string& message, const std::string& detail) {
        const std::string line = detail.empty() ? message : message + " · " + detail;
        if (line == last_) {
            ++repeats_;
            return;
        }
        flush_repeats();
        journal::warning("sync", "échec : {}", line);
        last_ = line;
    }
    void succeeded() {
        if (last_.empty()) return;
        flush_repeats();
        journal::info("sync", "échanges rétablis");
        last_.clear();
    }

  private:
    void flush_repeats() {
        if (repeats_ > 0) journal::warning("sync", "le même échec encore {} fois", repeats_);
        repeats_ = 0;
    }
    std::string last_;
    int repeats_ = 0;
};

// When the same save goes out again after failed uploads: a cycle after the first
// failure, then twice as long after each further one in a row, up to
// UPLOAD_RETRY_MAX_NS. Another save goes at once.
class UploadRetry {
  public:
    bool waiting(const Digest& save, std::int64_t now) const {
        // A clock put back counts as the wait being over.
        return failed_ == save && now >= failed_at_ && now - failed_at_ < wait_ns_;
    }
    void failed(const Digest& save, std::int64_t now) {
        constexpr auto CYCLE_NS = static_cast<std::int64_t>(CYCLE_SECONDS * 1e9);
        wait_ns_ = failed_ ? std::min(wait_ns_ * 2, UPLOAD_RETRY_MAX_NS) : CYCLE_NS;
        failed_ = save;
        failed_at_ = now;
    }
    void succeeded() { failed_.reset(); }

  private:
    std::optional<Digest> failed_;
    std::int64_t failed_at_ = 0;
    std::int64_t wait_ns_ = 0;
};

}  // namespace

void sync_loop(const std::string& server, const std::string& token,
               const std::filesystem::path& save, const std::filesystem::path& cache, bool once,
               const Pause& pause, const StatusCallback& status, const WallClock& wall_clock,
               const ServiceChannel& channel) {
    const WallClock now = wall_clock ? wall_clock : WallClock(platform::wall_clock_ns);
    status(std::string(ACTIVE_PREFIX) + " " + path_text(save), false);
    journal::info("sync", "synchronisation de {} avec {}", path_text(save), server);
    FailureJournal failures;
    UploadRetry retry;

    std::optional<Digest> previous;
    bool cache_warning = false;
    bool waiting_for_save = false;
    // The status line says the exchange failed or the save is missing: the next good
    // exchange of an unchanged save says so, or that line would stay for hours.
    bool status_stale = false;

    for (;;) {
        std::optional<Json> reply;
        try {
            platform::Snapshot snapshot = read_save(save);
            waiting_for_save = false;
            if (snapshot.before != snapshot.after || now() - snapshot.after.mtime_ns < SETTLE_NS) {
                if (pause(SETTLE_SECONDS)) {
                    journal::info("sync", "arrêt demandé");
                    return;
                }
                continue;  // read again at once, no cycle pause
            }
            if (snapshot.bytes.size() > MAX_SAVE) throw ValueError("La sauvegarde dépasse 8 Mio.");
            const Digest fingerprint = sha256(snapshot.bytes);
            if (fingerprint != previous && retry.waiting(fingerprint, now())) {
                // Nothing this cycle: the status line still says why.
            } else if (fingerprint != previous) {
                // However slow the link, a save of several MiB must get through: the
                // upload's deadline grows with its size, and it fails sooner only when
                // it stops moving.
                ServiceChannel upload = channel;
                if (upload.limits.deadline.count() > 0)
                    upload.limits.deadline += transfer_allowance(snapshot.bytes.size());
                upload.limits.progress = TRANSFER_PROGRESS;
                const auto started = std::chrono::steady_clock::now();
                // The same save twice is harmless: lost on a kept connection, it goes again.
                try {
                    reply = request(server, "/api/sync", token, std::string_view(snapshot.bytes),
                                    upload, Post::repeatable);
                } catch (...) {
                    retry.failed(fingerprint, now());
                    throw;
                }
                retry.succeeded();
                journal::info("sync", "sauvegarde envoyée et confirmée : {} octets en {} ms",
                              snapshot.bytes.size(),
                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count());
                previous = fingerprint;
                status(platform::local_time_of_day() + " · Sauvegarde confirmée par le serveur.",
                       false);
            } else {
                reply = request(server, "/api/me", token, std::nullopt, channel);
                if (status_stale) {
                    status(platform::local_time_of_day() + " · Sauvegarde à jour sur le serveur.",
                           false);
                }
            }
            status_stale = false;
            failures.succeeded();
        } catch (const MissingFileError&) {
            if (once) throw;
            status_stale = true;
            if (!waiting_for_save) {
                journal::info("sync", "en attente de la sauvegarde : {} n’existe pas",
                              path_text(save));
                status(
                    "En attente de la sauvegarde. WoW l’écrit à la déconnexion ou à la fermeture "
                    "normale.",
                    false);
                waiting_for_save = true;
            }
        } catch (const HttpStatusError& error) {
            if (error.status() == 401) {
                journal::error("sync", "le service ne connaît plus cet appareil (HTTP 401)");
                throw RuntimeError("Appareil non associé. Relancez la connexion à Discord.");
            }
            failures.failed("réponse HTTP " + std::to_string(error.status()), {});
            if (once) throw;
            status_stale = true;
            status(
                "Synchronisation en attente · réponse HTTP " + std::to_string(error.status()) + ".",
                true);
        } catch (const NetworkError& error) {
            failures.failed(error.what(), error.detail());
            if (once) throw;
            status_stale = true;
            status(std::string("Synchronisation en attente · ") + error.what(), true);
        } catch (const OsError& error) {
            failures.failed(error.what(), {});
            if (once) throw;
            status_stale = true;
            status(std::string("Synchronisation en attente · ") + error.what(), true);
        } catch (const ValueError& error) {
            failures.failed(error.what(), {});
            if (once) throw;
            status_stale = true;
            status(std::string("Synchronisation en attente · ") + error.what(), true);
        }

        if (reply) {
            // The upload is confirmed by now: a cache failure is only reported, once per run.
            auto warn = [&](const char* what) {
                if (!cache_warning) {
                    journal::warning("sync", "Online.lua non réécrit : {}", what);
                    status(std::string("Sauvegarde reçue. Cache de cote en jeu indisponible · ") +
                               what,
                           true);
                    cache_warning = true;
                }
            };
            static const Json NO_ROWS;
            const auto ratings = reply->find("ratings");  // end() for anything but an object
            try {
                const Json& rows = ratings != reply->end() ? *ratings : NO_ROWS;
                if (cache_ratings(cache, rows))
                    journal::info("sync", "Online.lua réécrit avec {} cote(s)", rows.size());
                cache_warning = false;
            } catch (const ValueError& error) {
                warn(error.what());
            } catch (const OsError& error) {
                warn(error.what());
            }
        }

        if (once) return;
        if (pause(CYCLE_SECONDS)) {
            journal::info("sync", "arrêt demandé");
            return;
        }
    }
}

}  // namespace korvalt
