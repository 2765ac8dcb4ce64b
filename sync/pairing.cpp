/*
 * Pairs a device token with a player's account through the browser, and tells whether a token is
 * already paired. associate starts with only the token's SHA-256, opens the page the service
 * returns, then polls /api/me with the token itself until it is accepted, the time runs out or the
 * caller stops it. Both functions read a 401 from /api/me as not paired and let other failures
 * through.
 */
#include "sync/pairing.hpp"

#include "journal/journal.hpp"
#include "platform/errors.hpp"
#include "sync/crypto.hpp"
#include "sync/request.hpp"

namespace korvalt {

bool linked(const std::string& server, const std::optional<std::string>& token,
            const ServiceChannel& channel) {
    if (!token || token->empty()) return false;
    try {
        request(server, "/api/me", *token, std::nullopt, channel);
        return true;
    } catch (const HttpStatusError& error) {
        if (error.status() == 401) return false;
        throw;
    }
}

std::optional<Json> associate(const std::string& server, const std::string& token,
                              const PageOpener& open_page, const Pause& pause,
                              const MonotonicClock& now, const ServiceChannel& channel) {
    const std::string digest = sha256_hex(token);
    journal::info("association", "demande d’association à {}", server);
    const Json reply = request(server, "/api/pair/start", std::nullopt, digest, channel);

    const std::string expected = server + "/pair?code=";
    const Json* url = nullptr;
    if (reply.is_object()) {
        if (auto found = reply.find("url"); found != reply.end() && found->is_string()) {
            url = &*found;
        }
    }
    // Only a page under this same server may reach the browser. A reply that is not an object, or
    // whose url is absent or not a string, leaves url null and ends here too.
    if (url == nullptr || !url->get_ref<const std::string&>().starts_with(expected)) {
        journal::error("association", "le service a répondu sans adresse de page valide");
        throw ValueError("Adresse d’association invalide.");
    }
    // The page's query holds the pairing code: the journal keeps the page alone.
    journal::info("association", "ouverture de la page {} dans le navigateur",
                  journal::without_query(url->get_ref<const std::string&>()));
    open_page(url->get<std::string>());

    const auto deadline = now() + PAIRING_TIME;
    // The first request goes out before any pause. The deadline is tested only between rounds, so
    // a request begun just before it may still succeed after it.
    while (now() < deadline) {
        try {
            Json me = request(server, "/api/me", token, std::nullopt, channel);
            journal::info("association", "appareil associé");
            return me;
        } catch (const HttpStatusError& error) {
            if (error.status() != 401) throw;
        }
        if (pause(PAIRING_POLL)) {
            journal::info("association", "interrompue avant sa fin");
            return std::nullopt;
        }
    }
    journal::warning("association", "expirée sans réponse du joueur");
    throw RuntimeError("L’association a expiré. Recommencez la connexion.");
}

}  // namespace korvalt
