#include "windows_app/app.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QShortcut>
#include <QTimer>
#include <system_error>
#include <thread>

#include "platform/atomic_write.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/program.hpp"
#include "platform/startup.hpp"
#include "sync/paths.hpp"
#include "sync/save_discovery.hpp"
#include "windows_app/constants.hpp"
#include "windows_app/game_folder.hpp"
#include "windows_app/settings.hpp"
#include "windows_app/sync_worker.hpp"
#include "windows_app/theme.hpp"

namespace korvalt::desktop {
namespace {

std::filesystem::path to_path(const QString& text) {
    return std::filesystem::path(text.toStdU16String());
}

QString to_text(const std::filesystem::path& path) {
    return QString::fromStdString(path_text(path));
}

// Whether the logon shortcut is there now: the option's only state.
bool startup_present() {
    try {
        std::error_code error;
        return std::filesystem::is_regular_file(platform::startup_shortcut(), error);
    } catch (const OsError&) {
        return false;
    }
}

}  // namespace

App::App(QWidget* root, platform::Instance& instance, bool background, Environment environment)
    : status("Associez votre compte Discord pour commencer."),
      update_status(QStringLiteral("Version %1").arg(VERSION)),
      root_(root),
      instance_(instance),
      background_(background),
      wow_(default_wow()),
      env_(std::move(environment)) {
    // Only a crash or a power cut in the middle of a write leaves a temporary file of
    // the atomic write behind. An hour-old one is no live writer's (the console command
    // may be writing in the same folder right now): it can go.
    remove_stale_temporaries(env_.data_dir, std::chrono::minutes(60));
    Settings settings{wow_, std::nullopt};
    read_settings(env_.data_dir / CONFIG_NAME, settings);
    wow_ = settings.wow;
    save_ = settings.save;

    // Window frame, keys, images, theme, layout, values.
    root->installEventFilter(this);
    auto* read_out = new QShortcut(QKeySequence(Qt::Key_F6), root);
    read_out->setContext(Qt::WindowShortcut);
    connect(read_out, &QShortcut::activated, this, &App::read_status);

    images_ = load_images(env_.assets);
    if (const QPixmap* shield = find_image(images_, "shield")) {
        root->setWindowIcon(QIcon(*shield));
        QApplication::setWindowIcon(QIcon(*shield));  // for every later window too
    }
    install_theme(*qApp);

    window_ = build_main_window(root, images_);
    status.bind(window_.status);
    location.bind(window_.location);
    update_status.bind(window_.update_status);
    startup.set(startup_present());
    startup.bind(window_.startup_button);
    window_.startup_button->setEnabled(env_.packaged);

    connect(window_.read_status, &QPushButton::clicked, this, &App::read_status);
    connect(window_.connect, &QPushButton::clicked, this, &App::connect_or_stop);
    connect(window_.folder, &QPushButton::clicked, this, [this] { choose_wow(); });
    connect(window_.ranked, &QPushButton::clicked, this, &App::open_ranked);
    connect(window_.guide, &QPushButton::clicked, this, &App::open_guide);
    connect(window_.quit_button, &QPushButton::clicked, this, &App::quit);
    connect(window_.update_button, &QPushButton::clicked, this, &App::update_action);
    connect(window_.startup_button, &QCheckBox::clicked, this, &App::change_startup);

    refresh_location();
    // A text that needs another line resizes the window before it is drawn.
    for (auto [value, label] :
         {std::pair{&status, window_.status}, std::pair{&location, window_.location},
          std::pair{&update_status, window_.update_status}}) {
        connect(value, &ObservableText::changed, label,
                [fit = window_.fit, label] { fit->fit(label); });
    }
    window_.fit->fit(root);

    // The pump belongs to the window: it stops when the window is destroyed.
    pump_ = new QTimer(root);
    pump_->setObjectName("korvalt-pump");
    pump_->setSingleShot(true);
    pump_->setInterval(PUMP_MS);
    connect(pump_, &QTimer::timeout, this, &App::refresh);
    pump_->start();

    if (save_) {
        // Every launch synchronises, also hidden at logon; pairing needs the user.
        start(false);
    } else if (background_) {
        // Hidden with nothing to synchronise: nothing to stay for.
        quit();
    }
}

App::~App() {
    if (root_) root_->removeEventFilter(this);
}

void App::read_status() {
    if (!root_) return;
    env_.dialogs->information(root_, QStringLiteral("État de Korvalt Sync"),
                              status.get() + "\n\n" + update_status.get());
}

void App::refresh_location() {
    std::error_code error;
    if (std::filesystem::is_directory(wow_, error)) {
        location.set(QStringLiteral("Dossier WoW · %1").arg(to_text(wow_)));
    } else {
        location.set(QStringLiteral("Dossier WoW Forever à sélectionner."));
    }
}

bool App::choose_wow() {
    const auto chosen = env_.dialogs->choose_directory(
        root_, QStringLiteral("Choisir le dossier de WoW Forever"), QString());
    if (!chosen) return false;
    const std::filesystem::path folder = forever_folder(to_path(*chosen));
    if (!has_addon(folder)) {
        status.set(
            QStringLiteral("Installez d’abord Korvalt pour WoW Forever, puis sélectionnez "
                           "son dossier de jeu."));
        return false;
    }
    wow_ = resolved(folder);
    // Another game folder means another account to settle.
    save_.reset();
    refresh_location();
    return true;
}

bool App::resolve_save() {
    if (!has_addon(wow_) && !choose_wow()) return false;
    if (!save_) {
        if (saved_variables_folders(wow_).size() > 1) {
            const auto chosen = env_.dialogs->choose_directory(
                root_, QStringLiteral("Choisir le dossier SavedVariables de votre compte WoW"),
                to_text(account_root(wow_)));
            if (!chosen) return false;
            save_ = chosen_save(to_path(*chosen), wow_);
        } else {
            save_ = find_save(wow_);
        }
    }
    // The save stays settled for this run even when it cannot be stored.
    write_settings(env_.data_dir, wow_, *save_);
    return true;
}

void App::connect_or_stop() {
    if (worker_) {
        stop_->set();
        status.set(QStringLiteral("Arrêt de la synchronisation…"));
        return;
    }
    try {
        if (resolve_save()) start(true);
    } catch (const OsError& failure) {
        status.set(QString::fromStdString(failure.what()));
    } catch (const ValueError& failure) {
        status.set(QString::fromStdString(failure.what()));
    }
}

void App::start(bool pair) {
    stop_->clear();
    window_.folder->setEnabled(false);
    window_.connect->setText(QStringLiteral("Suspendre"));
    set_discord_mark(window_.connect, nullptr);
    window_.connect->set_button_style(ButtonStyle::Gold);
    status.set(QStringLiteral("Connexion au serveur Korvalt…"));
    start_sync_worker(
        SyncJob{env_.server, env_.data_dir, wow_, *save_, pair, env_.open_browser, events_, stop_});
    worker_ = true;
}

void App::refresh() {
    if (quit_ || !root_) return;
    if (instance_.should_show()) {
        background_ = false;  // for good: the user has seen the window
        show_window();
    }
    while (!quit_) {
        std::optional<Event> event = events_->take();
        if (!event || !handle(*event)) break;
    }
    if (!quit_ && root_) pump_->start();
}

bool App::handle(const Event& event) {
    if (event.kind == "status") {
        if (const auto* text = std::any_cast<std::string>(&event.payload)) {
            status.set(QString::fromStdString(*text));
        }
    } else if (event.kind == "startup") {
        if (const auto* failure = std::any_cast<std::optional<std::string>>(&event.payload)) {
            startup_changed(*failure);
        }
    } else if (event.kind == "done") {
        worker_done();
        return !quit_;
    }
    return true;
}

void App::worker_done() {
    worker_ = false;
    set_idle_controls();
    if (stop_->is_set()) status.set(QStringLiteral("Synchronisation suspendue."));
    // Hidden at logon, the program lives only as long as its synchronisation.
    if (background_) quit();
}

void App::set_idle_controls() {
    window_.folder->setEnabled(true);
    window_.connect->setText(QStringLiteral("Connecter Discord"));
    set_discord_mark(window_.connect, find_image(images_, "discord-mark"));
    window_.connect->set_button_style(ButtonStyle::Discord);
}

void App::change_startup() {
    // PowerShell may take seconds to write the shortcut: it runs beside the window,
    // which keeps answering. The box stays enabled, so the focus stays where the user
    // put it, but toggles are ignored until the outcome is known.
    if (startup_writing_) {
        startup.set(*startup_writing_);
        return;
    }
    startup_writing_ = startup.get();
    std::thread([events = events_, create = startup.get()] {
        std::optional<std::string> failure;
        try {
            if (create) {
                platform::create_startup_shortcut(platform::program_path());
            } else {
                platform::remove_startup_shortcut();
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        events->post("startup", failure);
    }).detach();
}

void App::startup_changed(const std::optional<std::string>& failure) {
    startup_writing_.reset();
    if (!failure) return;
    startup.set(startup_present());
    status.set(QStringLiteral("Impossible de modifier le démarrage automatique. %1")
                   .arg(QString::fromStdString(*failure)));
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
    if (update_busy_ || (worker_ && !stop_->is_set())) {
        if (root_) root_->hide();
        return;
    }
    quit();
}

void App::quit() {
    stop_->set();
    if (quit_) return;
    quit_ = true;
    // Deferred: quit may come from a click inside the window that is going away.
    if (root_) root_->deleteLater();
}

void App::open_guide() {
    // The browser may take a while to come back; the window must not wait for it,
    // and whether it opened is not reported.
    std::thread([open = env_.open_browser, url = env_.server + "/guide/synchronisation"] {
        open(url);
    }).detach();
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
