// The update row's state machine driven with scripted worker messages and answers:
// the texts of each outcome, the offer, the question and the races with a check that
// ends while it is open, the download and its failure, the staged release that waits
// for the sync worker or its deadline, and the hand-over and its failure.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.hpp"
#include "windows_app/logic/update_controller.hpp"

namespace korvalt::desktop {
namespace {

const std::string CHECK = "Vérifier les mises à jour";
const std::string OFFER = "Mettre à jour vers 0.1.13";
const std::string AVAILABLE = "Version 0.1.13 disponible.";
const std::string SEARCHING = "Recherche d’une mise à jour…";
const std::string UNAVAILABLE =
    "Vérification indisponible. Réessayez avec le bouton de mise à jour.";
const std::string DOWNLOADING = "Téléchargement et vérification de la mise à jour…";
const std::string READY = "Mise à jour prête. Arrêt de la synchronisation…";

Json release(const std::string& version, const std::string& digest = std::string(64, 'a')) {
    return Json{{"version", version},
                {"path", "/downloads/Korvalt-Sync-" + version + "-Windows-x64.msi"},
                {"sha256", digest},
                {"size", 200000}};
}

const CheckOutcome NEWER{release("0.1.13"), false};
const CheckOutcome NOTHING_NEWER{std::nullopt, false};
const CheckOutcome FAILED{std::nullopt, true};

// An update row beside a sync control, whose workers, question, launch and timers are
// recorded and answered by the test.
struct Harness {
    std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
    std::vector<std::string> statuses;  // the main status line
    SyncController sync{
        {.settle = [] { return true; },
         .start_worker = [](bool) {},
         .show_status = [this](const std::string& text) { statuses.push_back(text); }},
        stop};
    int checks = 0;
    std::vector<Json> downloads;
    int guides = 0;
    std::vector<Json> pages;
    std::vector<std::string> questions;
    std::deque<bool> answers;  // no when exhausted
    std::function<void()> while_asking;
    bool alive = true;
    std::vector<std::filesystem::path> launched;
    bool launch_fails = false;
    std::vector<std::string> reported;
    int handovers_armed = 0;
    int quits = 0;
    std::vector<std::string> found;
    std::vector<std::string> lines;  // each new text of the update line

    std::unique_ptr<UpdateController> update;

    explicit Harness(UpdateController::Installs installs = UpdateController::Installs::by_installer,
                     std::string last_result = {}) {
        update = std::make_unique<UpdateController>(
            UpdateController::Io{
                .start_check = [this] { ++checks; },
                .start_download = [this](const Json& r) { downloads.push_back(r); },
                .open_guide = [this] { ++guides; },
                .open_download_page = [this](const Json& r) { pages.push_back(r); },
                .ask =
                    [this](const std::string& title, const std::string& question) {
                        EXPECT_EQ(title, "Mettre à jour Korvalt Sync");
                        questions.push_back(question);
                        if (while_asking) while_asking();
                        if (answers.empty()) return false;
                        const bool yes = answers.front();
                        answers.pop_front();
                        return yes;
                    },
                .alive = [this] { return alive; },
                .launch =
                    [this](const std::filesystem::path& staging) {
                        if (launch_fails) throw OsError("Fichier introuvable.");
                        launched.push_back(staging);
                    },
                .report_error = [this](const std::string& error) { reported.push_back(error); },
                .arm_handover = [this] { ++handovers_armed; },
                .quit = [this] { ++quits; },
            },
            sync, installs, "0.1.12", std::move(last_result));
        update->on_change([this] {
            if (lines.empty() || lines.back() != row().line) lines.push_back(row().line);
        });
        update->on_release_found([this](const std::string& version) { found.push_back(version); });
    }

