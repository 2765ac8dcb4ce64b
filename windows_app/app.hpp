// The main window's controller: builds the window, owns its values, the game folder
// and save, the sync worker's queue and stop signal and the event pump; answers the
// keys and the show requests of later starts; closes, hides and quits.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/instance.hpp"
#include "windows_app/environment.hpp"
#include "windows_app/events.hpp"
#include "windows_app/images.hpp"
#include "windows_app/main_window.hpp"
#include "windows_app/observable.hpp"

class QTimer;

namespace korvalt::desktop {

// How often the event pump runs.
inline constexpr int PUMP_MS = 150;

class App : public QObject {
    Q_OBJECT
  public:
    // Lays out `root`, which the caller shows unless `background` (it stays hidden).
    // Starts synchronising when a save is known; in background mode without one, quits.
    App(QWidget* root, platform::Instance& instance, bool background, Environment environment);
    ~App() override;

    ObservableText status;
    ObservableText location;
    ObservableBool startup;
    ObservableText update_status;

    const MainWindow& window() const { return window_; }
    const Images& images() const { return images_; }
    QWidget* root() const { return root_; }
    bool background() const { return background_; }
    // Whether quit() has run: the main window is gone or about to go.
    bool has_quit() const { return quit_; }
    const std::filesystem::path& wow() const { return wow_; }
    const std::optional<std::filesystem::path>& save() const { return save_; }
    // A sync worker runs (from start until its "done" has been handled).
    bool syncing() const { return worker_; }

    // The F6 read-out of the status line and the update status line.
    void read_status();
    // The game folder line, from whether the game folder exists now.
    void refresh_location();
    // Asks for the game folder; true when one with the addon was chosen.
    bool choose_wow();
    // Settles the game folder and the save and stores them; false when the user gave
    // up on the way. Throws OsError or ValueError.
    bool resolve_save();
    // The connect / suspend button.
    void connect_or_stop();
    // Starts a sync worker; `pair` allows pairing through the browser.
    void start(bool pair);
    // One pass of the event pump.
    void refresh();
    // The window frame's close button.
    void close_window();
    // Sets the stop signal and destroys the main window, which ends the event loop.
    void quit();
    // The logon check box's action, after the box has changed its value.
    void change_startup();
    // Whether the logon option's change is still being written.
    bool changing_startup() const { return startup_writing_.has_value(); }

  private:
    // Actions of the controls whose behaviour comes with the ranked window and the
    // update flow.
    void open_ranked() {}
    void update_action() {}

    // Handles one queued message; false when the pass must stop taking messages.
    bool handle(const Event& event);
    void worker_done();
    void startup_changed(const std::optional<std::string>& failure);
    void set_idle_controls();
    void open_guide();
    void show_window();
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Controller state, in the order the constructor sets it.
    QPointer<QWidget> root_;
    platform::Instance& instance_;
    bool background_;
    std::shared_ptr<EventQueue> events_ = std::make_shared<EventQueue>();
    std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
    bool worker_ = false;
    // Set by the update flow while an update is downloaded or installed: closing
    // the window then only hides it.
    bool update_busy_ = false;
    std::filesystem::path wow_;
    std::optional<std::filesystem::path> save_;
    // The logon option's value being written, while the write runs.
    std::optional<bool> startup_writing_;

    Environment env_;
    Images images_;
    MainWindow window_;
    QTimer* pump_ = nullptr;
    bool quit_ = false;
};

}  // namespace korvalt::desktop
