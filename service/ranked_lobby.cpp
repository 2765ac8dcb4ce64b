/*
 * Keeps the lobby in memory as maps that index the same players and sessions in several ways, and
 * answers a request with the requesting player's view of them. The public calls share one course:
 * take the mutex, read the clock once, forget expired sessions, do the work, then build the reply
 * from that same instant. Actions test the form and the current state before they enter or change
 * the caller's own data, and turn a request down by throwing RankedRefusal. Helpers such as
 * add_session, remove_session and unlist update the indexes together; changing one map alone would
 * leave the others pointing at stale entries.
 */
#include "service/ranked_lobby.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>

#include "service/form_body.hpp"
#include "service/names.hpp"
#include "sync/crypto.hpp"

namespace korvalt::service {
namespace {

constexpr int BAD_INPUT = 400;
constexpr int UNKNOWN = 404;
constexpr int CONFLICT = 409;
constexpr int FULL = 503;
// Counted in hex digits. new_code draws half as many random bytes, so this must stay even.
constexpr std::size_t CODE_LENGTH = 16;

// Used both for a code that is not found and for one the player may not see, so the two replies
// cannot be told apart.
const std::string NO_SUCH_INVITATION = "Cette invitation n’existe pas ou a expiré.";
const std::string BAD_NAME = "Ce nom contient des caractères non valides.";
const std::string BUSY = "Tu as déjà une session en cours.";
const std::string NAME_TAKEN = "Un autre joueur de cette région est déjà disponible sous ce nom.";

// Being noreturn lets callers go on after a failed check without a return, for example to
// dereference an iterator just compared with end().
[[noreturn]] void refuse(int status, const std::string& message) {
    throw RankedRefusal(status, message);
}

// The name in field `field` as the lobby keeps it (names.hpp), or a refusal: empty,
// against the character rules, or longer than MAX_NAME_LENGTH characters.
std::string name_in(const FormFields& form, std::string_view field, const std::string& missing) {
    // A missing field is read as empty text, so it gets the same verdict as a blank one.
    CheckedName checked = check_name(form.get(field).value_or(""), MAX_NAME_LENGTH);
    switch (checked.verdict) {
        case NameVerdict::accepted:
            break;
        case NameVerdict::empty:
            refuse(BAD_INPUT, missing);
        case NameVerdict::refused:
            refuse(BAD_INPUT, BAD_NAME);
        case NameVerdict::too_long:
            refuse(BAD_INPUT, "Ce nom est trop long (" + std::to_string(MAX_NAME_LENGTH) +
                                  " caractères au plus).");
    }
    // The move is spelled out because a member of a local variable is not moved implicitly on
    // return.
    return std::move(checked.name);
}

// Exactly one character is accepted: "3" gives '3' - '0' = 3, while "03", " 3" and a missing field
// are refused.
int region_in(const FormFields& form) {
    const std::string text = form.get("region").value_or("");
    if (text.size() != 1 || text[0] < '1' || text[0] > '5') {
        refuse(BAD_INPUT, "Choisis une région de 1 à 5.");
    }
    return text[0] - '0';
}

// The digits-only test comes before std::stoull, which would itself accept leading blanks or a
// minus sign. Leading zeros pass, so "007" means player 7.
std::uint64_t player_id_in(const FormFields& form) {
    const std::string text = form.get("player").value_or("");
    // Up to 18 digits: no overflow, and far more players than a service ever sees.
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        refuse(BAD_INPUT, "Numéro de joueur non valide.");
    }
    return std::stoull(text);
}

// Matches the exact form in which codes are looked up: a code with uppercase digits or a blank
// around it is refused with 400 rather than searched for and reported as unknown.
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

// Refuses a form with a field that its action does not use.
void takes_only(const FormFields& form, std::initializer_list<std::string_view> fields) {
    if (!form.only(fields)) refuse(BAD_INPUT, "Ce formulaire contient des champs en trop.");
}

}  // namespace

// The ranked session route catches this type and sends the status as the HTTP status and the
// message as the "error" field.
RankedRefusal::RankedRefusal(int status, const std::string& message)
    : ValueError(message), status_(status) {}