    UpdateRow row() const { return update->row(); }
    // A check started and answered.
    void check(const CheckOutcome& outcome) {
        update->check_updates();
        update->checked(outcome);
    }
    // The button pressed with the next answer scripted.
    void press(bool yes) {
        answers.push_back(yes);
        update->update_action();
    }
};

TEST(UpdateController, TheRowAtStart) {
    Harness plain;
    EXPECT_EQ(plain.row(), (UpdateRow{"Version 0.1.12", CHECK, true, true}));
    EXPECT_EQ(plain.update->phase(), UpdatePhase::idle);
    // The last update's result stays until the first check replaces it.
    Harness after(UpdateController::Installs::by_installer, "Korvalt Sync 0.1.12 est installé.");
    EXPECT_EQ(after.row().line, "Korvalt Sync 0.1.12 est installé.");
    after.update->check_updates();
    EXPECT_EQ(after.row().line, SEARCHING);
}

TEST(UpdateController, EachOutcomeOfACheck) {
    struct Case {
        const char* name;
        CheckOutcome outcome;
        UpdatePhase phase;
        UpdateRow row;
    };
    const Case cases[] = {
        {"failed", FAILED, UpdatePhase::idle, {UNAVAILABLE, CHECK, true, true}},
        {"nothing newer",
         NOTHING_NEWER,
         UpdatePhase::idle,
         {"Korvalt Sync 0.1.12 est à jour.", CHECK, true, true}},
        {"newer", NEWER, UpdatePhase::offered, {AVAILABLE, OFFER, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.update->check_updates();
        EXPECT_EQ(h.checks, 1);
        EXPECT_EQ(h.update->phase(), UpdatePhase::checking);
        EXPECT_EQ(h.row(), (UpdateRow{SEARCHING, CHECK, false, true}));
        h.update->check_updates();  // during a check: nothing more
        EXPECT_EQ(h.checks, 1);
        h.update->checked(c.outcome);
        EXPECT_FALSE(h.update->checking());
        EXPECT_EQ(h.update->phase(), c.phase);
        EXPECT_EQ(h.row(), c.row);
        EXPECT_EQ(h.found.size(), c.outcome.release ? 1u : 0u);
    }
}

// A failed check after a successful one forgets the release: the button then checks
// again instead of asking. Answering no changes nothing.
TEST(UpdateController, AFailedCheckForgetsTheOfferAndNoChangesNothing) {
    Harness h;
    h.check(NEWER);
    EXPECT_EQ(h.found, std::vector<std::string>{"0.1.13"});
    h.check(FAILED);
    EXPECT_EQ(h.row(), (UpdateRow{UNAVAILABLE, CHECK, true, true}));
    EXPECT_FALSE(h.update->release());
    h.update->update_action();
    EXPECT_EQ(h.checks, 3);
    EXPECT_EQ(h.row().line, SEARCHING);
    EXPECT_TRUE(h.questions.empty());
    h.update->checked(NEWER);
    EXPECT_EQ(h.found.size(), 2u) << "found again: told again";

    h.press(false);
    EXPECT_EQ(h.questions.size(), 1u);
    EXPECT_EQ(h.questions[0],
              "Installer la version 0.1.13 ?\n\nKorvalt Sync va télécharger la mise à jour, "
              "suspendre la synchronisation et redémarrer. Votre compte Discord et vos "
              "réglages seront conservés.");
    EXPECT_EQ(h.row(), (UpdateRow{AVAILABLE, OFFER, true, true}));
    EXPECT_EQ(h.update->phase(), UpdatePhase::offered);
    EXPECT_TRUE(h.downloads.empty());
}

// Outside the packaged program the button opens the public site's guide; the packaged
// Linux program opens the release's page and says whether the browser opened it.
TEST(UpdateController, ProgramsThatDoNotInstall) {
    Harness guide(UpdateController::Installs::nothing);
    guide.check(NEWER);
    guide.press(true);
    EXPECT_EQ(guide.guides, 1);
    EXPECT_TRUE(guide.questions.empty() && guide.downloads.empty());
    EXPECT_EQ(guide.row(), (UpdateRow{AVAILABLE, OFFER, true, true}));

    Harness page(UpdateController::Installs::by_page);
    page.check(NEWER);
    page.press(true);
    ASSERT_EQ(page.pages.size(), 1u);
    EXPECT_EQ(page.pages[0], release("0.1.13"));
    EXPECT_TRUE(page.questions.empty() && page.downloads.empty());
    page.update->page_opened(true);
    EXPECT_EQ(page.row(),
              (UpdateRow{"Page de téléchargement ouverte dans le navigateur.", OFFER, true, true}));
    page.update->page_opened(false);
    EXPECT_EQ(page.row().line, "Impossible d’ouvrir le navigateur par défaut.");
}

TEST(UpdateController, ApprovedStagedAndHandedOver) {
    Harness h;
    h.check(NEWER);
    h.press(true);
    ASSERT_EQ(h.downloads.size(), 1u);
    EXPECT_EQ(h.downloads[0], release("0.1.13"));
    EXPECT_EQ(h.update->phase(), UpdatePhase::downloading);
    EXPECT_EQ(h.row(), (UpdateRow{DOWNLOADING, OFFER, false, false}));
    EXPECT_TRUE(h.update->busy());
    EXPECT_FALSE(h.sync.controls().connect_enabled || h.sync.controls().folder_enabled);
    // Polls and presses start nothing more now.
    h.update->check_updates();
    h.update->update_action();
    EXPECT_EQ(h.checks, 1);
    EXPECT_EQ(h.questions.size(), 1u);

    // No sync worker: handed over at once, and the program quits.
    EXPECT_TRUE(h.update->ready("/data/updates/release-a"));
    EXPECT_TRUE(h.stop->is_set());
    EXPECT_EQ(h.launched, std::vector<std::filesystem::path>{"/data/updates/release-a"});
    EXPECT_EQ(h.quits, 1);
    EXPECT_EQ(h.update->phase(), UpdatePhase::finishing);
    EXPECT_EQ(h.lines, (std::vector<std::string>{SEARCHING, AVAILABLE, DOWNLOADING, READY}));
    EXPECT_EQ(h.handovers_armed, 0);
}

// "update-ready" while the sync worker runs: the worker is stopped and the update waits
// for its "done", then is handed over once, whichever comes first of that and the
// deadline.
TEST(UpdateController, AStagedUpdateWaitsForTheSyncWorker) {
    for (const bool deadline_first : {false, true}) {
        SCOPED_TRACE(deadline_first ? "deadline first" : "done first");
        Harness h;
        h.sync.set_hooks(
            {.worker_ending = [&] { return h.update->worker_ending(); }, .worker_ended = {}});
        h.sync.start(false);
        h.check(NEWER);
        h.press(true);
        EXPECT_FALSE(h.update->ready("/data/updates/release-a"));
        EXPECT_EQ(h.update->phase(), UpdatePhase::staged);
        EXPECT_EQ(h.row(), (UpdateRow{READY, OFFER, false, false}));
        EXPECT_TRUE(h.stop->is_set());
        EXPECT_EQ(h.sync.phase(), SyncPhase::stopping);
        EXPECT_EQ(h.handovers_armed, 1);
        EXPECT_TRUE(h.launched.empty());

        if (deadline_first) {
            // A worker that never ends (held in the browser's hand-over) does not hold
            // the update: it is handed over while the worker still runs.
            h.update->handover_due();
            EXPECT_EQ(h.launched.size(), 1u);
            EXPECT_TRUE(h.sync.syncing());
            EXPECT_FALSE(h.sync.done()) << "nothing is pending any more";
        } else {
            EXPECT_TRUE(h.sync.done()) << "the update ends the pump's pass";
            EXPECT_EQ(h.launched.size(), 1u);
            EXPECT_FALSE(h.sync.syncing());
            EXPECT_EQ(h.statuses.back(), CONNECTING_TEXT) << "the status line says nothing more";
            h.update->handover_due();
        }
        EXPECT_EQ(h.launched.size(), 1u) << "handed over once";
        EXPECT_EQ(h.quits, 1);
    }
}

TEST(UpdateController, AFailedDownloadOffersTheReleaseAgain) {
    Harness h;
    h.check(NEWER);
    h.press(true);
    h.update->failed("Le téléchargement dépasse la taille annoncée.");
    EXPECT_EQ(h.update->phase(), UpdatePhase::offered);
    EXPECT_EQ(h.row(), (UpdateRow{"Mise à jour interrompue. Le téléchargement dépasse la taille "
                                  "annoncée.",
                                  OFFER, true, true}));
    EXPECT_EQ(h.sync.controls(), (SyncControls{ConnectLook::connect, true, true}));
    h.press(true);
    EXPECT_EQ(h.downloads.size(), 2u) << "asked again, it downloads afresh";
}

// A launch that fails: the error comes back through the queue, the program keeps
// running, the buttons are enabled again and the synchronisation shows as stopped only
// when a worker had been stopped for the update.
TEST(UpdateController, AFailedLaunchKeepsTheProgramRunning) {
    for (const bool syncing : {false, true}) {
        SCOPED_TRACE(syncing ? "after the sync worker's end" : "with nothing synchronising");
        Harness h;
        h.sync.set_hooks(
            {.worker_ending = [&] { return h.update->worker_ending(); }, .worker_ended = {}});
        if (syncing) h.sync.start(false);
        h.statuses = {"Synchronisation active."};
        h.launch_fails = true;
        h.check(NEWER);
        h.press(true);
        EXPECT_EQ(h.update->ready("/data/updates/release-a"), !syncing);
        if (syncing) {
            EXPECT_EQ(h.sync.controls(), (SyncControls{ConnectLook::suspend, false, false}));
            EXPECT_TRUE(h.sync.done());
        }
        ASSERT_EQ(h.reported, std::vector<std::string>{"Fichier introuvable."});
        EXPECT_EQ(h.quits, 0);
        EXPECT_TRUE(h.update->busy()) << "until the error is handled";
        h.update->failed(h.reported[0]);
        EXPECT_EQ(h.row(),
                  (UpdateRow{"Mise à jour interrompue. Fichier introuvable.", OFFER, true, true}));
        EXPECT_EQ(h.sync.controls(), (SyncControls{ConnectLook::connect, true, true}));
        EXPECT_EQ(h.statuses.back(), syncing ? SUSPENDED_TEXT : "Synchronisation active.");
        h.launch_fails = false;
        h.press(true);
        EXPECT_TRUE(h.update->ready("/data/updates/release-b"));
        EXPECT_EQ(h.launched, std::vector<std::filesystem::path>{"/data/updates/release-b"});
    }
}

// The question keeps the event loop turning: a check may end, or the program quit,
// before the answer.
TEST(UpdateController, ACheckThatEndsWhileTheQuestionIsOpen) {
    // The package withdrawn, then a check that fails before the user's yes: nothing is
    // downloaded, and the row says why the yes started nothing.
    Harness h;
    h.check(NEWER);
    h.while_asking = [&] {
        h.check(FAILED);
        EXPECT_EQ(h.row().line, UNAVAILABLE);
    };
    h.press(true);
    EXPECT_FALSE(h.update->busy());
    EXPECT_TRUE(h.downloads.empty());
    EXPECT_EQ(h.row(), (UpdateRow{"La version 0.1.13 n’est plus proposée : rien n’a été "
                                  "installé. Réessayez avec le bouton de mise à jour.",
                                  CHECK, true, true}));

    // The offer changed by a check before the yes: nothing is downloaded either.
    h.while_asking = {};
    h.check(NEWER);
    h.while_asking = [&] { h.check({release("0.1.13", std::string(64, 'b')), false}); };
    h.press(true);
    EXPECT_FALSE(h.update->busy());
    EXPECT_TRUE(h.downloads.empty());
    EXPECT_EQ(h.row().line,
              "La version proposée a changé pendant la question : rien n’a été installé. "
              "Choisissez de nouveau « Mettre à jour vers 0.1.13 ».");

    // A check still under way at the yes: the release asked about is downloaded, and the
    // check's end leaves the row of the update alone.
    h.while_asking = [&] { h.update->check_updates(); };
    h.lines.clear();
    h.press(true);
    ASSERT_EQ(h.downloads.size(), 1u);
    EXPECT_EQ(h.downloads[0], release("0.1.13", std::string(64, 'b')));
    EXPECT_TRUE(h.update->checking());
    h.update->checked(NOTHING_NEWER);
    EXPECT_FALSE(h.update->checking());
    EXPECT_EQ(h.row(), (UpdateRow{DOWNLOADING, OFFER, false, false}));
    EXPECT_EQ(h.lines, (std::vector<std::string>{SEARCHING, DOWNLOADING}));

    // The program gone while the question was open: a yes starts nothing.
    Harness gone;
    gone.check(NEWER);
    gone.while_asking = [&] { gone.alive = false; };
    gone.press(true);
    EXPECT_TRUE(gone.downloads.empty());
    EXPECT_FALSE(gone.update->busy());
}

TEST(UpdateController, EachLineText) {
    EXPECT_EQ(update_line_text(UpdateLine::version, "0.1.12"), "Version 0.1.12");
    EXPECT_EQ(update_line_text(UpdateLine::up_to_date, "0.1.12"),
              "Korvalt Sync 0.1.12 est à jour.");
    EXPECT_EQ(update_line_text(UpdateLine::available, "0.1.13"), AVAILABLE);
    EXPECT_EQ(update_line_text(UpdateLine::interrupted, "Erreur."),
              "Mise à jour interrompue. Erreur.");
    EXPECT_EQ(update_line_text(UpdateLine::last_result, "Korvalt Sync 0.1.13 est installé."),
              "Korvalt Sync 0.1.13 est installé.");
}

}  // namespace
}  // namespace korvalt::desktop
