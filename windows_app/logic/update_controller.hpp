// The update row without widgets: the release check and what it found, the offer,
// the question before anything is installed, the download and staging, the staged
// release that waits for the sync worker, and the hand-over to the updater copy, after
// which the program quits. One phase says where the update stands and one line says
// what the update status line shows; the row's texts and enabled states follow from
// them. The workers, the question, the launch and the timers are handed in; the main
// window (qt/update_flow.hpp) shows the row and feeds the workers' messages here.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sync/json.hpp"
#include "windows_app/logic/sync_controller.hpp"

namespace korvalt::desktop {

// What a release check found: a newer release, or none; `failed` when it could not
// tell.
struct CheckOutcome {
    std::optional<Json> release;
    bool failed = false;
};

// Where the update stands.
enum class UpdatePhase {
    idle,         // no newer release known
    checking,     // a check runs and the row waits for it
    offered,      // a newer release is on offer
    downloading,  // the player said yes: the release is downloaded, verified and staged
    staged,       // staged, waiting for the sync worker to end
    finishing,    // the updater copy is being started, then the program quits
};

// What the update status line says.
enum class UpdateLine {
    version,      // "Version {VERSION}"
    last_result,  // the result message of the last update, as updater mode left it
    searching,
    unavailable,  // the check failed
    up_to_date,
    available,  // {version} is on offer
    downloading,
    ready,
    interrupted,  // the download, the staging or the launch failed: {error}
    withdrawn,    // the release asked about was taken back while the question was open
    changed,      // ... or replaced by another
    page_opened,  // the release's download page opened in the browser
    no_browser,   // ... or could not
};

// The text of `line`; `detail` is the version, the error or the last result it shows.
std::string update_line_text(UpdateLine line, std::string_view detail);

inline constexpr const char* QUESTION_TITLE = "Mettre à jour Korvalt Sync";
// The question asked before `version` is installed.
std::string update_question(std::string_view version);

// What the update row and the quit button show.
struct UpdateRow {
    std::string line;
    std::string button;
    bool button_enabled = true;
    bool quit_enabled = true;
    bool operator==(const UpdateRow&) const = default;
};

class UpdateController {
  public:
    // How the update reaches the outside world.
    enum class Installs {
        nothing,       // a developer build: the button opens the public site's guide page
        by_page,       // the system's package manager installs: the release's download page
        by_installer,  // the program downloads, stages and hands over to its updater copy
    };
    struct Io {
        // Starts a check worker, which posts one outcome.
        std::function<void()> start_check;
        // Starts the download worker for `release`, which posts the staging folder or
        // the failure's text.
        std::function<void(const Json& release)> start_download;
        // Opens the public site's guide page; whether it opened is not told.
        std::function<void()> open_guide;
        // Opens the download page of `release`; whether it opened comes back later.
        std::function<void(const Json& release)> open_download_page;
        // Asks a yes/no question; true for yes. Timers keep running meanwhile: a check
        // may end, or the program quit, before the answer.
        std::function<bool(const std::string& title, const std::string& question)> ask;
        // Whether the program is still there (a question may outlive it).
        std::function<bool()> alive;
        // Starts the updater copy for the staging folder; throws OsError.
        std::function<void(const std::filesystem::path& staging)> launch;
        // Reports a failed launch as the download worker reports its failures, for the
        // pump's next pass.
        std::function<void(const std::string& error)> report_error;
        // Arms the deadline after which a staged update is handed over without waiting
        // any longer for the sync worker (handover_due).
        std::function<void()> arm_handover;
        // Ends the program.
        std::function<void()> quit;
    };

    // `last_result` is the last update's result message ("" without one); `version`
    // this program's.
    UpdateController(Io io, SyncController& sync, Installs installs, std::string version,
                     std::string last_result);

    // Told after anything that may change the row or the phase.
    void on_change(std::function<void()> listener) { listener_ = std::move(listener); }
    // Told when a check has just found this newer release on offer (never a download or
    // its failure, which only show it again).
    void on_release_found(std::function<void(const std::string& version)> listener) {
        found_ = std::move(listener);
    }

    // A check, unless one runs or an update is under way.
    void check_updates();
    // The update button.
    void update_action();
    // The workers' messages. ready() and worker_ending() answer whether the pump's pass
    // ends there (it does once the update has been handed over, or has failed to be).
    void checked(const CheckOutcome& outcome);
    bool ready(const std::filesystem::path& staging);
    void failed(const std::string& error);
    void page_opened(bool opened);
    // The sync worker has ended: a staged update is finished in place of the usual
    // handling.
    bool worker_ending();
    // The deadline armed for a staged update has come.
    void handover_due();

    UpdatePhase phase() const { return phase_; }
    UpdateLine line() const { return line_; }
    UpdateRow row() const;
    // An approved update is being downloaded, staged or handed over.
    bool busy() const;
    // A check worker runs (also one that began before an update was approved).
    bool checking() const { return check_running_; }
    const std::optional<Json>& release() const { return release_; }
    const std::optional<std::filesystem::path>& pending() const { return pending_; }

  private:
    void say(UpdateLine line, std::string detail = {});
    bool finish();
    void changed() {
        if (listener_) listener_();
    }

    Io io_;
    SyncController& sync_;
    Installs installs_;
    std::string version_;
    std::function<void()> listener_;
    std::function<void(const std::string&)> found_;
    UpdatePhase phase_ = UpdatePhase::idle;
    UpdateLine line_ = UpdateLine::version;
    std::string detail_;
    bool check_running_ = false;
    std::optional<Json> release_;
    std::optional<std::filesystem::path> pending_;
};

}  // namespace korvalt::desktop