// The clock is called on every request without a test, so it must hold a callable.
RankedLobby::RankedLobby(ServiceClock clock, ServiceLimits limits)
    : clock_(std::move(clock)), limits_(limits) {}

Json RankedLobby::state(const std::string& player) {
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    forget_expired(now);
    return reply(player, now);
}

// The code's form is checked before the lock is taken. The reply is first built with the player's
// own session, then its "session" is overwritten, so "character" and "players" are the same as
// state() would give.
Json RankedLobby::preview(const std::string& player, std::string_view code_text) {
    check_code(code_text);
    const std::string code(code_text);
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    forget_expired(now);
    auto found = sessions_.find(code);
    if (found == sessions_.end()) refuse(UNKNOWN, NO_SUCH_INVITATION);
    const Session& session = found->second;
    Json view;
    if (session.host == player || session.guest == player) {
        view = view_of(player, code, now);
    } else if (!session.direct && !session.guest) {
        // The viewer is not a participant here, so the state is given outright instead of being
        // worked out by view_of.
        view = session_json(code, session, "invite", now);
    } else {
        // Someone else's challenge, or an invitation already taken: to this player it
        // does not exist.
        refuse(UNKNOWN, NO_SUCH_INVITATION);
    }
    Json result = reply(player, now);
    result["session"] = std::move(view);
    return result;
}

// The body is parsed before the lock, so a malformed form never holds up other players. The
// optional lets the form be constructed inside the try block and still be used after it.
Json RankedLobby::act(const std::string& player, std::string_view form_body) {
    std::optional<FormFields> form;
    try {
        form.emplace(form_body, MAX_ACTION_FIELDS);
    } catch (const TooManyFields&) {
        refuse(BAD_INPUT, "Ce formulaire contient des champs en trop.");
    } catch (const ValueError&) {
        refuse(BAD_INPUT, "Formulaire mal encodé.");
    }
    const std::string action = form->get("action").value_or("");
    std::lock_guard lock(mutex_);
    // One instant serves both the action and the reply. After "away", for instance,
    // available_until equals now, and the reply already shows the character as not available.
    const auto now = clock_();
    forget_expired(now);
    if (action == "available") {
        takes_only(*form, {"action", "name", "region"});
        set_available(player, *form, now);
    } else if (action == "away") {
        takes_only(*form, {"action"});
        away(player, now);
    } else if (action == "challenge") {
        takes_only(*form, {"action", "player"});
        challenge(player, *form, now);
    } else if (action == "create") {
        takes_only(*form, {"action", "name", "opponent", "region"});
        create(player, *form, now);
    } else if (action == "accept") {
        takes_only(*form, {"action", "code"});
        accept(player, *form, now);
    } else if (action == "close") {
        takes_only(*form, {"action", "code"});
        close(player, *form);
    } else {
        refuse(BAD_INPUT, "Action inconnue.");
    }
    return reply(player, now);
}

// ends_ is ordered by end time, so the loop stops at the first session still running. A session
// that ends exactly at now is already expired. Each turn removes the first entry, through
// remove_session in the normal case, which is what makes the loop finish.
void RankedLobby::forget_expired(TimePoint now) {
    while (!ends_.empty() && ends_.begin()->first <= now) {
        auto found = sessions_.find(ends_.begin()->second);
        if (found == sessions_.end()) {
            ends_.erase(ends_.begin());  // cannot happen: the two are kept together
        } else {
            remove_session(found);
        }
    }
}

// Returns null when the player has no session. The pointer leads into session_codes_, so it must
// not be used once that entry is erased.
const std::string* RankedLobby::session_of(const std::string& player) const {
    auto found = session_codes_.find(player);
    return found == session_codes_.end() ? nullptr : &found->second;
}

// The end is exclusive: a character made available at 10:00:00 for 30 minutes is no longer
// available at 10:30:00 sharp.
bool RankedLobby::is_available(const Player& player, TimePoint now) const {
    return player.character && now < player.character->available_until;
}

