#include "service/ranked_lobby.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>

#include "service/form_body.hpp"
#include "sync/crypto.hpp"

namespace korvalt::service {
namespace {

constexpr int BAD_INPUT = 400;
constexpr int UNKNOWN = 404;
constexpr int CONFLICT = 409;
constexpr std::size_t CODE_LENGTH = 16;
constexpr std::string_view BLANKS = " \t\n\r\f\v";

const std::string NO_SUCH_INVITATION = "Cette invitation n’existe pas ou a expiré.";

[[noreturn]] void refuse(int status, const std::string& message) {
    throw RankedRefusal(status, message);
}

// The trimmed name in field `field`, refused unless it is non-empty, valid UTF-8
// without control characters and at most MAX_NAME_LENGTH characters long.
std::string name_in(const FormFields& form, std::string_view field, const std::string& missing) {
    const std::string raw = form.get(field).value_or("");
    if (!is_valid_utf8(raw)) refuse(BAD_INPUT, "Ce nom contient des caractères non valides.");
    const auto first = raw.find_first_not_of(BLANKS);
    if (first == std::string::npos) refuse(BAD_INPUT, missing);
    std::string name = raw.substr(first, raw.find_last_not_of(BLANKS) - first + 1);
    std::size_t characters = 0;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) refuse(BAD_INPUT, "Ce nom contient des caractères non valides.");
        if ((c & 0xc0) != 0x80) ++characters;  // a byte that starts a character
    }
    if (characters > MAX_NAME_LENGTH) {
        refuse(BAD_INPUT, "Ce nom est trop long (" + std::to_string(MAX_NAME_LENGTH) +
                              " caractères au plus).");
    }
    return name;
}

int region_in(const FormFields& form) {
    const std::string text = form.get("region").value_or("");
    if (text.size() != 1 || text[0] < '1' || text[0] > '5') {
        refuse(BAD_INPUT, "Choisis une région de 1 à 5.");
    }
    return text[0] - '0';
}

std::uint64_t player_id_in(const FormFields& form) {
    const std::string text = form.get("player").value_or("");
    // Up to 18 digits: no overflow, and far more players than a service ever sees.
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        refuse(BAD_INPUT, "Numéro de joueur non valide.");
    }
    return std::stoull(text);
}

void check_code(std::string_view code) {
    if (code.size() != CODE_LENGTH ||
        code.find_first_not_of("0123456789abcdef") != std::string::npos) {
        refuse(BAD_INPUT, "Code d’invitation non valide.");
    }
}

std::string code_in(const FormFields& form) {
    std::string code = form.get("code").value_or("");
    check_code(code);
    return code;
}

}  // namespace

RankedRefusal::RankedRefusal(int status, const std::string& message)
    : ValueError(message), status_(status) {}

RankedLobby::RankedLobby(ServiceClock clock) : clock_(std::move(clock)) {}

Json RankedLobby::state(const std::string& player) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    forget_expired(now);
    return reply(player, now);
}

Json RankedLobby::preview(const std::string& player, std::string_view code_text) {
    check_code(code_text);
    const std::string code(code_text);
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    forget_expired(now);
    auto found = sessions_.find(code);
    if (found == sessions_.end()) refuse(UNKNOWN, NO_SUCH_INVITATION);
    const Session& session = found->second;
    Json result = reply(player, now);
    if (session.host == player || session.guest == player) {
        result["session"] = view_of(player, code, now);
    } else if (!session.direct && !session.guest) {
        result["session"] = session_json(code, session, "invite", now);
    } else {
        // Someone else's challenge, or an invitation already taken: not shown.
        refuse(UNKNOWN, NO_SUCH_INVITATION);
    }
    return result;
}

Json RankedLobby::act(const std::string& player, std::string_view form_body) {
    std::optional<FormFields> form;
    try {
        form.emplace(form_body);
    } catch (const ValueError&) {
        refuse(BAD_INPUT, "Formulaire mal encodé.");
    }
    const std::string action = form->get("action").value_or("");
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    forget_expired(now);
    if (action == "available") {
        set_available(player, *form, now);
    } else if (action == "away") {
        auto found = players_.find(player);
        if (found != players_.end() && is_available(found->second, now)) {
            found->second.character->available_until = now;
        }
    } else if (action == "challenge") {
        challenge(player, *form, now);
    } else if (action == "create") {
        create(player, *form, now);
    } else if (action == "accept") {
        accept(player, *form, now);
    } else if (action == "close") {
        close(player, *form);
    } else {
        refuse(BAD_INPUT, "Action inconnue.");
    }
    return reply(player, now);
}

void RankedLobby::forget_expired(TimePoint now) {
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second.ends <= now; });
}

std::optional<std::string> RankedLobby::session_of(const std::string& player) const {
    for (const auto& [code, session] : sessions_) {
        if (session.host == player || session.guest == player) return code;
    }
    return std::nullopt;
}

bool RankedLobby::is_available(const Player& player, TimePoint now) const {
    return player.character && now < player.character->available_until;
}

