// The ranked-session lobby of the reference service, behind "/api/ranked/session": a
// player (a paired device, known by its token digest) lists a character as available
// in a region, sees the other available players of that region, and arranges a duel
// with one of them, by a direct challenge or by an invitation code passed on by hand.
//
// Lifetimes, all by the service's clock: availability lasts 30 minutes from the last
// "available"; an invitation or challenge not yet accepted lapses after 15 minutes; an
// accepted session lasts 90 minutes. A player takes part in at most one session at a
// time.
//
// Not enforced here: the limits on counted duels (30 minutes between two, at most
// three a day between the same players) depend on duel results, which the reference
// service never receives.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.hpp"
#include "service/reference_service.hpp"
#include "sync/json.hpp"

namespace korvalt::service {

class FormFields;

inline constexpr std::chrono::minutes AVAILABILITY_LIFETIME{30};
inline constexpr std::chrono::minutes INVITATION_LIFETIME{15};
inline constexpr std::chrono::minutes SESSION_LIFETIME{90};
// Longest character name, in characters, after trimming the blanks around it.
inline constexpr std::size_t MAX_NAME_LENGTH = 48;

// A request the lobby turns down: the HTTP status (400, 404 or 409) and a French text
// for the player (what()).
class RankedRefusal : public ValueError {
  public:
    RankedRefusal(int status, const std::string& message);
    int status() const noexcept { return status_; }

  private:
    int status_;
};

// Every reply is {"session", "character", "players"} as seen by the requesting player.
// Each call may throw RankedRefusal; the lobby is safe to call from several threads.
class RankedLobby {
  public:
    explicit RankedLobby(ServiceClock clock);

    // The player's current state (GET without a code).
    Json state(const std::string& player);

    // The state with `session` replaced by the invitation with this code as the player
    // would receive it (GET "?code="): "invite" for someone else while nobody has
    // accepted it, the player's own view when they take part in it.
    Json preview(const std::string& player, std::string_view code);

    // An action read from a form-encoded body: available, away, challenge, create,
    // accept or close.
    Json act(const std::string& player, std::string_view form_body);

  private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Character {
        std::string name;
        int region = 0;
        TimePoint available_until;  // the past once away
    };
    struct Player {
        std::uint64_t id = 0;
        std::optional<Character> character;
    };
    struct Session {
        std::string host;                  // who challenged or created it
        std::optional<std::string> guest;  // who was challenged or accepted the code
        bool direct = false;
        bool active = false;
        std::string challenger, opponent;
        int region = 0;
        TimePoint ends;
    };

    // The members below expect `mutex_` held, and all but forget_expired the expired
    // sessions forgotten.
    void forget_expired(TimePoint now);
    std::optional<std::string> session_of(const std::string& player) const;
    bool is_available(const Player& player, TimePoint now) const;
    Json reply(const std::string& player, TimePoint now) const;
    Json session_json(const std::string& code, const Session& session, const std::string& state,
                      TimePoint now) const;
    Json view_of(const std::string& player, const std::string& code, TimePoint now) const;
    std::string new_code() const;

    void set_available(const std::string& player, const FormFields& form, TimePoint now);
    void challenge(const std::string& player, const FormFields& form, TimePoint now);
    void create(const std::string& player, const FormFields& form, TimePoint now);
    void accept(const std::string& player, const FormFields& form, TimePoint now);
    void close(const std::string& player, const FormFields& form);

    ServiceClock clock_;
    std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::string, Player> players_;    // token digest -> player
    std::map<std::string, Session> sessions_;  // code -> session
};

}  // namespace korvalt::service