bool RankedLobby::touch(Player& player, TimePoint now) {
    const bool available = is_available(player, now);
    if (!available) unlist(player);
    return available;
}

// Rebuilds the index keys from the character, so it must run before the character's name, key,
// region or the whole record is replaced. Does nothing for a player who is not listed; a listed
// one has a character, which makes the dereference valid.
void RankedLobby::unlist(Player& player) {
    if (!player.listed) return;
    const Character& character = *player.character;
    listed_.erase(ListKey{character.region, fold_ascii(character.name), player.id});
    // The multimap can hold several ids under one key, so the entry is picked by id instead of
    // erasing the whole key.
    const auto [first, last] = look_alikes_.equal_range({character.region, character.key});
    for (auto entry = first; entry != last; ++entry) {
        if (entry->second == player.id) {
            look_alikes_.erase(entry);
            break;
        }
    }
    player.listed = false;
}

// Leaves the player's session alone: sessions refer to players by digest and carry their own
// copies of the names.
void RankedLobby::drop_player(const std::string& digest) {
    auto found = players_.find(digest);
    if (found == players_.end()) return;
    Player& player = found->second;
    unlist(player);
    // `digest` may be a reference into this very entry of lapse_, as it is when set_available
    // calls, so it must not be read after this erase.
    if (player.character) lapse_.erase({player.character->available_until, digest});
    ids_.erase(player.id);
    players_.erase(found);
}

// Both participants must be free of any session, which the callers check; otherwise the older
// session's index entry would be overwritten. The code is copied into the indexes first and moved
// last.
void RankedLobby::add_session(std::string code, Session session) {
    session_codes_[session.host] = code;
    if (session.guest) session_codes_[*session.guest] = code;
    ends_.emplace(session.ends, code);
    sessions_.emplace(std::move(code), std::move(session));
}

void RankedLobby::remove_session(std::map<std::string, Session>::iterator found) {
    const std::string& code = found->first;
    const Session& session = found->second;
    for (const std::optional<std::string>& player : {std::optional(session.host), session.guest}) {
        if (!player) continue;
        auto entry = session_codes_.find(*player);
        // Erased only if it still names this code, so an entry for another session would survive.
        if (entry != session_codes_.end() && entry->second == code) session_codes_.erase(entry);
    }
    // `code` and `session` refer into the map node, so the node itself is erased last.
    ends_.erase({session.ends, code});
    sessions_.erase(found);
}

void RankedLobby::set_session_end(const std::string& code, Session& session, TimePoint ends) {
    ends_.erase({session.ends, code});
    session.ends = ends;
    ends_.emplace(ends, code);
}

Json RankedLobby::reply(const std::string& player, TimePoint now) {
    Json result = Json::object();
    // Null for a player without a session; "character" likewise stays null until the player has
    // listed one.
    const std::string* code = session_of(player);
    result["session"] = code ? view_of(player, *code, now) : Json();
    result["character"] = Json();
    Json players = Json::array();
    auto self = players_.find(player);
    if (self != players_.end() && self->second.character) {
        const Character& character = *self->second.character;
        const bool available = touch(self->second, now);
        result["character"] =
            Json{{"name", character.name}, {"region", character.region}, {"available", available}};
        // The region's entries in their order, skipping whoever cannot be challenged.
        auto entry = listed_.lower_bound(ListKey{character.region, std::string(), 0});
        while (available && entry != listed_.end() &&
               std::get<0>(entry->first) == character.region &&
               players.size() < MAX_LISTED_PLAYERS) {
            const auto current = entry++;  // touch may erase it
            if (current->second == player) continue;
            const std::string& digest = current->second;
            Player& other = players_.at(digest);
            // Players with a session are left out of the reply but keep their place in listed_, so
            // they show up again once it ends.
            if (session_of(digest) || !touch(other, now)) continue;
            players.push_back(Json{{"id", other.id}, {"name", other.character->name}});
        }
    }
    result["players"] = std::move(players);
    return result;
}

