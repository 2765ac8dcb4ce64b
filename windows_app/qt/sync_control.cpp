#include "windows_app/qt/sync_control.hpp"

#include <functional>
#include <system_error>

#include "sync/paths.hpp"
#include "sync/save_discovery.hpp"
#include "windows_app/core/game_folder.hpp"
#include "windows_app/core/settings.hpp"
#include "windows_app/core/sync_worker.hpp"

namespace korvalt::desktop {
namespace {

std::filesystem::path to_path(const QString& text) {
    return std::filesystem::path(text.toStdU16String());
}

QString to_text(const std::filesystem::path& path) {
    return QString::fromStdString(path_text(path));
}

}  // namespace

SyncControl::SyncControl(QWidget* owner, const MainWindow& window, const Commands& commands,
                         const Images& images, const Environment& environment,
                         ObservableText& status, ObservableText& location,
                         std::shared_ptr<EventQueue> events, std::shared_ptr<StopSignal> stop,
                         EventPump& pump)
    : owner_(owner),
      window_(window),
      commands_(commands),
      images_(images),
      env_(environment),
      status_(status),
      location_(location),
      controller_(
          {.settle = [this] { return resolve_save(); },
           .start_worker =
               [this, events, stop](bool pair) {
                   start_sync_worker(SyncJob{env_.server, env_.data_dir, wow_, *save_, pair,
                                             env_.open_browser, events, stop});
               },
           .show_status =
               [this](const std::string& text) { status_.set(QString::fromStdString(text)); }},
          stop) {
    Settings settings;
    read_settings(env_.data_dir / SETTINGS_NAME, settings);
    wow_ = settings.wow;
    save_ = settings.save;
    controller_.on_change([this] { show_controls(); });
    pump.on(STATUS, [this](const SyncStatus& status) { controller_.status(status); });
    pump.on(DONE, [this] { return controller_.done() ? After::end_pass : After::next; });
    pump.on(GAME_FOUND, [this](const std::filesystem::path& found) { game_found(found); });
    // Without a stored folder the default one is looked for, beside the window: the
    // search may wait on other disks and shares, and at each start with settings it
    // would only cost time.
    if (wow_.empty()) {
        std::function<std::filesystem::path()> search = env_.find_game;
        if (!search) search = [] { return compute_default_wow(); };
        start_game_search(std::move(search), events);
    }
    connect(commands_.connect, &QAction::triggered, this,
            [this] { controller_.connect_or_stop(); });
    connect(window_.folder, &QPushButton::clicked, this, [this] { choose_wow(); });
}

void SyncControl::show_controls() {
    const SyncControls controls = controller_.controls();
    if (controls != shown_controls_) {
        shown_controls_ = controls;
        const bool connect = controls.connect == ConnectLook::connect;
        // The text and the enabled state are the command's, for its menu item too; the
        // look is the button's own.
        commands_.connect->setText(QString::fromUtf8(connect_text(controls.connect)));
        commands_.connect->setEnabled(controls.connect_enabled);
        set_discord_mark(window_.connect, connect ? find_image(images_, "discord-mark") : nullptr);
        window_.connect->set_button_style(connect ? ButtonStyle::Discord : ButtonStyle::Gold);
        window_.folder->setEnabled(controls.folder_enabled);
    }
    if (const SyncState state = controller_.state(); state != shown_state_) {
        shown_state_ = state;
        emit state_changed();
    }
}

void SyncControl::game_found(const std::filesystem::path& found) {
    // A folder chosen while the search ran stays.
    if (!wow_.empty()) return;
    wow_ = found;
    refresh_location();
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
    // No folder yet (the search has not answered) is a folder to choose, not the
    // current folder.
    if ((wow_.empty() || !has_addon(wow_)) && !choose_wow()) return false;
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

}  // namespace korvalt::desktop
