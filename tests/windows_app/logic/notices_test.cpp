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
        bool background;
        bool shown;
    };
    const std::vector<Case> cases = {
        // A challenge: whenever the ranked window is not the one being worked in.
        {Notice::challenge, W::active, false, false},
        {Notice::challenge, W::inactive, false, true},
        {Notice::challenge, W::minimised, false, true},
        {Notice::challenge, W::hidden, false, true},
        {Notice::challenge, W::inactive, true, true},
        // A newer release: only while the main window is hidden (otherwise its button
        // says so).
        {Notice::update, W::active, false, false},
        {Notice::update, W::inactive, false, false},
        {Notice::update, W::minimised, false, false},
        {Notice::update, W::hidden, false, true},
        {Notice::update, W::hidden, true, true},
        // A failure that stopped the synchronisation: hidden, but not since logon (the
        // program then ends with it).
        {Notice::sync_stopped, W::active, false, false},
        {Notice::sync_stopped, W::minimised, false, false},
        {Notice::sync_stopped, W::inactive, false, false},
        {Notice::sync_stopped, W::hidden, false, true},
        {Notice::sync_stopped, W::hidden, true, false},
        // Hidden by the close button while synchronising.
        {Notice::still_running, W::hidden, false, true},
        {Notice::still_running, W::active, false, false},
    };
    for (const auto& c : cases) {
        NoticeRules rules;
        EXPECT_EQ(rules.admit(c.kind, "event", c.window, c.background), c.shown)
            << "kind " << static_cast<int>(c.kind) << ", window " << static_cast<int>(c.window)
            << ", background " << c.background;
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
    // Windows keeps 255 units of the text: a longer service text ends in "…" within it.
    const auto long_text = sync_stopped_notice(std::string(400, 'e'));
    EXPECT_LE(utf16_length(long_text.body), 255u);
    EXPECT_EQ(long_text.body.substr(long_text.body.size() - 3), "…");

    const auto running = still_running_notice();
    EXPECT_EQ(running.title, "Korvalt Sync continue en arrière-plan.");
    EXPECT_EQ(running.body, "Quitter est dans le menu de l’icône.");
    for (const auto& text : {challenge, update, stopped, running})
        EXPECT_LE(utf16_length(text.title), 63u) << text.title;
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
