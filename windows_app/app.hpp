// The main window's controller: builds the window, owns its values, answers the keys
// and the show requests of later starts, and quits.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <filesystem>

#include "platform/instance.hpp"
#include "windows_app/environment.hpp"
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

    // The F6 read-out of the status line and the update status line.
    void read_status();
    // The game folder line, from whether the game folder exists now.
    void refresh_location();
    // One pass of the event pump.
    void refresh();
    // The window frame's close button.
    void close_window();
    // Destroys the main window, which ends the event loop.
    void quit();

  private:
    // Actions of the controls whose behaviour comes with the sync control, the logon
    // option, the ranked window and the update flow.
    void connect_or_stop() {}
    void choose_wow() {}
    void change_startup() {}
    void open_ranked() {}
    void update_action() {}

    void open_guide();
    void show_window();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QWidget> root_;
    platform::Instance& instance_;
    bool background_;
    Environment env_;
    std::filesystem::path wow_;
    Images images_;
    MainWindow window_;
    QTimer* pump_ = nullptr;
    bool quit_ = false;
};

}  // namespace korvalt::desktop