Json RankedLobby::session_json(const std::string& code, const Session& session,
                               const std::string& state, TimePoint now) const {
    // Rounded up, so 899.2 seconds left reads 900. As expired sessions were forgotten at the same
    // instant, the result is at least 1.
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
    // A participant who is not the host of a session still inactive is the target of a direct
    // challenge, as a guest by code is entered only on acceptance.
    const char* state = session.active ? "active" : session.host == player ? "waiting" : "invite";
    return session_json(code, session, state, now);
}

// Eight random bytes become 16 hex digits, the length check_code expects. A code already in use is
// drawn again. A failing random source throws RuntimeError, not a refusal, so the route's refusal
// handler does not catch it.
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
    std::string key = look_alike_key(name);
    refuse_look_alike(player, region, key, now);
    std::string folded = fold_ascii(name);

    auto found = players_.find(player);
    if (found == players_.end()) {
        // Only a player without a record meets this limit; a known one can renew or change their
        // character even when the lobby is full.
        if (players_.size() >= limits_.lobby_players) {
            // The place of the player whose availability lapsed first, if one has.
            if (lapse_.empty() || lapse_.begin()->first > now) {
                refuse(FULL,
                       "Trop de joueurs sont inscrits en ce moment. Réessaie dans un instant.");
            }
            drop_player(lapse_.begin()->second);
        }
        found = players_.emplace(player, Player{}).first;
        // Ids only count up, so the id of a dropped player is never given to someone else, and a
        // challenge sent from an old list cannot reach the wrong person.
        found->second.id = next_id_++;
        ids_.emplace(found->second.id, player);
    }
    Player& entry = found->second;
    // The old character's entries in listed_, look_alikes_ and lapse_ are found by its old values,
    // so they are removed before entry.character is replaced below.
    unlist(entry);
    if (entry.character) lapse_.erase({entry.character->available_until, player});
    const TimePoint until = now + AVAILABILITY_LIFETIME;
    listed_.emplace(ListKey{region, std::move(folded), entry.id}, player);
    // Copies the key, because the character takes it by move two statements later.
    look_alikes_.emplace(std::pair{region, key}, entry.id);
    entry.listed = true;
    entry.character = Character{std::move(name), std::move(key), region, until};
    lapse_.emplace(until, player);
}

// Names clash only within one region and only with a player who is still available; the
// requester's own entry is skipped, so listing the same name again is allowed.
void RankedLobby::refuse_look_alike(const std::string& player, int region, const std::string& key,
                                    TimePoint now) {
    // Entries of players who lapsed are taken off on the way.
    auto [entry, last] = look_alikes_.equal_range({region, key});
    while (entry != last) {
        const auto current = entry++;  // touch may erase it
        const std::string& digest = ids_.at(current->second);
        if (digest == player) continue;
        if (touch(players_.at(digest), now)) refuse(BAD_INPUT, NAME_TAKEN);
    }
}

// Does nothing for a player who is already unavailable, which keeps their earlier lapse time and
// so their turn to be replaced. A running session or pending challenge is not affected.
void RankedLobby::away(const std::string& player, TimePoint now) {
    auto found = players_.find(player);
    if (found == players_.end() || !is_available(found->second, now)) return;
    Player& entry = found->second;
    unlist(entry);
    lapse_.erase({entry.character->available_until, player});
    entry.character->available_until = now;
    lapse_.emplace(now, player);
}