Json RankedLobby::reply(const std::string& player, TimePoint now) const {
    Json result = Json::object();
    const auto code = session_of(player);
    result["session"] = code ? view_of(player, *code, now) : Json();
    result["character"] = Json();
    Json players = Json::array();
    auto self = players_.find(player);
    if (self != players_.end() && self->second.character) {
        const Character& character = *self->second.character;
        const bool available = is_available(self->second, now);
        result["character"] =
            Json{{"name", character.name}, {"region", character.region}, {"available", available}};
        for (const auto& [other, entry] : players_) {
            if (!available || other == player || !is_available(entry, now) ||
                entry.character->region != character.region || session_of(other)) {
                continue;
            }
            players.push_back(Json{{"id", entry.id}, {"name", entry.character->name}});
        }
    }
    result["players"] = std::move(players);
    return result;
}

Json RankedLobby::session_json(const std::string& code, const Session& session,
                               const std::string& state, TimePoint now) const {
    const auto remaining = std::chrono::ceil<std::chrono::seconds>(session.ends - now);
    return Json{{"challenger", session.challenger},
                {"opponent", session.opponent},
                {"state", state},
                {"direct", session.direct},
                {"code", code},
                {"region", session.region},
                {"remaining", remaining.count()}};
}

Json RankedLobby::view_of(const std::string& player, const std::string& code, TimePoint now) const {
    const Session& session = sessions_.at(code);
    const char* state = session.active ? "active" : session.host == player ? "waiting" : "invite";
    return session_json(code, session, state, now);
}

std::string RankedLobby::new_code() const {
    for (;;) {
        std::array<unsigned char, CODE_LENGTH / 2> bytes{};
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
            throw RuntimeError("Source aléatoire indisponible.");
        }
        std::string code = to_hex(bytes.data(), bytes.size());
        if (!sessions_.contains(code)) return code;
    }
}

void RankedLobby::set_available(const std::string& player, const FormFields& form, TimePoint now) {
    std::string name = name_in(form, "name", "Indique le nom de ton personnage.");
    const int region = region_in(form);
    Player& entry = players_[player];
    if (entry.id == 0) entry.id = next_id_++;
    entry.character = Character{std::move(name), region, now + AVAILABILITY_LIFETIME};
}

void RankedLobby::challenge(const std::string& player, const FormFields& form, TimePoint now) {
    const std::uint64_t id = player_id_in(form);
    if (session_of(player)) refuse(CONFLICT, "Tu as déjà une session en cours.");
    auto self = players_.find(player);
    if (self == players_.end() || !is_available(self->second, now)) {
        refuse(CONFLICT, "Rends-toi disponible avant de défier un joueur.");
    }
    if (self->second.id == id) refuse(BAD_INPUT, "Tu ne peux pas te défier toi-même.");
    auto target = players_.end();
    for (auto it = players_.begin(); it != players_.end(); ++it) {
        if (it->second.id == id) target = it;
    }
    // Only a player of the list can be challenged: available, and in the same region.
    if (target == players_.end() || !is_available(target->second, now) ||
        target->second.character->region != self->second.character->region) {
        refuse(UNKNOWN, "Ce joueur n’est plus disponible.");
    }
    if (session_of(target->first)) refuse(CONFLICT, "Ce joueur a déjà une session en cours.");

    Session session;
    session.host = player;
    session.guest = target->first;
    session.direct = true;
    session.challenger = self->second.character->name;
    session.opponent = target->second.character->name;
    session.region = target->second.character->region;
    session.ends = now + INVITATION_LIFETIME;
    sessions_.emplace(new_code(), std::move(session));
}

void RankedLobby::create(const std::string& player, const FormFields& form, TimePoint now) {
    Session session;
    session.host = player;
    session.challenger = name_in(form, "name", "Indique le nom de ton personnage.");
    session.opponent = name_in(form, "opponent", "Indique le nom de ton adversaire.");
    session.region = region_in(form);
    session.ends = now + INVITATION_LIFETIME;
    if (session_of(player)) refuse(CONFLICT, "Tu as déjà une session en cours.");
    sessions_.emplace(new_code(), std::move(session));
}

void RankedLobby::accept(const std::string& player, const FormFields& form, TimePoint now) {
    const std::string code = code_in(form);
    auto found = sessions_.find(code);
    if (found == sessions_.end()) refuse(UNKNOWN, NO_SUCH_INVITATION);
    Session& session = found->second;
    if (session.host == player) refuse(CONFLICT, "Tu ne peux pas accepter ta propre invitation.");
    // A challenge is shown to the challenged player alone.
    if (session.direct && session.guest != player) refuse(UNKNOWN, NO_SUCH_INVITATION);
    if (session.active) {
        refuse(CONFLICT, session.guest == player ? "Cette session a déjà commencé."
                                                 : "Cette invitation a déjà été acceptée.");
    }
    if (!session.direct) {
        if (session_of(player)) refuse(CONFLICT, "Tu as déjà une session en cours.");
        session.guest = player;
    }
    session.active = true;
    session.ends = now + SESSION_LIFETIME;
}

void RankedLobby::close(const std::string& player, const FormFields& form) {
    const std::string code = code_in(form);
    auto found = sessions_.find(code);
    if (found == sessions_.end() ||
        (found->second.host != player && found->second.guest != player)) {
        refuse(UNKNOWN, "Cette session n’existe plus.");
    }
    sessions_.erase(found);
}

}  // namespace korvalt::service
