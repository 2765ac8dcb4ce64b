#include "windows_app/qt/update_flow.hpp"

#include <QTimer>

#include "platform/errors.hpp"
#include "updates/apply.hpp"
#include "updates/download.hpp"
#include "updates/release.hpp"
#include "updates/staging.hpp"
#include "windows_app/core/sync_worker.hpp"
#include "windows_app/logic/worker.hpp"
#include "windows_app/qt/constants.hpp"

namespace korvalt::desktop {
namespace {

const QString CHECK_TEXT = QStringLiteral("Vérifier les mises à jour");

QString version_of(const Json& release) {
    return QString::fromStdString(release.at("version").get<std::string>());
}

}  // namespace

UpdateFlow::UpdateFlow(QWidget* owner, const MainWindow& window, const Environment& environment,
                       ObservableText& update_status, std::shared_ptr<EventQueue> events,
                       std::shared_ptr<StopSignal> stop, EventPump& pump, SyncControl& sync,
                       std::function<void()> quit)
    : owner_(owner),
      window_(window),
      env_(environment),
      status_(update_status),
      events_(std::move(events)),
      stop_(std::move(stop)),
      sync_(sync),
      quit_(std::move(quit)),
      // The timer belongs to the window: no poll comes once the window is gone.
      poll_timer_(new QTimer(owner)) {
    // The last update's result stays on screen until the first check replaces it.
    const std::string previous =
        updates::previous_update(env_.data_dir / updates::UPDATE_RESULT_NAME);
    status_.set(previous.empty() ? QStringLiteral("Version %1").arg(VERSION)
                                 : QString::fromStdString(previous));
    set_button(CHECK_TEXT);

    pump.on(UPDATE_CHECK, [this](const CheckOutcome& outcome) { checked(outcome); });
    pump.on(UPDATE_READY, [this](const std::filesystem::path& staging) { return ready(staging); });
    pump.on(UPDATE_ERROR, [this](const std::string& error) { failed(error); });
    pump.on(UPDATE_PAGE_OPENED, [this](bool opened) {
        status_.set(opened ? QStringLiteral("Page de téléchargement ouverte dans le navigateur.")
                           : QString::fromUtf8(NO_BROWSER_TEXT));
    });

    poll_timer_->setSingleShot(true);
    connect(poll_timer_, &QTimer::timeout, this, &UpdateFlow::poll_updates);
    poll_timer_->start(env_.intervals.first_update_check);
}

void UpdateFlow::poll_updates() {
    // Counted from this poll, whether or not it could start a check.
    if (poll_timer_) poll_timer_->start(env_.intervals.update_check);
    check_updates();
}

void UpdateFlow::check_updates() {
    if (checking_ || busy_) return;
    checking_ = true;
    disable_button();
    status_.set(QStringLiteral("Recherche d’une mise à jour…"));
    start_check_worker(updates::UpdateSite{env_.update_server, nullptr, env_.update_wait}, events_);
}

void UpdateFlow::checked(const CheckOutcome& outcome) {
    checking_ = false;
    // A check that began before the user's yes leaves the update under way alone.
    if (busy_) return;
    window_.update_button->setEnabled(true);
    release_ = outcome.failed ? std::nullopt : outcome.release;
    if (outcome.failed) {
        status_.set(
            QStringLiteral("Vérification indisponible. Réessayez avec le bouton de mise à jour."));
        set_button(CHECK_TEXT);
    } else if (release_) {
        status_.set(QStringLiteral("Version %1 disponible.").arg(version_of(*release_)));
        set_button(QStringLiteral("Mettre à jour vers %1").arg(version_of(*release_)));
        emit release_found(version_of(*release_));
    } else {
        status_.set(QStringLiteral("Korvalt Sync %1 est à jour.").arg(VERSION));
        set_button(CHECK_TEXT);
    }
}

void UpdateFlow::update_action() {
    if (busy_) return;
    if (!release_) {
        check_updates();
        return;
    }
    if (!env_.packaged) {
        // Outside the packaged program nothing is ever downloaded: the public site
        // says how to update. Whether the browser opened is not reported.
        start_worker([open = env_.open_browser,
                      url = env_.update_server + "/guide/synchronisation"] { open(url); });
        return;
    }
    if (!env_.installs_updates) {
        // The system's package manager installs the program: the player downloads the
        // release from its page, and the update line says where that happened.
        start_worker([open = env_.open_browser, events = events_,
                      url = updates::linux_download_page(*release_, env_.update_server)] {
            events->post(UPDATE_PAGE_OPENED, open(url));
        });
        return;
    }
    const QString question =
        QStringLiteral(
            "Installer la version %1 ?\n\nKorvalt Sync va télécharger la mise à "
            "jour, suspendre la synchronisation et redémarrer. Votre compte Discord "
            "et vos réglages seront conservés.")
            .arg(version_of(*release_));
    // The question keeps the program's timers running: a check may end, or the program
    // quit, before the answer. The release downloaded is the one the user was asked
    // about, and only while it is still the one on offer.
    const Json asked = *release_;
    if (!owner_ ||
        !env_.dialogs->ask_yes_no(owner_, QStringLiteral("Mettre à jour Korvalt Sync"), question))
        return;
    if (!owner_) return;  // the program has quit meanwhile
    // A check that ended while the question was open may have taken the offer back or
    // changed it: the yes then starts nothing, and the line says why.
    if (busy_) return;
    if (!release_) {
        status_.set(
            QStringLiteral(
                "La version %1 n’est plus proposée : rien n’a été installé. Réessayez avec le "
                "bouton de mise à jour.")
                .arg(version_of(asked)));
        return;
    }
    if (*release_ != asked) {
        status_.set(QStringLiteral(
                        "La version proposée a changé pendant la question : rien n’a été installé. "
                        "Choisissez de nouveau « Mettre à jour vers %1 ».")
                        .arg(version_of(*release_)));
        return;
    }

    busy_ = true;
    disable_button();
    window_.quit_button->setEnabled(false);
    sync_.hold(true);
    status_.set(QStringLiteral("Téléchargement et vérification de la mise à jour…"));
    updates::StagingOptions options;
    options.site = updates::UpdateSite{env_.update_server, nullptr, env_.update_wait};
    options.data_dir = env_.data_dir;
    if (!env_.program.empty()) options.program = env_.program;
    start_download_worker(asked, options, events_);
}

After UpdateFlow::ready(const std::filesystem::path& staging) {
    pending_ = staging;
    status_.set(QStringLiteral("Mise à jour prête. Arrêt de la synchronisation…"));
    stop_->set();
    // A running sync worker ends at its next pause; its "done" finishes the update. One
    // that never ends (stuck in the browser's hand-over, say) must not keep the update,
    // and Quitter with it, waiting forever: the hand-over then happens without it.
    if (sync_.syncing()) {
        QTimer::singleShot(env_.intervals.update_handover, this, [this] {
            if (pending_ && owner_) finish_update();
        });
        return After::next;
    }
    return finish_update();
}

After UpdateFlow::worker_ending() {
    if (!pending_) return After::next;
    return finish_update();
}

After UpdateFlow::finish_update() {
    // Once only, whichever comes first: the worker's "done" or the hand-over's deadline.
    const std::filesystem::path staging = *std::exchange(pending_, std::nullopt);
    try {
        if (env_.launch_update) {
            env_.launch_update(staging);
        } else {
            updates::launch_update(staging);
        }
    } catch (const OsError& error) {
        // Handled on the pump's next pass; the program keeps running meanwhile.
        events_->post(UPDATE_ERROR, std::string(error.what()));
        return After::end_pass;
    }
    quit_();
    return After::end_pass;
}

void UpdateFlow::failed(const std::string& error) {
    busy_ = false;
    pending_.reset();
    status_.set(QStringLiteral("Mise à jour interrompue. %1").arg(QString::fromStdString(error)));
    window_.update_button->setEnabled(true);
    window_.quit_button->setEnabled(true);
    sync_.hold(false);
}

void UpdateFlow::disable_button() {
    // The focus would otherwise jump to whatever control comes next; the read-out
    // button, which also reads the update line, is where the keyboard can follow.
    if (window_.update_button->hasFocus()) window_.read_status->setFocus(Qt::OtherFocusReason);
    window_.update_button->setEnabled(false);
}

void UpdateFlow::set_button(const QString& text) {
    window_.update_button->setText(text);
}

}  // namespace korvalt::desktop