// The requester must be available too, since their region and name are taken from their character.
// An unknown id, a lapsed player and a player of another region all get the same 404.
void RankedLobby::challenge(const std::string& player, const FormFields& form, TimePoint now) {
    const std::uint64_t id = player_id_in(form);
    if (session_of(player)) refuse(CONFLICT, BUSY);
    auto self = players_.find(player);
    if (self == players_.end() || !is_available(self->second, now)) {
        refuse(CONFLICT, "Rends-toi disponible avant de défier un joueur.");
    }
    if (self->second.id == id) refuse(BAD_INPUT, "Tu ne peux pas te défier toi-même.");
    auto target_digest = ids_.find(id);
    Player* target = target_digest == ids_.end() ? nullptr : &players_.at(target_digest->second);
    // Only a player of the list can be challenged: available, and in the same region.
    if (!target || !touch(*target, now) ||
        target->character->region != self->second.character->region) {
        refuse(UNKNOWN, "Ce joueur n’est plus disponible.");
    }
    if (session_of(target_digest->second)) {
        refuse(CONFLICT, "Ce joueur a déjà une session en cours.");
    }
    if (sessions_.size() >= limits_.ranked_sessions) {
        refuse(FULL, "Trop de sessions sont ouvertes en ce moment. Réessaie dans un instant.");
    }

    // The names are copied, so the session keeps them even if either player later changes
    // character or loses their record.
    Session session;
    session.host = player;
    session.guest = target_digest->second;
    session.direct = true;
    session.challenger = self->second.character->name;
    session.opponent = target->character->name;
    session.region = target->character->region;
    session.ends = now + INVITATION_LIFETIME;
    // The code is drawn before add_session touches any index, so a failure there leaves no
    // half-entered session.
    add_session(new_code(), std::move(session));
}

// Needs no listed character, as both names come from the form. The guest stays empty until someone
// accepts the code.
void RankedLobby::create(const std::string& player, const FormFields& form, TimePoint now) {
    Session session;
    session.host = player;
    session.challenger = name_in(form, "name", "Indique le nom de ton personnage.");
    session.opponent = name_in(form, "opponent", "Indique le nom de ton adversaire.");
    session.region = region_in(form);
    session.ends = now + INVITATION_LIFETIME;
    // The challenger's name is the creator's own: it may not pass for another player
    // available in the region. The opponent's is whoever the creator names.
    refuse_look_alike(player, session.region, look_alike_key(session.challenger), now);
    if (session_of(player)) refuse(CONFLICT, BUSY);
    if (sessions_.size() >= limits_.ranked_sessions) {
        refuse(FULL, "Trop de sessions sont ouvertes en ce moment. Réessaie dans un instant.");
    }
    add_session(new_code(), std::move(session));
}

// Turns an invitation or challenge into an active session. The order of the checks decides the
// answer: the host gets 409 at any stage, an outsider gets 404 for a challenge or a session
// already taken, and the guest of a running session gets 409.
void RankedLobby::accept(const std::string& player, const FormFields& form, TimePoint now) {
    const std::string code = code_in(form);
    auto found = sessions_.find(code);
    if (found == sessions_.end()) refuse(UNKNOWN, NO_SUCH_INVITATION);
    Session& session = found->second;
    if (session.host == player) refuse(CONFLICT, "Tu ne peux pas accepter ta propre invitation.");
    const bool guest = session.guest == player;
    // A challenge is shown to the challenged player alone, and an accepted invitation
    // to its two players alone: to anyone else, the code is unknown.
    if ((session.direct || session.active) && !guest) refuse(UNKNOWN, NO_SUCH_INVITATION);
    if (session.active) refuse(CONFLICT, "Cette session a déjà commencé.");
    // A challenged player was indexed when the challenge was made, so session_of would find this
    // very session and wrongly report them as busy. Only a guest by code is tested and entered
    // here.
    if (!session.direct) {
        if (session_of(player)) refuse(CONFLICT, BUSY);
        session.guest = player;
        session_codes_[player] = code;
    }
    session.active = true;
    // The time starts afresh from acceptance: accepted 10 minutes into its 15, a session runs 90
    // more minutes, not 95.
    set_session_end(code, session, now + SESSION_LIFETIME);
}

// Either participant may do this at any stage, so it serves to withdraw an invitation, decline a
// challenge or end an active session. Anyone else gets the same 404 as for an unknown code.
void RankedLobby::close(const std::string& player, const FormFields& form) {
    const std::string code = code_in(form);
    auto found = sessions_.find(code);
    if (found == sessions_.end() ||
        (found->second.host != player && found->second.guest != player)) {
        refuse(UNKNOWN, "Cette session n’existe plus.");
    }
    remove_session(found);
}

}  // namespace korvalt::service
