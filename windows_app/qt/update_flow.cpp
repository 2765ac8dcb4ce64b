/*
 * Ties an UpdateController to the main window and to the workers that do its slow jobs. The
 * controller acts through the callbacks of an Io built in the constructor; the check, download and
 * page workers answer by posting to the event queue, and the handlers registered on the pump hand
 * those answers back to the controller. Changes it reports come round to show_row, which writes
 * only when the row differs from the one last shown. A single-shot timer, armed again by each
 * poll, keeps the checks going.
 */
#include "windows_app/qt/update_flow.hpp"

#include <QTimer>

#include "updates/apply.hpp"
#include "updates/download.hpp"
#include "updates/release.hpp"
#include "updates/staging.hpp"
#include "windows_app/core/update_workers.hpp"
#include "windows_app/logic/worker.hpp"
#include "windows_app/qt/constants.hpp"

namespace korvalt::desktop {
namespace {

// Packaging is tested first: an unpackaged run with installs_updates set still gives nothing,
// while a packaged one without it gives by_page.
UpdateController::Installs installs(const Environment& env) {
    if (!env.packaged) return UpdateController::Installs::nothing;
    return env.installs_updates ? UpdateController::Installs::by_installer
                                : UpdateController::Installs::by_page;
}

}  // namespace

// Window, commands, environment and status text are kept as references and must outlive this
// object. The owner is held by a QPointer, so it may go first. Workers share ownership of the
// queue, so one that ends late still has somewhere to post.
UpdateFlow::UpdateFlow(QWidget* owner, const MainWindow& window, const Commands& commands,
                       const Environment& environment, ObservableText& update_status,
                       std::shared_ptr<EventQueue> events, EventPump& pump, SyncControl& sync,
                       std::function<void()> quit)
    : owner_(owner),
      window_(window),
      commands_(commands),
      env_(environment),
      status_(update_status),
      // The timers belong to the window: none fires once the window is gone.
      poll_timer_(new QTimer(owner)) {
    updates::UpdateSite site{env_.update_server, nullptr, env_.update_wait};
    // Where the program does not install its own releases (Linux), it downloads them
    // from their page for Linux: one without such a page is not for it.
    site.needs_linux_page = !env_.installs_updates;
    // The check and download callbacks copy `site` here, so it has to be complete by now; a later
    // change would not reach them.
    UpdateController::Io io{
        .start_check = [site, events] { start_check_worker(site, events); },
        .start_download =
            [this, site, events](const Json& release) {
                updates::StagingOptions options;
                options.site = site;
                options.data_dir = env_.data_dir;
                // An empty program path or an absent publisher leaves the default of
                // StagingOptions in place.
                if (!env_.program.empty()) options.program = env_.program;
                if (env_.update_publisher) options.publisher = *env_.update_publisher;
                start_download_worker(release, options, events);
            },
        .open_guide =
            [this] {
                // Opener and address are copied into the closure, so the worker does not reach
                // back into this view.
                start_worker([open = env_.open_browser,
                              url = env_.update_server + "/guide/synchronisation"] { open(url); });
            },
        .open_download_page =
            [this, events](const Json& release) {
                start_worker([open = env_.open_browser, events,
                              url = updates::linux_download_page(release, env_.update_server)] {
                    // Unlike the guide's, this result matters: it returns through the queue to
                    // page_opened().
                    events->post(UPDATE_PAGE_OPENED, open(url));
                });
            },
        .ask =
            [this](const std::string& title, const std::string& question) {
                return env_.dialogs->ask_yes_no(owner_, QString::fromStdString(title),
                                                QString::fromStdString(question));
            },
        .alive = [this] { return !owner_.isNull(); },
        .launch =
            [this](const std::filesystem::path& staging) {
                if (env_.launch_update) {
                    env_.launch_update(staging);
                } else {
                    updates::launch_update(staging);
                }
            },
        .report_error = [events](const std::string& error) { events->post(UPDATE_ERROR, error); },
        .arm_handover =
            [this] {
                // Cancelled with this view; and no hand-over once the window is gone.
                QTimer::singleShot(env_.intervals.update_handover, this, [this] {
                    if (owner_) controller_->handover_due();
                });
            },
        .quit = std::move(quit),
    };
    // Has to exist before the handlers, the button and the timer below are set up, as they use
    // controller_ without a null test.
    controller_ = std::make_unique<UpdateController>(
        std::move(io), sync.controller(), installs(env_), VERSION,
        updates::previous_update(env_.data_dir / updates::UPDATE_RESULT_NAME));
    controller_->on_change([this] { show_row(); });
    controller_->on_release_found([this](const std::string& version) {
        emit release_found(QString::fromStdString(version));
    });
    show_row();

    pump.on(UPDATE_CHECK, [this](const CheckOutcome& outcome) { controller_->checked(outcome); });
    pump.on(UPDATE_READY, [this](const std::filesystem::path& staging) {
        // Of the four handlers, the only one that tells the pump whether to go on.
        return controller_->ready(staging) ? After::end_pass : After::next;
    });
    pump.on(UPDATE_ERROR, [this](const std::string& error) { controller_->failed(error); });
    pump.on(UPDATE_PAGE_OPENED, [this](bool opened) { controller_->page_opened(opened); });

    connect(window_.update_button, &QPushButton::clicked, this, &UpdateFlow::update_action);

    poll_timer_->setSingleShot(true);
    connect(poll_timer_, &QTimer::timeout, this, &UpdateFlow::poll_updates);
    poll_timer_->start(env_.intervals.first_update_check);
}

// Starting a running timer replaces its pending timeout: with a six-hour interval, a poll made by
// hand at hour 2 puts the next at hour 8. The timer is the window's child and may be gone before
// this view, hence the test.
void UpdateFlow::poll_updates() {
    // Counted from this poll, whether or not it could start a check.
    if (poll_timer_) poll_timer_->start(env_.intervals.update_check);
    controller_->check_updates();
}

void UpdateFlow::show_row() {
    const UpdateRow row = controller_->row();
    if (shown_ && row == *shown_) return;
    // When only the button changes, say from enabled to disabled, the line is not set again.
    if (!shown_ || row.line != shown_->line) status_.set(QString::fromStdString(row.line));
    window_.update_button->setText(QString::fromStdString(row.button));
    if (!row.button_enabled && window_.update_button->isEnabled()) {
        // The focus would otherwise jump to whatever control comes next; the read-out
        // button, which also reads the update line, is where the keyboard can follow.
        if (window_.update_button->hasFocus()) window_.read_status->setFocus(Qt::OtherFocusReason);
    }
    // Only after the focus has been moved: Qt takes the focus from a widget as it is disabled, and
    // hasFocus() would then come too late.
    window_.update_button->setEnabled(row.button_enabled);
    commands_.quit->setEnabled(row.quit_enabled);
    shown_ = row;
}

}  // namespace korvalt::desktop
