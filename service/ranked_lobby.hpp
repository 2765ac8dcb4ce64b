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
// Names: a character name is trimmed of ASCII blanks, kept in NFC and must follow the
// character rules of names.hpp, at most MAX_NAME_LENGTH characters long; so must both
// names of an invitation by code. Two available players of one region cannot list
// names that look alike (names.hpp: the confusable skeleton after full case folding),
// and an invitation by code cannot name as its challenger a name that looks like that
// of another available player of its region: "ARTHÉON" or a Cyrillic "Аrthéon" is
// refused while "Arthéon" is listed, since players tell each other apart by name.
//
// The list of players comes in a stable order: by name, ASCII letters compared
// without regard to case and other characters by their UTF-8 bytes, then by id; at
// most MAX_LISTED_PLAYERS of them. A player whose availability lapsed leaves the list
// when next touched (their own request, or a list, name check or challenge that comes
// upon them), not by a sweep; their record stays, so that they still see their
// character as not available, until the lobby is full (ServiceLimits::lobby_players)
// and a new player takes the place of the one that lapsed first.
//
// Sessions are found by participant through an index, and lapse through an index by
// end time: no request walks all sessions.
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
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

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
// Most players in one reply's list.
inline constexpr std::size_t MAX_LISTED_PLAYERS = 200;
// Most fields in an action: "create" takes action, name, opponent and region.
inline constexpr std::size_t MAX_ACTION_FIELDS = 4;

// A request the lobby turns down: the HTTP status (400, 404, 409, or 503 when full)
// and a French text for the player (what()).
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
    explicit RankedLobby(ServiceClock clock, ServiceLimits limits = {});

    // The player's current state (GET without a code).
    Json state(const std::string& player);

    // The state with `session` replaced by the invitation with this code as the player
    // would receive it (GET "?code="): "invite" for someone else while nobody has
    // accepted it, the player's own view when they take part in it. To anyone else, a
    // challenge or an accepted invitation is refused exactly as an unknown code is.
    Json preview(const std::string& player, std::string_view code);

    // An action read from a form-encoded body: available, away, challenge, create,
    // accept or close, with the fields that the action takes and no other.
    Json act(const std::string& player, std::string_view form_body);

  private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Character {
        std::string name;
        std::string key;  // look_alike_key(name)
        int region = 0;
        TimePoint available_until;  // the past once away
    };
    struct Player {
        std::uint64_t id = 0;
        std::optional<Character> character;
        bool listed = false;  // has an entry in `listed_`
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
    // An entry of the list: region, folded name (fold_ascii), id.
    using ListKey = std::tuple<int, std::string, std::uint64_t>;

    // The members below expect `mutex_` held, and all but forget_expired the expired
    // sessions forgotten.
    void forget_expired(TimePoint now);
    const std::string* session_of(const std::string& player) const;
    bool is_available(const Player& player, TimePoint now) const;
    // Whether `player` is available; takes them off the list when they have lapsed.
    bool touch(Player& player, TimePoint now);
    void unlist(Player& player);
    void drop_player(const std::string& digest);
    void add_session(std::string code, Session session);
    void remove_session(std::map<std::string, Session>::iterator found);
    void set_session_end(const std::string& code, Session& session, TimePoint ends);
    Json reply(const std::string& player, TimePoint now);
    Json session_json(const std::string& code, const Session& session, const std::string& state,
                      TimePoint now) const;
    Json view_of(const std::string& player, const std::string& code, TimePoint now) const;
    std::string new_code() const;

    // Refuses a name with look-alike `key` while another player of `region` is
    // available under a name that looks the same.
    void refuse_look_alike(const std::string& player, int region, const std::string& key,
                           TimePoint now);
    void set_available(const std::string& player, const FormFields& form, TimePoint now);
    void away(const std::string& player, TimePoint now);
    void challenge(const std::string& player, const FormFields& form, TimePoint now);
    void create(const std::string& player, const FormFields& form, TimePoint now);
    void accept(const std::string& player, const FormFields& form, TimePoint now);
    void close(const std::string& player, const FormFields& form);

    ServiceClock clock_;
    ServiceLimits limits_;
    std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::string, Player> players_;     // token digest -> player
    std::map<std::uint64_t, std::string> ids_;  // id -> token digest
    std::map<ListKey, std::string> listed_;     // -> token digest
    // The listed entries by region and look-alike key -> id.
    std::multimap<std::pair<int, std::string>, std::uint64_t> look_alikes_;
    std::set<std::pair<TimePoint, std::string>> lapse_;  // (available_until, token digest)
    std::map<std::string, Session> sessions_;            // code -> session
    std::map<std::string, std::string> session_codes_;   // participant's digest -> code
    std::set<std::pair<TimePoint, std::string>> ends_;   // (ends, code)
};

}  // namespace korvalt::service
