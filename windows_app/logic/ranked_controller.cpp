/*
 * Turns clicks, polls and worker replies into the state that the ranked window draws. An action
 * checks its form values and calls `run`, which starts a request or parks it. The answer comes
 * back through the queue: `read_response` frees the request slot, applies the reply or the
 * failure, then starts the parked action. A reply replaces the session, character and players, and
 * the old values decide whether to redraw, ring or change the status. No lock guards these
 * members, so everything but `fetch_reply`, which runs on the worker, has to stay on one thread.
 */
#include "windows_app/logic/ranked_controller.hpp"

#include <any>
#include <utility>

#include "journal/journal.hpp"
#include "platform/errors.hpp"
#include "windows_app/logic/display_text.hpp"

namespace korvalt::desktop::ranked {
namespace {

constexpr const char* CONNECTING_TEXT = "Connexion à Korvalt…";
constexpr const char* ENDED_TEXT =
    "Session terminée. Les duels joués pendant la session seront traités après la "
    "synchronisation.";
constexpr const char* CLOSED_TEXT = "Invitation fermée.";
constexpr const char* NAME_REGION_TEXT = "Indique le nom complet de ton personnage et la région.";
constexpr const char* NAMES_REGION_TEXT = "Indique les deux noms complets et la région.";
constexpr const char* CODE_TEXT = "Colle le code à 16 caractères reçu de ton adversaire.";

// The (code, state) pair by which a session change is seen; absent without a session.
std::optional<std::pair<std::string, std::string>> identity(const Json& session) {
    if (session.is_null()) return std::nullopt;
    // The remaining time is not part of the pair: a session going from 12 minutes to 11 counts as
    // unchanged, while the same code going from "waiting" to "active" counts as a change.
    return std::pair{session.at("code").get<std::string>(), session.at("state").get<std::string>()};
}

std::string heading_label(SessionState state) {
    switch (state) {
        case SessionState::waiting:
            return "En attente";
        case SessionState::invite:
            return "Invitation reçue";
        case SessionState::active:
            return "Session classée active";
        case SessionState::none:
        case SessionState::other:
            break;
    }
    // A state this program does not know yet is shown like a session under way.
    return "Session en cours";
}

// The region number of the forms, as the service takes it, when it names a region.
std::optional<std::string> region_field(int number) {
    // With 0, the value for no choice, the result is absent, and the actions then show their hint
    // instead of sending a request.
    if (number < 1 || number > static_cast<int>(REGIONS.size())) return std::nullopt;
    return std::to_string(number);
}

bool is_code(const std::string& text) {
    // Capital letters fail here, so callers pass the text through `lower_ascii` first.
    if (text.size() != 16) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string lower_ascii(std::string text) {
    // Works on bytes: those of a multi-byte UTF-8 character lie outside A to Z and stay as they
    // are.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

ReplyItem fetch_reply(const Send& send, const Request& request) {
    // The check runs on the worker before the reply is handed over, and `catch (...)` turns a
    // malformed reply into a failure text just as it does a failed request.
    try {
        Json reply = send(request);
        validate_reply(reply);
        // The quiet flag travels with the answer because the controller keeps none for the request
        // under way.
        return ReplyItem{std::move(reply), std::nullopt, request.quiet, false};
    } catch (...) {
        const auto failure = std::current_exception();
        return ReplyItem{std::nullopt, failure_text(failure), request.quiet, is_unpaired(failure),
                         detail_of(failure)};
    }
}

SessionState session_state(const Json& session) {
    if (session.is_null()) return SessionState::none;
    const std::string& state = session.at("state").get_ref<const std::string&>();
    if (state == "waiting") return SessionState::waiting;
    if (state == "invite") return SessionState::invite;
    if (state == "active") return SessionState::active;
    return SessionState::other;
}

void NumberValue::set(int value) {
    // An equal value neither counts as a change nor calls the listener, so a listener that writes
    // the same value back does not loop.
    if (value == value_) return;
    value_ = value;
    ++changes_;
    if (listener_) listener_(value_);
}

void TextValue::set(std::string value) {
    if (value == value_) return;
    value_ = std::move(value);
    ++changes_;
    if (listener_) listener_(value_);
}

RankedController::RankedController(Start start, std::shared_ptr<EventQueue> replies)
    : start_(std::move(start)), replies_(std::move(replies)) {}

void RankedController::run(const std::string& preview, bool quiet, Fields fields) {
    if (busy_) {
        if (quiet) return;
        // The comparison covers the fields too: the same button with another name in the form is a
        // different action. During a quiet refresh `current_action_` is absent, so a click is
        // kept.
        Pending action{preview, std::move(fields)};
        // A second click on the same button: the action is already under way.
        if (action == current_action_) return;
        // The newest click wins: with A under way, B and then C clicked, only C follows A.
        next_action_ = std::move(action);
        status.set(CONNECTING_TEXT);
        return;
    }
    busy_ = true;
    current_action_.reset();
    if (!quiet) {
        current_action_ = Pending{preview, fields};
        status.set(CONNECTING_TEXT);
    }
    start_(make_request(preview, quiet, fields));
}

void RankedController::read_response() {
    auto event = replies_->take();
    if (!event) return;
    // The pointer form gives null for a payload of another type instead of throwing; that case is
    // handled below as an unreachable service.
    auto* item = std::any_cast<ReplyItem>(&event->payload);
    // The slot is freed before anything else, or the parked action started at the end would find
    // it busy and be parked again.
    busy_ = false;
    current_action_.reset();
    if (item != nullptr && item->unpaired) {
        // The service no longer knows this device: there is no lobby, no player and no
        // session of its to show any more, only what to do about it.
        journal::error("classé", "le service ne connaît plus cet appareil");
        // `fetch_reply` sets `unpaired` only together with `error`, so the text is present here.
        status.set(*item->error);
        failing_ = false;
        forget_everything();
    } else if (item == nullptr || item->error) {
        const std::string text = item != nullptr ? *item->error : UNREACHABLE_TEXT;
        // Failures A, A, B, A write three lines: A, B, A. A good reply clears the memory, so the
        // next failure is written again.
        if (text != journaled_failure_) {
            journal::warning("classé", "échec : {}{}", text,
                             item != nullptr && !item->detail.empty() ? " · " + item->detail : "");
            journaled_failure_ = text;
        }
        status.set(text);
        failing_ = true;
        // What a session view shows came from the last reply that arrived.
        set_heading();
    } else {
        if (!journaled_failure_.empty()) {
            journal::info("classé", "échanges rétablis");
            journaled_failure_.clear();
        }
        apply(std::move(*item->reply), item->quiet);
    }
    // Runs after a failure as well as after a success. The action is taken out first so that it
    // starts once, and it is never quiet, since `run` does not park quiet requests.
    if (next_action_) {
        Pending pending = std::move(*next_action_);
        next_action_.reset();
        run(pending.preview, false, std::move(pending.fields));
    }
}

void RankedController::forget_everything() {
    // Taken before the reset: when later polls fail the same way there is nothing left to drop,
    // and the window is not rebuilt.
    const bool shown = !session_.is_null() || !character_.is_null() || !players_.empty();
    session_ = nullptr;
    character_ = nullptr;
    players_ = Json::array();
    if (shown && view_.render) view_.render();
}

bool RankedController::previewing() const {
    return state() == SessionState::invite && !direct();
}

void RankedController::ring(const Json& session) {
    // Both ways of applying a reply come through here, so a challenge rung beside a preview stays
    // silent when the player goes back and sees it. Only the last code is remembered.
    const std::string code = session.at("code").get<std::string>();
    if (code == rung_) return;  // this challenge has been announced already
    rung_ = code;
    if (view_.bell) view_.bell();
    if (challenge_listener_) challenge_listener_(session);
}

void RankedController::apply_beside_preview(const Json& reply) {
    // A refresh while an invitation by code is on screen: the invitation stays, and
    // what the player's own session has become is announced (a challenge is rung).
    const Json& own = reply.at("session");
    // Cleared before `set_heading`, which would otherwise keep the note about outdated
    // information.
    const bool was_failing = std::exchange(failing_, false);
    set_heading();
    if (own.is_null()) {
        if (was_failing) status.set("");
        return;
    }
    if (session_state(own) == SessionState::invite && own.value("direct", false)) {
        status.set(display_name(own.at("challenger").get<std::string>()) +
                   " te défie. Choisis « Retour » pour répondre.");
        ring(own);
    } else {
        status.set("Tu as une session en cours. Choisis « Retour » pour la voir.");
    }
}

void RankedController::apply(Json reply, bool quiet) {
    // Only a quiet reply is held back from a preview; the answer to an action replaces it.
    if (quiet && previewing()) {
        apply_beside_preview(reply);
        return;
    }
    // The new session goes in first because `direct()` and `state()` below read `session_`; the
    // old one is kept to tell what ended.
    const Json old_session = std::exchange(session_, std::move(reply.at("session")));
    const bool session_change = identity(old_session) != identity(session_);

    // A big lobby is compared in place and taken over, never copied.
    bool lobby_change = false;
    // A reply without this key leaves the known character alone, while a null one clears it.
    if (const auto found = reply.find("character"); found != reply.end()) {
        if (!same_json(*found, character_)) {
            lobby_change = true;
            character_ = std::move(*found);
        }
    }
    if (const auto found = reply.find("players"); found != reply.end()) {
        // Keeps `players_` an array, and keeps null and an empty list from counting as a lobby
        // change.
        if (found->is_null()) *found = Json::array();
        if (!same_json(*found, players_)) {
            lobby_change = true;
            players_ = std::move(*found);
        }
    }

    if (direct()) use_code_ = false;
    // The form shows the character until the player edits it; a name being retyped is
    // never filled in again under the cursor.
    const bool form_edited =
        name.changes() != name_filled_at_ || region.changes() != region_filled_at_;
    if (!character_.is_null() && !form_edited) {
        name.set(character_.at("name").get<std::string>());
        region.set(character_.at("region").get<int>());
        // Read after the two `set` calls, which raise the counts themselves. At first all counts
        // are 0 and the form is filled; a name filled at count 1 and then edited stands at 2, so
        // later replies leave both entries alone.
        name_filled_at_ = name.changes();
        region_filled_at_ = region.changes();
    }
    // A lobby change redraws only while the lobby is on screen, not behind a session or the code
    // form.
    if (session_change || (lobby_change && session_.is_null() && !use_code_)) {
        if (view_.render) view_.render();
    }
    if (session_change && state() == SessionState::invite && direct()) ring(session_);
    const bool was_failing = std::exchange(failing_, false);
    set_heading();
    if (!old_session.is_null() && session_.is_null()) {
        // The message depends on what the session was: only an active one has duels to speak of.
        status.set(session_state(old_session) == SessionState::active ? ENDED_TEXT : CLOSED_TEXT);
    } else if (!quiet || was_failing ||
               (session_change && (status.get() == ENDED_TEXT || status.get() == CLOSED_TEXT))) {
        // An answer after failures, or a new session after the end of the last one,
        // replaces what the line said.
        status.set("");
    }
}

void RankedController::set_heading() {
    // The old heading text stays in place without a session, which is why `read_out` checks the
    // session before using it.
    if (session_.is_null()) return;
    std::string text = heading_label(state()) + " · " + region_name(session_.at("region")) + " · " +
                       minutes_left(session_.at("remaining")) + " min restantes";
    if (failing_) text += " · informations peut-être périmées";
    heading.set(std::move(text));
}

void RankedController::poll() {
    // On a previewed invitation too: a challenge that arrives meanwhile is announced.
    run({}, true);
}

bool RankedController::direct() const {
    if (session_.is_null()) return false;
    const auto found = session_.find("direct");
    return found != session_.end() && found->get<bool>();
}

void RankedController::toggle_code() {
    use_code_ = !use_code_;
    if (view_.render) view_.render();
}

void RankedController::mark_available() {
    const std::string character = trimmed(name.get());
    const auto number = region_field(region.get());
    if (character.empty() || !number) {
        status.set(NAME_REGION_TEXT);
        return;
    }
    run({}, false, {{"action", "available"}, {"name", character}, {"region", *number}});
}

void RankedController::away() {
    run({}, false, {{"action", "away"}});
}

void RankedController::challenge(const std::string& player) {
    run({}, false, {{"action", "challenge"}, {"player", player}});
}

void RankedController::create() {
    const std::string own = trimmed(name.get());
    const std::string other = trimmed(opponent.get());
    const auto number = region_field(region.get());
    if (own.empty() || other.empty() || !number) {
        status.set(NAMES_REGION_TEXT);
        return;
    }
    run({}, false, {{"action", "create"}, {"name", own}, {"opponent", other}, {"region", *number}});
}

void RankedController::preview() {
    const std::string typed = lower_ascii(trimmed(code.get()));
    if (!is_code(typed)) {
        status.set(CODE_TEXT);
        return;
    }
    run(typed);
}

void RankedController::accept(const std::string& session_code) {
    run({}, false, {{"action", "accept"}, {"code", session_code}});
}

void RankedController::close_session() {
    // Without a session there is no code to send, and `at` on null would throw.
    if (session_.is_null()) return;
    run({}, false, {{"action", "close"}, {"code", session_.at("code").get<std::string>()}});
}

void RankedController::back() {
    // Dropped before the request, so that even a quiet reply already on its way is applied in
    // full, and no "closed" message appears for an invitation the player left.
    session_ = nullptr;
    if (view_.render) view_.render();
    run();
}

std::optional<std::string> RankedController::code_to_copy() const {
    // Each step tests the type before reading, so an odd `code` gives absent rather than an
    // exception.
    if (!session_.is_object()) return std::nullopt;
    const auto code = session_.find("code");
    if (code == session_.end() || !code->is_string()) return std::nullopt;
    std::string text = lower_ascii(code->get<std::string>());
    if (!is_code(text)) return std::nullopt;
    return text;
}

void RankedController::code_copied() {
    status.set("Code copié.");
}

std::string RankedController::read_out() const {
    // The status may carry a text of the service's.
    std::string message;
    if (!session_.is_null() && !heading.get().empty()) message = heading.get();
    const std::string shown = display_line(status.get(), LINE_LIMIT);
    // The blank line separates heading and status only when both exist.
    if (!shown.empty()) message += (message.empty() ? "" : "\n\n") + shown;
    return message.empty() ? "Aucune session classée en cours." : message;
}

}  // namespace korvalt::desktop::ranked
