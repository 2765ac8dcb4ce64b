#include "windows_app/qt/sync_control.hpp"

#include <system_error>

#include "platform/errors.hpp"
#include "sync/paths.hpp"
#include "sync/save_discovery.hpp"
#include "windows_app/core/game_folder.hpp"
#include "windows_app/core/settings.hpp"
#include "windows_app/core/sync_worker.hpp"
#include "windows_app/qt/constants.hpp"

namespace korvalt::desktop {
namespace {

std::filesystem::path to_path(const QString& text) {
    return std::filesystem::path(text.toStdU16String());
}

QString to_text(const std::filesystem::path& path) {
    return QString::fromStdString(path_text(path));
}

}  // namespace

SyncControl::SyncControl(QWidget* owner, const MainWindow& window, const Images& images,
                         const Environment& environment, ObservableText& status,
                         ObservableText& location, std::shared_ptr<EventQueue> events,
                         std::shared_ptr<StopSignal> stop, EventPump& pump)
    : owner_(owner),
      window_(window),
      images_(images),
      env_(environment),
      status_(status),
      location_(location),
      events_(std::move(events)),
      stop_(std::move(stop)),
      wow_(default_wow()) {
    Settings settings{wow_, std::nullopt};
    read_settings(env_.data_dir / CONFIG_NAME, settings);
    wow_ = settings.wow;
    save_ = settings.save;
    pump.on(STATUS, [this](const SyncStatus& status) {
        status_.set(QString::fromStdString(status.text));
        changing([&] { failing_ = status.failed; });
    });
    pump.on(DONE, [this] { return worker_done(); });
    connect(window_.connect, &QPushButton::clicked, this, &SyncControl::connect_or_stop);
    connect(window_.folder, &QPushButton::clicked, this, [this] { choose_wow(); });
}

void SyncControl::refresh_location() {
    std::error_code error;
    if (std::filesystem::is_directory(wow_, error)) {
        location_.set(QStringLiteral("Dossier WoW · %1").arg(to_text(wow_)));
    } else {
        location_.set(QStringLiteral("Dossier WoW Forever à sélectionner."));
    }
}

bool SyncControl::choose_wow() {
    // The chooser opens at the game folder proposed or kept, or at the nearest folder
    // above it that exists, so the player starts next to the game.
    QString start;
    std::error_code error;
    for (auto folder = wow_; !folder.empty(); folder = folder.parent_path()) {
        if (std::filesystem::is_directory(folder, error)) {
            start = to_text(folder);
            break;
        }
        if (folder == folder.parent_path()) break;
    }
    const auto chosen = env_.dialogs->choose_directory(
        owner_, QStringLiteral("Choisir le dossier de WoW Forever"), start);
    if (!chosen) return false;
    const std::filesystem::path folder = forever_folder(to_path(*chosen));
    if (!has_addon(folder)) {
        status_.set(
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

bool SyncControl::resolve_save() {
    if (!has_addon(wow_) && !choose_wow()) return false;
    if (!save_) {
        if (saved_variables_folders(wow_).size() > 1) {
            const auto chosen = env_.dialogs->choose_directory(
                owner_, QStringLiteral("Choisir le dossier SavedVariables de votre compte WoW"),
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

void SyncControl::connect_or_stop() {
    if (worker_) {
        stop_->set();
        status_.set(QStringLiteral("Arrêt de la synchronisation…"));
        return;
    }
    try {
        if (resolve_save()) start(true);
    } catch (const OsError& failure) {
        status_.set(QString::fromStdString(failure.what()));
    } catch (const ValueError& failure) {
        status_.set(QString::fromStdString(failure.what()));
    }
}

void SyncControl::hold(bool held) {
    held_ = held;
    if (held) ended_while_held_ = false;
    // Let go after the worker ended under the hold (a staged update that could not be
    // started): the synchronisation shows as stopped, as after any other end. Without
    // a worker that ended, nothing was synchronising and the status line stays.
    if (!held && !worker_) {
        set_idle_controls();
        if (ended_while_held_) status_.set(QStringLiteral("Synchronisation suspendue."));
        ended_while_held_ = false;
        return;
    }
    enable_buttons();
}

void SyncControl::enable_buttons() {
    window_.connect->setEnabled(!held_);
    window_.folder->setEnabled(!held_ && !worker_);
}

SyncState SyncControl::state() const {
    if (failing_) return SyncState::failing;
    return worker_ ? SyncState::syncing : SyncState::idle;
}

void SyncControl::start(bool pair) {
    stop_->clear();
    window_.connect->setText(QStringLiteral("Suspendre"));
    set_discord_mark(window_.connect, nullptr);
    window_.connect->set_button_style(ButtonStyle::Gold);
    status_.set(QStringLiteral("Connexion au serveur Korvalt…"));
    start_sync_worker(
        SyncJob{env_.server, env_.data_dir, wow_, *save_, pair, env_.open_browser, events_, stop_});
    changing([&] {
        worker_ = true;
        failing_ = false;
    });
    ended_on_failure_ = false;
    enable_buttons();
}

After SyncControl::worker_done() {
    // Asked to stop, it ended as asked, whatever its last cycle did.
    ended_on_failure_ = failing_ && !stop_->is_set();
    changing([&] {
        worker_ = false;
        failing_ = ended_on_failure_;
    });
    if (held_) ended_while_held_ = true;
    if (hooks_.worker_ending && hooks_.worker_ending() == After::end_pass) return After::end_pass;
    set_idle_controls();
    if (stop_->is_set()) status_.set(QStringLiteral("Synchronisation suspendue."));
    return hooks_.worker_ended ? hooks_.worker_ended() : After::next;
}

void SyncControl::set_idle_controls() {
    enable_buttons();
    window_.connect->setText(QStringLiteral("Connecter Discord"));
    set_discord_mark(window_.connect, find_image(images_, "discord-mark"));
    window_.connect->set_button_style(ButtonStyle::Discord);
}

}  // namespace korvalt::desktop
