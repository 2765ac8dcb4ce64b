// The ranked window's state and its controller, without widgets: one request at a
// time on a worker, at most one more waiting, the replies applied one a tick on the
// user-interface thread, a quiet refresh on every poll, and the actions of the views
// with their checks. The window (ranked_window.hpp) draws this state and drives the
// two timers; tests drive it directly with scripted replies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sync/json.hpp"
#include "windows_app/logic/events.hpp"
#include "windows_app/logic/ranked_protocol.hpp"

namespace korvalt::desktop::ranked {

// What a request produced: the checked reply or the status-line text of its failure,
// the quiet flag of the request, and whether the failure says that the service no
// longer knows the device.
struct ReplyItem {
    std::optional<Json> reply;
    std::optional<std::string> error;
    bool quiet = false;
    bool unpaired = false;
    std::string detail = {};  // for the journal: what the network layer adds to `error`
};

inline constexpr EventKind<ReplyItem> REPLY{"ranked-reply"};

// Sends one request and returns the decoded reply; throws what the service request
// throws. Runs on the worker.
using Send = std::function<Json(const Request&)>;

// The whole request as the worker runs it: `send`, the reply check, and the failure
// turned into its text. Never throws.
ReplyItem fetch_reply(const Send& send, const Request& request);

// Starts `request` and, some time later, posts exactly one REPLY to the queue the
// controller reads (ranked_worker.hpp has the production one).
using Start = std::function<void(const Request&)>;

// The state of a session as the window tells them apart. The service may send a state
// this program does not know yet: it is shown as a session under way.
enum class SessionState { none, waiting, invite, active, other };

// The state of `session` (null: none).
SessionState session_state(const Json& session);

// A text that the window shows and edits; the window hears every change.
class TextValue {
  public:
    const std::string& get() const { return value_; }
    void set(std::string value);
    void on_change(std::function<void(const std::string&)> listener) {
        listener_ = std::move(listener);
    }
    // Counts the changes: who set the value last can tell whether anyone changed it since.
    std::uint64_t changes() const { return changes_; }

  private:
    std::string value_;
    std::uint64_t changes_ = 0;
    std::function<void(const std::string&)> listener_;
};

// A number that the window shows and changes, as TextValue.
class NumberValue {
  public:
    int get() const { return value_; }
    void set(int value);
    void on_change(std::function<void(int)> listener) { listener_ = std::move(listener); }
    std::uint64_t changes() const { return changes_; }

  private:
    int value_ = 0;
    std::uint64_t changes_ = 0;
    std::function<void(int)> listener_;
};

class RankedController {
  public:
    // What the controller asks of its window.
    struct View {
        std::function<void()> render;  // rebuild the content for the current state
        std::function<void()> bell;    // a challenge has arrived
    };

    // Reads its replies from `replies`, which `start` fills.
    RankedController(Start start, std::shared_ptr<EventQueue> replies);

    void set_view(View view) { view_ = std::move(view); }
    // Told of each challenge that rings the bell, with its session (its code and its
    // challenger), for those beyond the window who announce it.
    void on_challenge(std::function<void(const Json& session)> listener) {
        challenge_listener_ = std::move(listener);
    }

    // Starts a request, or keeps it for later while one is under way (a quiet one is
    // then dropped). No preview and no fields: a plain refresh.
    void run(const std::string& preview = {}, bool quiet = false, Fields fields = {});
    // The reply timer's handler: applies at most one reply. The window arms it again.
    void read_response();
    // The poll timer's handler: a quiet refresh.
    void poll();

    // The actions of the views.
    void toggle_code();
    void mark_available();
    void away();
    void challenge(const std::string& player);
    void create();
    void preview();
    void accept(const std::string& code);
    void close_session();
    // Leaves a previewed invitation at once, then asks for the current state.
    void back();
    // The code of the current session has been put on the clipboard.
    // The shown session's code when it is one (16 hexadecimal digits): only such a code
    // goes to the clipboard, whatever else the service sent as `code`.
    std::optional<std::string> code_to_copy() const;
    void code_copied();

    // The F6 read-out: the heading while a session exists and the status, or the
    // text for no session at all.
    std::string read_out() const;

    const Json& session() const { return session_; }      // null: none
    const Json& character() const { return character_; }  // null: none
    const Json& players() const { return players_; }      // always an array
    bool use_code() const { return use_code_; }
    bool busy() const { return busy_; }
    bool has_pending() const { return next_action_.has_value(); }

    // The state of the session shown and whether it came from the lobby.
    SessionState state() const { return session_state(session_); }
    bool direct() const;

    TextValue name, opponent, code, status, heading;
    // The region chosen in the forms: its number (1 to 5, REGIONS), or 0 for none.
    NumberValue region;

  private:
    struct Pending {
        std::string preview;
        Fields fields;
        bool operator==(const Pending&) const = default;
    };
    void apply(Json reply, bool quiet);
    // No session, no character, no players: the view for a device the service no
    // longer knows.
    void forget_everything();
    // An invitation by code is shown, not the player's own session.
    bool previewing() const;
    void apply_beside_preview(const Json& reply);
    // The bell for a challenge, once for each.
    void ring(const Json& session);
    void set_heading();

    Start start_;
    std::shared_ptr<EventQueue> replies_;
    View view_;
    std::function<void(const Json&)> challenge_listener_;
    bool busy_ = false;
    // The action under way (absent for a quiet refresh) and the one waiting behind it.
    std::optional<Pending> current_action_;
    std::optional<Pending> next_action_;
    // The status line holds the failure text of the last reply.
    bool failing_ = false;
    // The failure the journal was last told of: a service down for an hour is one line,
    // not one a poll.
    std::string journaled_failure_;
    // The changes counts of the name and region entries after the controller filled them
    // from the character: any other count means the player has edited the form.
    std::uint64_t name_filled_at_ = 0;
    std::uint64_t region_filled_at_ = 0;
    Json session_ = nullptr;
    Json character_ = nullptr;
    Json players_ = Json::array();
    bool use_code_ = false;
    std::string rung_;  // the code of the last challenge rung
};

}  // namespace korvalt::desktop::ranked
