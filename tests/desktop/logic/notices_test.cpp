// The notification-area notices: which event is shown in which state of its window,
// each event once; their texts; and the icon's tooltip cut to what Windows keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows_app/logic/notices.hpp"

namespace korvalt::desktop {
namespace {

using W = WindowState;

TEST(NoticeRules, WhichEventInWhichWindowStateIsShown) {
    struct Case {
        Notice kind;
        W window;
        bool shown;
    };
    const std::vector<Case> cases = {
        // A challenge: whenever the ranked window is not the one being worked in.
        {Notice::challenge, W::active, false},
        {Notice::challenge, W::inactive, true},
        {Notice::challenge, W::minimised, true},
        {Notice::challenge, W::hidden, true},
        // A newer release: only while the main window is hidden (otherwise its button
        // says so).
        {Notice::update, W::active, false},
        {Notice::update, W::inactive, false},
        {Notice::update, W::minimised, false},
        {Notice::update, W::hidden, true},
        // A failure that stopped the synchronisation: while hidden, since logon too
        // (the program then stays behind its icon to say so).
        {Notice::sync_stopped, W::active, false},
        {Notice::sync_stopped, W::minimised, false},
        {Notice::sync_stopped, W::inactive, false},
        {Notice::sync_stopped, W::hidden, true},
        // Hidden by the close button while synchronising.
        {Notice::still_running, W::hidden, true},
        {Notice::still_running, W::active, false},
        // The last run crashed: at a start at logon, the window being hidden; a start
        // with the window asks in a box instead.
        {Notice::crashed, W::hidden, true},
        {Notice::crashed, W::active, false},
    };
    for (const auto& c : cases) {
        NoticeRules rules;
        EXPECT_EQ(rules.admit(c.kind, "event", c.window), c.shown)
            << "kind " << static_cast<int>(c.kind) << ", window " << static_cast<int>(c.window);
    }
}

TEST(NoticeRules, EachEventOnceWhateverComesBetween) {
    NoticeRules rules;
    // Not shown while in sight: the event is still new when the window goes.
    EXPECT_FALSE(rules.admit(Notice::update, "0.1.13", W::active));
    EXPECT_TRUE(rules.admit(Notice::update, "0.1.13", W::hidden));
    EXPECT_FALSE(rules.admit(Notice::update, "0.1.13", W::hidden)) << "the same version again";
    EXPECT_TRUE(rules.admit(Notice::update, "0.1.14", W::hidden)) << "a newer one is news";

    EXPECT_TRUE(rules.admit(Notice::challenge, "CODE-A", W::hidden));
    EXPECT_FALSE(rules.admit(Notice::challenge, "CODE-A", W::minimised));
    EXPECT_TRUE(rules.admit(Notice::challenge, "CODE-B", W::minimised));
    // Kinds do not share their events.
    EXPECT_TRUE(rules.admit(Notice::sync_stopped, "CODE-A", W::hidden));

    EXPECT_TRUE(rules.admit(Notice::still_running, "", W::hidden));
    EXPECT_FALSE(rules.admit(Notice::still_running, "", W::hidden)) << "once per run";
}

TEST(NoticeText, TextsAndOutsideText) {
    const auto challenge = challenge_notice("Brisenuit\u202e\n");
    EXPECT_EQ(challenge.title, "Défi classé");
    EXPECT_EQ(challenge.body, "\u2068Brisenuit\u2069 te défie.");
    // A name as long as the service allows is cut as everywhere else.
    EXPECT_EQ(challenge_notice(std::string(50, 'x')).body,
              "\u2068" + std::string(32, 'x') + "…\u2069 te défie.");

    const auto update = update_notice("0.1.13");
    EXPECT_EQ(update.title, "Mise à jour disponible");
    EXPECT_EQ(update.body, "Korvalt Sync 0.1.13 est disponible.");

    const auto stopped =
        sync_stopped_notice("Appareil non associé.\nRelancez la synchronisation pour réessayer.");
    EXPECT_EQ(stopped.title, "Synchronisation arrêtée");
    EXPECT_EQ(stopped.body, "Appareil non associé. Relancez la synchronisation pour réessayer.");
    // Windows keeps 255 units of the text: a longer service text ends in "…" within it,
    // counted in UTF-16 units (not in characters with their marks), and cut before a
    // character, never between it and its marks nor inside a pair of surrogates.
    const std::string acute = "\u0301";
    const std::string emoji = "\U0001F6E1";
    const struct {
        const char* what;
        std::string status;
        std::string body;
    } long_texts[] = {
        {"plain", std::string(400, 'e'), std::string(254, 'e') + "…"},
        {"marks count",
         [&] {
             std::string text;
             for (int i = 0; i < 200; ++i) text += "e" + acute;
             return text;
         }(),
         [&] {
             std::string text;
             for (int i = 0; i < 127; ++i) text += "e" + acute;
             return text + "…";
         }()},
        {"surrogates",
         "e" +
             [&] {
                 std::string text;
                 for (int i = 0; i < 200; ++i) text += emoji;
                 return text;
             }(),
         "e" +
             [&] {
                 std::string text;
                 for (int i = 0; i < 126; ++i) text += emoji;
                 return text + "…";
             }()},
    };
    for (const auto& c : long_texts) {
        const auto notice = sync_stopped_notice(c.status);
        EXPECT_EQ(notice.body, c.body) << c.what;
        EXPECT_LE(utf16_length(notice.body), NOTICE_BODY_LIMIT) << c.what;
    }
    // A name or a text that is markup stays text wherever the system shows it.
    EXPECT_EQ(challenge_notice("<font size=7 color=red>X</font>").body,
              "\u2068<\u2060font size=7 color=red>X<\u2060/font>\u2069 te défie.");
    EXPECT_EQ(sync_stopped_notice("&lt;b&gt;").body, "&\u2060lt;b&\u2060gt;");

    const auto running = still_running_notice();
    EXPECT_EQ(running.title, "Korvalt Sync continue en arrière-plan.");
    EXPECT_EQ(running.body, "Quitter est dans le menu de l’icône.");
    const auto crashed = crashed_notice();
    EXPECT_EQ(crashed.title, "Korvalt Sync");
    EXPECT_EQ(crashed.body,
              "Korvalt Sync s’est arrêté de façon inattendue lors de sa dernière utilisation. "
              "Cliquez ici pour voir le rapport de diagnostic.");
    for (const auto& text : {challenge, update, stopped, running, crashed}) {
        EXPECT_LE(utf16_length(text.title), NOTICE_TITLE_LIMIT) << text.title;
        EXPECT_LE(utf16_length(text.body), NOTICE_BODY_LIMIT) << text.body;
    }
}

TEST(NoticeTargets, EachNoticeWithAnIdBringsItsOwnWindowOnce) {
    using T = NoticeTarget;
    using Targets = std::vector<T>;
    NoticeTargets targets;
    targets.shown(7, T::ranked_window);
    targets.shown(8, T::main_window);
    targets.shown(9, T::main_window);
    targets.shown(10, T::report);
    EXPECT_EQ(targets.clicked(10), Targets{T::report}) << "a crash's notice: the report";
    EXPECT_EQ(targets.clicked(7), Targets{T::ranked_window}) << "the older notice, its window";
    EXPECT_EQ(targets.clicked(7), Targets{}) << "once";
    targets.closed(8);
    EXPECT_EQ(targets.clicked(8), Targets{}) << "closed, then clicked";
    EXPECT_EQ(targets.clicked(4), Targets{}) << "not one of ours";
    EXPECT_EQ(targets.clicked(std::nullopt), Targets{}) << "no notice without an id";
    EXPECT_EQ(targets.clicked(9), Targets{T::main_window});
}

TEST(NoticeTargets, WithoutIdsAClickBringsEveryWindowSinceTheLastClick) {
    using T = NoticeTarget;
    using Targets = std::vector<T>;
    NoticeTargets targets;
    EXPECT_EQ(targets.clicked(std::nullopt), Targets{});
    targets.shown(std::nullopt, T::ranked_window);
    targets.shown(std::nullopt, T::main_window);
    targets.shown(std::nullopt, T::ranked_window);  // takes the earlier one's place
    targets.shown(3, T::main_window);               // a notice with an id is apart
    EXPECT_EQ(targets.clicked(std::nullopt), (Targets{T::main_window, T::ranked_window}));
    EXPECT_EQ(targets.clicked(std::nullopt), Targets{});
    EXPECT_EQ(targets.clicked(3), Targets{T::main_window});
}

TEST(TrayTooltip, StatusLineCutToWhatWindowsKeeps) {
    const std::string prefix = "Korvalt Sync · ";
    EXPECT_EQ(tray_tooltip("Synchronisation suspendue."), prefix + "Synchronisation suspendue.");
    EXPECT_EQ(tray_tooltip("Arrêt\u202e de la\nsynchronisation…"),
              prefix + "Arrêt de la synchronisation…");

    struct Case {
        const char* what;
        std::string status;
        std::string tooltip;
    };
    const std::size_t room = TOOLTIP_LIMIT - utf16_length(prefix);  // 112 units
    const std::string acute = "\u0301";
    const std::string emoji = "\U0001F6E1";  // two UTF-16 units
    const std::vector<Case> cases = {
        {"exactly full", std::string(room, 'a'), prefix + std::string(room, 'a')},
        {"one over: cut with the ellipsis", std::string(room + 1, 'a'),
         prefix + std::string(room - 1, 'a') + "…"},
        {"no space before the ellipsis", std::string(room - 2, 'a') + " bb",
         prefix + std::string(room - 2, 'a') + "…"},
        {"a character keeps its marks or goes with them",
         std::string(room - 2, 'a') + "e" + acute + "zz",
         prefix + std::string(room - 2, 'a') + "…"},
        {"a pair of surrogates is never split", std::string(room - 2, 'a') + emoji + "zz",
         prefix + std::string(room - 2, 'a') + "…"},
        {"two-unit characters counted as two",
         std::string(room / 2, 'a') +
             [&] {
                 std::string many;
                 for (std::size_t i = 0; i < room; ++i) many += emoji;
                 return many;
             }(),
         prefix + std::string(room / 2, 'a') +
             [&] {
                 std::string fit;
                 for (std::size_t i = 0; i < (room - room / 2 - 1) / 2; ++i) fit += emoji;
                 return fit;
             }() +
             "…"},
    };
    for (const auto& c : cases) {
        const std::string tooltip = tray_tooltip(c.status);
        EXPECT_EQ(tooltip, c.tooltip) << c.what;
        EXPECT_LE(utf16_length(tooltip), TOOLTIP_LIMIT) << c.what;
    }
}

}  // namespace
}  // namespace korvalt::desktop
