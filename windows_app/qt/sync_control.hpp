// The sync control's place in the main window: the connect / suspend command (its
// button and its menu item), the folder button and the status line show the state of a
// SyncController
// (logic/sync_controller.hpp), which this view feeds with the sync worker's "status"
// and "done" messages. It also keeps the game folder and the save: it reads them from
// windows.json, asks for them with the folder choosers and stores them again; without
// a stored game folder it proposes the one a search on a worker finds.
#pragma once

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <memory>
#include <optional>

#include "windows_app/logic/sync_controller.hpp"
#include "windows_app/qt/commands.hpp"
#include "windows_app/qt/environment.hpp"
#include "windows_app/qt/event_pump.hpp"
#include "windows_app/qt/images.hpp"
#include "windows_app/qt/main_window.hpp"
#include "windows_app/qt/observable.hpp"

namespace korvalt::desktop {

class SyncControl : public QObject {
    Q_OBJECT
  public:
    // Takes the game folder and the save from windows.json and registers its handlers
    // on `pump`. `owner` owns the dialogs it opens.
    SyncControl(QWidget* owner, const MainWindow& window, const Commands& commands,
                const Images& images, const Environment& environment, ObservableText& status,
                ObservableText& location, std::shared_ptr<EventQueue> events,
                std::shared_ptr<StopSignal> stop, EventPump& pump);

    SyncController& controller() { return controller_; }
    const SyncController& controller() const { return controller_; }

    // The game folder: stored, chosen or found; empty until one is.
    const std::filesystem::path& wow() const { return wow_; }
    const std::optional<std::filesystem::path>& save() const { return save_; }
    bool syncing() const { return controller_.syncing(); }
    bool busy() const { return controller_.busy(); }
    SyncState state() const { return controller_.state(); }
    bool ended_on_failure() const { return controller_.ended_on_failure(); }
    void hold(bool held) { controller_.hold(held); }
    void connect_or_stop() { controller_.connect_or_stop(); }
    void start(bool pair) { controller_.start(pair); }

    // The game folder line, from whether the game folder exists now.
    void refresh_location();
    // Asks for the game folder; true when one with the addon was chosen.
    bool choose_wow();
    // Settles the game folder and the save and stores them; false when the user gave
    // up on the way. Throws OsError or ValueError.
    bool resolve_save();

  signals:
    // The icon's state (state()) differs from what it was.
    void state_changed();

  private:
    // Shows the controller's controls on the buttons.
    void show_controls();
    // The search's answer, unless the player has chosen a folder meanwhile.
    void game_found(const std::filesystem::path& found);

    QPointer<QWidget> owner_;
    const MainWindow& window_;
    const Commands& commands_;
    const Images& images_;
    const Environment& env_;
    ObservableText& status_;
    ObservableText& location_;
    std::filesystem::path wow_;
    std::optional<std::filesystem::path> save_;
    SyncController controller_;
    // What the buttons show now: the main window is built with the idle controls.
    SyncControls shown_controls_;
    SyncState shown_state_ = SyncState::idle;
};

}  // namespace korvalt::desktop
