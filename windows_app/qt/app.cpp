#include "windows_app/qt/app.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTimer>
#include <utility>

#include "journal/journal.hpp"
#include "platform/atomic_write.hpp"
#include "platform/errors.hpp"
#include "sync/device_token.hpp"
#include "sync/diagnostics.hpp"
#include "sync/paths.hpp"
#include "windows_app/logic/display_text.hpp"
#include "windows_app/logic/worker.hpp"
#include "windows_app/qt/constants.hpp"
#include "windows_app/qt/diagnostics.hpp"
#include "windows_app/qt/theme.hpp"

namespace korvalt::desktop {
namespace {

const QString CRASH_QUESTION = QStringLiteral(
    "Korvalt Sync s’est arrêté de façon inattendue lors de sa dernière utilisation.\n\n"
    "Voulez-vous voir le rapport de diagnostic, à joindre à une demande d’aide ?");

}  // namespace

App::App(QWidget* root, platform::Instance& instance, bool background, Environment environment)
    : status("Associez votre compte Discord pour commencer."),
      root_(root),
      instance_(instance),
      background_(background),
      env_(std::move(environment)) {
    // Only a crash or a power cut in the middle of a write leaves a temporary file of
    // the atomic write behind. An hour-old one is no live writer's (the console command
    // may be writing in the same folder right now): it can go.
    remove_stale_temporaries(env_.data_dir, std::chrono::minutes(60));

    // Window frame, keys, images, theme, layout, values.
    root->installEventFilter(this);
    auto* read_out = new QShortcut(QKeySequence(Qt::Key_F6), root);
    read_out->setContext(Qt::WindowShortcut);
    connect(read_out, &QShortcut::activated, this, &App::read_status);

    images_ = load_images(env_.assets, qApp->devicePixelRatio());
    if (const QPixmap* shield = find_image(images_, "shield")) {
        root->setWindowIcon(QIcon(*shield));
        QApplication::setWindowIcon(QIcon(*shield));  // for every later window too
    }
    install_theme(*qApp);

    window_ = build_main_window(root, images_);
    status.bind(window_.status);
    location.bind(window_.location);
    update_status.bind(window_.update_status);

    // One action a command, for its button and for the icon's menu. A command ends
    // background mode before it runs (connected first, so it runs first), as a show
    // request does: « Suspendre » from the icon's menu must not end a program started
    // at logon, nor the end of the synchronisation a ranked window opened from there.
    commands_ = make_commands(root);
    drive(window_.connect, commands_.connect);
    drive(window_.ranked, commands_.ranked);
    drive(window_.quit_button, commands_.quit);
    drive(window_.report, commands_.report);
    for (QAction* command : {commands_.connect, commands_.ranked, commands_.quit})
        connect(command, &QAction::triggered, this, [this] { background_ = false; });
    connect(commands_.show, &QAction::triggered, this, &App::answer_show_request);
    connect(commands_.ranked, &QAction::triggered, this, &App::open_ranked);
    connect(commands_.quit, &QAction::triggered, this, [this] { quit(); });
    connect(commands_.report, &QAction::triggered, this, &App::open_report);

    // The pump belongs to the window: it stops when the window is destroyed.
    pump_ = new EventPump(events_, env_.intervals.main_pump, 0, root);
    pump_->setObjectName("korvalt-pump");
    pump_->before_pass([this] { return before_pass(); });
    // A show request wakes the pump as a message does; each pass asks for it.
    try {
        instance_.watch([events = events_] { events->wake(); });
    } catch (const OsError&) {
        // Without a watch (the system's limit of them reached), the pump looks for a
        // request on a clock as well.
        auto* look = new QTimer(pump_);
        connect(look, &QTimer::timeout, pump_, [events = events_] { events->wake(); });
        look->start(env_.intervals.main_pump);
    }
    logon_ = std::make_unique<LogonOption>(window_.startup_button, startup, status, env_.packaged,
                                           events_, *pump_);
    sync_ = std::make_unique<SyncControl>(root, window_, commands_, images_, env_, status, location,
                                          events_, stop_, *pump_);
    update_ =
        std::make_unique<UpdateFlow>(root, window_, commands_, env_, update_status, events_, *pump_,
                                     *sync_, [this] { quit("remplacé par la mise à jour"); });
    sync_->controller().set_hooks(
        {.worker_ending = [this] { return update_->controller().worker_ending(); },
         .worker_ended = [this] { return sync_ended(); }});

    tray_ = std::make_unique<Tray>(
        commands_,
        env_.tray_available ? env_.tray_available() : QSystemTrayIcon::isSystemTrayAvailable(),
        QString::fromStdString(env_.notification_bus));
    tray_->show_status(status.get());
    tray_->show_state(sync_->state());
    connect(&status, &ObservableText::changed, tray_.get(), &Tray::show_status);
    connect(sync_.get(), &SyncControl::state_changed, tray_.get(),
            [this] { tray_->show_state(sync_->state()); });
    connect(tray_.get(), &Tray::show_requested, this, &App::answer_show_request);
    connect(tray_.get(), &Tray::ranked_requested, this, &App::open_ranked);
    connect(tray_.get(), &Tray::report_requested, this, &App::open_report);
    connect(update_.get(), &UpdateFlow::release_found, tray_.get(),
            [this](const QString& version) { tray_->update_found(window_state(root_), version); });

    connect(window_.read_status, &QPushButton::clicked, this, &App::read_status);
    connect(window_.guide, &QPushButton::clicked, this, &App::open_guide);

    sync_->refresh_location();
    // A text that needs another line resizes the window before it is drawn.
    for (auto [value, label] :
         {std::pair{&status, window_.status}, std::pair{&location, window_.location},
          std::pair{&update_status, window_.update_status}}) {
        connect(value, &ObservableText::changed, label,
                [fit = window_.fit, label] { fit->fit(label); });
    }
    window_.fit->fit(root);

    pump_->start();
    if (sync_->save()) {
        // Every launch synchronises, also hidden at logon; pairing needs the user.
        sync_->start(false);
    } else if (background_) {
        // Hidden with nothing to synchronise: nothing to stay for.
        quit("démarré à l’ouverture de session sans sauvegarde choisie");
    }
    if (!quit_) {
        tray_->show_icon();
        tell_of_crashes();
    }
}

App::~App() {
    // The pump's handlers reach into this controller: none may run after it.
    if (pump_) pump_->stop();
    if (root_) root_->removeEventFilter(this);
}

bool App::sync_ended() {
    const bool failed = sync_->ended_on_failure();
    if (background_) {
        // Hidden at logon, the program lives only as long as its synchronisation, unless
        // it has an icon to stay behind: a synchronisation that stopped on a failure
        // (a device no longer paired, a folder gone) is then said, and the icon shows
        // it until the player comes.
        if (failed && tray_->icon() != nullptr) {
            background_ = false;
        } else {
            quit(failed ? "la synchronisation s’est arrêtée sur un échec, sans icône où le dire"
                        : "la synchronisation démarrée à l’ouverture de session est finie");
            return true;
        }
    }
    if (failed) tray_->sync_stopped(window_state(root_), status.get());
    return false;
}

void App::read_status() {
    if (!root_) return;
    // Both lines as their labels show them: they may carry texts from elsewhere.
    const auto shown = [](const QString& line) {
        return QString::fromStdString(display_text(line.toStdString(), LINE_LIMIT));
    };
    env_.dialogs->information(root_, QStringLiteral("État de Korvalt Sync"),
                              shown(status.get()) + "\n\n" + shown(update_status.get()));
}

bool App::before_pass() {
    if (quit_ || !root_) return false;
    if (instance_.should_show()) {
        journal::info("fenêtre", "un nouveau lancement du programme demande la fenêtre");
        answer_show_request();
    }
    return true;
}

void App::answer_show_request() {
    if (quit_ || !root_) return;
    background_ = false;  // for good: the user has seen the window
    show_window();
}

void App::show_window() {
    root_->setWindowState(root_->windowState() & ~Qt::WindowMinimized);
    root_->show();
    root_->raise();
    root_->activateWindow();
}

void App::close_window() {
    // While something works in the background, closing only hides the window; a
    // later start shows it again.
    if (update_->busy() || sync_->busy()) {
        if (root_) root_->hide();
        if (sync_->busy()) tray_->hidden_by_close(window_state(root_));
        return;
    }
    quit("fenêtre fermée sans synchronisation en cours");
}

void App::quit(const char* cause) {
    stop_->set();
    if (quit_) return;
    journal::info("arrêt", "{}", cause);
    quit_ = true;
    if (pump_) pump_->stop();
    if (tray_) tray_->hide_icon();
    // Deferred: quit may come from a click inside the window that is going away.
    if (root_) root_->deleteLater();
}

void App::open_ranked() {
    if (!root_) return;
    if (ranked_) {
        ranked_->setWindowState(ranked_->windowState() & ~Qt::WindowMinimized);
        ranked_->show();
        ranked_->raise();
        ranked_->activateWindow();
        return;
    }
    std::optional<std::string> token;
    try {
        if (save())
            token = device_token(env_.server, path_text(*save()), false, false, env_.data_dir);
    } catch (const OsError& failure) {
        status.set(QString::fromStdString(failure.what()));
        return;
    } catch (const ValueError& failure) {
        status.set(QString::fromStdString(failure.what()));
        return;
    }
    if (!token) {
        status.set(QStringLiteral("Connecte Discord pour ouvrir une session classée."));
        return;
    }
    ranked_ = new RankedWindow(root_, *token, env_);
    journal::info("classé", "fenêtre ouverte");
    connect(ranked_, &QObject::destroyed, this, [] { journal::info("classé", "fenêtre fermée"); });
    connect(ranked_, &RankedWindow::challenged, this,
            [this](const QString& code, const QString& challenger) {
                tray_->challenge(window_state(ranked_), code, challenger);
            });
    ranked_->show();
}

void App::open_report() {
    if (!root_) return;
    if (!report_) {
        const auto logs = journal::folder(env_.data_dir);
        report_ = new DiagnosticsDialog(
            root_,
            [facts = report_facts(env_, wow(), save())] { return diagnostics_report(facts); },
            [open = env_.open_folder, logs] { return open(logs); });
        report_->setAttribute(Qt::WA_DeleteOnClose);
    }
    report_->show();
    report_->raise();
    report_->activateWindow();
}

void App::tell_of_crashes() {
    if (untold_crashes(env_.data_dir).empty()) return;
    if (background_) {
        // Without a notification area the player is told at a start with the window.
        if (!tray_->crashed(window_state(root_))) return;
        told_of_crashes(env_.data_dir);
        journal::info("démarrage", "plantage précédent signalé par une notification");
        return;
    }
    told_of_crashes(env_.data_dir);
    journal::info("démarrage", "plantage précédent signalé au joueur");
    // Once the window is up: the question comes in front of it.
    QTimer::singleShot(0, this, [this] {
        if (quit_ || !root_) return;
        if (env_.dialogs->ask_yes_no(root_, QStringLiteral("Korvalt Sync"), CRASH_QUESTION))
            open_report();
    });
}

void App::open_guide() {
    // The browser may take a while to come back; the window must not wait for it,
    // and whether it opened is not reported.
    start_worker(
        [open = env_.open_browser, url = env_.server + "/guide/synchronisation"] { open(url); });
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root_ && event->type() == QEvent::Close) {
        event->ignore();
        close_window();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace korvalt::desktop
