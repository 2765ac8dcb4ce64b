// The sync control's state machine driven with scripted worker messages: the phases,
// the connect button's look, the enabled buttons, the status texts of starts and stops,
// the icon's state, a hold by an update in progress, and the hooks of a worker's end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/errors.hpp"
#include "windows_app/logic/sync_controller.hpp"

namespace korvalt::desktop {
namespace {

// A controller whose workers, settling and status line are recorded by the test.
struct Harness {
    std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
    std::vector<bool> started;  // the pair flag of each worker started
    std::vector<std::string> statuses;
    std::function<bool()> settle = [] { return true; };
    int changes = 0;
    SyncController controller{
        {.settle = [this] { return settle(); },
         .start_worker = [this](bool pair) { started.push_back(pair); },
         .show_status = [this](const std::string& text) { statuses.push_back(text); }},
        stop};

    Harness() {
        controller.on_change([this] { ++changes; });
    }
};

constexpr SyncControls IDLE{ConnectLook::connect, true, true};
constexpr SyncControls RUNNING{ConnectLook::suspend, true, false};
constexpr SyncControls HELD_RUNNING{ConnectLook::suspend, false, false};
constexpr SyncControls HELD_IDLE{ConnectLook::connect, false, false};

TEST(SyncController, TheConnectButtonsTexts) {
    EXPECT_EQ(connect_text(ConnectLook::connect), "Connecter Discord");
    EXPECT_EQ(connect_text(ConnectLook::suspend), "Suspendre");
}

TEST(SyncController, ConnectingStartsAPairingWorker) {
    Harness h;
    EXPECT_EQ(h.controller.phase(), SyncPhase::idle);
    EXPECT_EQ(h.controller.controls(), IDLE);
    EXPECT_EQ(h.controller.state(), SyncState::idle);
    h.stop->set();  // left over from the last worker
    h.controller.connect_or_stop();
    EXPECT_EQ(h.started, std::vector<bool>{true});
    EXPECT_FALSE(h.stop->is_set()) << "a start clears the stop signal";
    EXPECT_EQ(h.statuses, std::vector<std::string>{CONNECTING_TEXT});
    EXPECT_EQ(h.controller.phase(), SyncPhase::syncing);
    EXPECT_EQ(h.controller.controls(), RUNNING);
    EXPECT_EQ(h.controller.state(), SyncState::syncing);
    EXPECT_TRUE(h.controller.syncing() && h.controller.busy());
    EXPECT_GT(h.changes, 0);

    // The pairing page opened, then the sync loop's first status.
    h.controller.status({BROWSER_TEXT, false, true});
    EXPECT_EQ(h.controller.phase(), SyncPhase::pairing);
    EXPECT_EQ(h.controller.controls(), RUNNING);
    h.controller.status({ACTIVE_TEXT});
    EXPECT_EQ(h.controller.phase(), SyncPhase::syncing);
    EXPECT_EQ(h.statuses.back(), ACTIVE_TEXT);

    // An automatic start does not pair.
    Harness automatic;
    automatic.controller.start(false);
    EXPECT_EQ(automatic.started, std::vector<bool>{false});
}

// Each way a worker can end, from the messages it posts, and what the control says.
TEST(SyncController, HowAWorkerEnds) {
    struct Case {
        const char* name;
        bool pairing;            // it was pairing when it ended
        bool failed_status;      // its last status told of a failure
        bool suspended_by_user;  // « Suspendre » before its end
        SyncPhase phase;
        SyncState state;
        bool says_suspended;
    };
    const Case cases[] = {
        {"suspended", false, false, true, SyncPhase::suspended, SyncState::idle, true},
        {"suspended during the pairing", true, false, true, SyncPhase::suspended, SyncState::idle,
         true},
        {"suspended after a failed cycle", false, true, true, SyncPhase::suspended, SyncState::idle,
         true},
        {"ended by itself (no device token)", false, false, false, SyncPhase::idle, SyncState::idle,
         false},
        {"ended on a failure", false, true, false, SyncPhase::failed, SyncState::failing, false},
        {"no browser for the pairing", true, true, false, SyncPhase::failed, SyncState::failing,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.controller.connect_or_stop();
        if (c.pairing) h.controller.status({BROWSER_TEXT, false, true});
        if (c.failed_status) {
            h.controller.status({"Échec. " + std::string(RETRY_PAIRING), true});
            EXPECT_EQ(h.controller.state(), SyncState::failing) << "a failure shows at once";
            EXPECT_TRUE(h.controller.syncing());
        }
        if (c.suspended_by_user) {
            h.controller.connect_or_stop();
            EXPECT_TRUE(h.stop->is_set());
            EXPECT_EQ(h.statuses.back(), STOPPING_TEXT);
            EXPECT_EQ(h.controller.phase(), SyncPhase::stopping);
            EXPECT_EQ(h.controller.controls(), RUNNING) << "nothing changes until its end";
            EXPECT_FALSE(h.controller.busy()) << "closing the window now quits";
            EXPECT_EQ(h.started.size(), 1u);
        }
        const std::vector<std::string> before = h.statuses;
        EXPECT_FALSE(h.controller.done());
        EXPECT_EQ(h.controller.phase(), c.phase);
        EXPECT_EQ(h.controller.state(), c.state);
        EXPECT_EQ(h.controller.controls(), IDLE);
        EXPECT_FALSE(h.controller.syncing());
        EXPECT_EQ(h.controller.ended_on_failure(), c.phase == SyncPhase::failed);
        std::vector<std::string> after = before;
        if (c.says_suspended) after.push_back(SUSPENDED_TEXT);
        EXPECT_EQ(h.statuses, after) << "otherwise the worker's last status stays";

        // A new start clears the failure.
        h.controller.connect_or_stop();
        EXPECT_EQ(h.controller.state(), SyncState::syncing);
        EXPECT_FALSE(h.controller.ended_on_failure());
    }
}

TEST(SyncController, AFailedCycleWhileTheWorkerGoesOn) {
    Harness h;
    h.controller.start(false);
    h.controller.status({"Synchronisation en attente · Connexion refusée.", true});
    EXPECT_EQ(h.controller.state(), SyncState::failing);
    EXPECT_EQ(h.controller.controls(), RUNNING);
    h.controller.status({ACTIVE_TEXT});
    EXPECT_EQ(h.controller.state(), SyncState::syncing);
}

TEST(SyncController, SettlingTheGameFolderAndTheSave) {
    struct Case {
        const char* name;
        std::function<bool()> settle;
        std::vector<std::string> statuses;
    };
    const Case cases[] = {
        {"the player gave up", [] { return false; }, {}},
        {"a value error",
         []() -> bool { throw ValueError("Compte WoW introuvable."); },
         {"Compte WoW introuvable."}},
        {"a system error",
         []() -> bool { throw OsError("Permission refusée : /data/windows.json"); },
         {"Permission refusée : /data/windows.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.settle = c.settle;
        h.controller.connect_or_stop();
        EXPECT_TRUE(h.started.empty());
        EXPECT_EQ(h.statuses, c.statuses);
        EXPECT_EQ(h.controller.phase(), SyncPhase::idle);
        EXPECT_EQ(h.controller.controls(), IDLE);
    }
}

// An update in progress holds the connect and folder buttons whatever the worker
// does; let go, they show the sync control's state again.
TEST(SyncController, AHoldKeepsTheSyncButtonsDisabled) {
    Harness h;
    h.controller.start(false);
    h.controller.hold(true);
    EXPECT_EQ(h.controller.controls(), HELD_RUNNING);
    h.controller.connect_or_stop();  // as the update flow stops the worker
    EXPECT_FALSE(h.controller.done());
    EXPECT_EQ(h.controller.controls(), HELD_IDLE);
    h.controller.hold(false);
    EXPECT_EQ(h.controller.controls(), IDLE);
    EXPECT_EQ(h.statuses.back(), SUSPENDED_TEXT) << "the worker ended under the hold";

    h.controller.start(false);
    h.controller.hold(true);
    h.controller.hold(false);
    EXPECT_EQ(h.controller.controls(), RUNNING) << "running again";

    // Held and let go with no worker at all: the status line is left as it was.
    h.controller.connect_or_stop();
    h.controller.done();
    h.statuses.clear();
    h.controller.hold(true);
    h.controller.hold(false);
    EXPECT_TRUE(h.statuses.empty());
    EXPECT_EQ(h.controller.controls(), IDLE);
}

// The controller that composes the sync control decides what a worker's end means
// beyond its buttons: a staged update takes over, and background mode may quit.
TEST(SyncController, TheHooksOfAWorkersEnd) {
    Harness h;
    bool staged = true;
    int ended = 0;
    h.controller.set_hooks({.worker_ending = [&] { return staged; },
                            .worker_ended =
                                [&] {
                                    ++ended;
                                    return true;
                                }});
    h.controller.start(false);
    h.controller.hold(true);  // an update is under way
    h.controller.stop();      // ... and staged: the worker is asked to stop, silently
    EXPECT_TRUE(h.stop->is_set());
    EXPECT_EQ(h.controller.phase(), SyncPhase::stopping);
    EXPECT_EQ(h.statuses.back(), CONNECTING_TEXT);
    EXPECT_TRUE(h.controller.done()) << "the update ends the pump's pass";
    EXPECT_EQ(h.controller.phase(), SyncPhase::handed_over);
    EXPECT_EQ(h.controller.controls(), HELD_RUNNING) << "the look it had while it ran";
    EXPECT_EQ(h.statuses.back(), CONNECTING_TEXT);
    EXPECT_EQ(ended, 0);
    // The update could not be started and lets go: the synchronisation shows as stopped.
    h.controller.hold(false);
    EXPECT_EQ(h.controller.phase(), SyncPhase::suspended);
    EXPECT_EQ(h.controller.controls(), IDLE);
    EXPECT_EQ(h.statuses.back(), SUSPENDED_TEXT);

    // Without a staged update, the end runs its course, then the composer's hook, whose
    // answer ends the pass.
    staged = false;
    h.controller.start(false);
    EXPECT_TRUE(h.controller.done());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(h.controller.phase(), SyncPhase::idle);
}

TEST(SyncController, StoppingWithoutAWorkerStillSetsTheSignal) {
    Harness h;
    h.controller.stop();
    EXPECT_TRUE(h.stop->is_set());
    EXPECT_EQ(h.controller.phase(), SyncPhase::idle);
    EXPECT_TRUE(h.statuses.empty());
}

}  // namespace
}  // namespace korvalt::desktop
