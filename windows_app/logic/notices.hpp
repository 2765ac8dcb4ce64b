// What the notification-area icon tells the player, and when. A notice is shown only
// while the window it is about is out of the player's sight, and each event at most
// once: a challenge by its session's code, a release by its version, a stopped
// synchronisation by its run, and the word that the program goes on in the
// background once per run of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvalt::desktop {

enum class Notice {
    challenge,      // a challenge arrives in the ranked window
    update,         // the release check found a newer release
    sync_stopped,   // the sync worker ended on a failure
    still_running,  // the close button hid the window while synchronising
    crashed,        // the program's last run ended in a crash (told at the next start)
};

// The window a notice is about, as the player sees it.
enum class WindowState { active, inactive, minimised, hidden };

// Longest title and text of a notice, in UTF-16 units: what Windows keeps.
inline constexpr std::size_t NOTICE_TITLE_LIMIT = 63;
inline constexpr std::size_t NOTICE_BODY_LIMIT = 255;

// The texts of the notices. `challenger` and `status` are outside text: they are shown
// under the display rule, with no part left that reads as markup (inert_markup), and
// cut with "…" to the limits above.
struct NoticeText {
    std::string title;
    std::string body;
};
NoticeText challenge_notice(std::string_view challenger);
NoticeText update_notice(std::string_view version);
NoticeText sync_stopped_notice(std::string_view status);
NoticeText still_running_notice();
NoticeText crashed_notice();

class NoticeRules {
  public:
    // Whether the notice of `kind` for the event `key` is shown now, `window` being the
    // state of the window it is about. An event shown once is never shown again.
    bool admit(Notice kind, std::string_view key, WindowState window);

  private:
    std::set<std::pair<Notice, std::string>, std::less<>> shown_;
};

// The window that a click on a notice brings forward.
enum class NoticeTarget { main_window, ranked_window, report };

// What a click on a notice brings forward. Where the desktop says which notice was
// clicked (a notice with an id), each notice brings its own window, once, until it is
// clicked or closed. Where it does not (one click signal for every notice, while the
// notification centre keeps older ones), a click brings forward every window that the
// notices since the last click were about, once each, the newest notice's last, so
// that the one the player clicked is among them.
class NoticeTargets {
  public:
    // A notice about `target` was shown, with the id the desktop gave it (absent: the
    // desktop will not say that this notice was clicked).
    void shown(std::optional<std::uint32_t> id, NoticeTarget target);
    // The notice `id` was clicked (absent: some notice, which the desktop does not
    // say): the windows to bring forward, in order. A notice's id is forgotten then.
    std::vector<NoticeTarget> clicked(std::optional<std::uint32_t> id);
    // The notice `id` was closed (dismissed, expired): a later click on it brings
    // nothing.
    void closed(std::uint32_t id);

  private:
    std::map<std::uint32_t, NoticeTarget> named_;
    std::vector<NoticeTarget> unnamed_;  // oldest first, one each
};

// Longest tooltip of a notification-area icon, in UTF-16 units (Windows keeps 127
// and a terminating zero).
inline constexpr std::size_t TOOLTIP_LIMIT = 127;

// "Korvalt Sync · {status}" under the display rule, markup made inert, cut with "…"
// to TOOLTIP_LIMIT.
std::string tray_tooltip(std::string_view status);

// The length of UTF-8 `text` in UTF-16 units.
std::size_t utf16_length(std::string_view text);

}  // namespace korvalt::desktop
