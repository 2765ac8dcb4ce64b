// The ranked window: its fixed frame (title, read-out button, content panel, status
// line), the views rebuilt in the content panel from the controller's state, the pump
// that hands it each reply as it arrives and the timer of its quiet refresh.
// Everything it shows and sends goes through ranked::RankedController.
#pragma once

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "windows_app/logic/ranked_controller.hpp"
#include "windows_app/qt/environment.hpp"
#include "windows_app/qt/event_pump.hpp"
#include "windows_app/qt/observable.hpp"
#include "windows_app/qt/players_table.hpp"
#include "windows_app/qt/themed_widgets.hpp"
#include "windows_app/qt/window_fit.hpp"

namespace korvalt::desktop {

class RankedWindow : public QWidget {
    Q_OBJECT
  public:
    // A window that talks to the service with the device token through worker threads,
    // and goes with `owner` (the main window). Not a child window of it: Windows gives
    // an owned window no taskbar button, and a challenge flashes the window's own,
    // also while the main window is hidden.
    RankedWindow(QWidget* owner, const std::string& token, const Environment& environment);
    // The same with another way of sending requests (tests: scripted or loopback).
    RankedWindow(QWidget* owner, ranked::Send send, const Environment& environment);

    ranked::RankedController& controller() { return *controller_; }

    // Rebuilds the content panel for the current state.
    void render();
    // The read-out of the duel's state, by the button and by F6.
    void read_status();

    ThemedButton* status_button() const { return status_button_; }
    QFrame* content() const { return content_; }
    QLabel* status_line() const { return status_line_; }
    // The widgets of the view shown now (the previous one is going away).
    QWidget* view() const { return view_; }
    // The players table of the lobby shown now, if any.
    PlayersTable* players_table() const { return table_; }

    ObservableText name, opponent, code, status, heading;

  signals:
    // A challenge has arrived (the bell has rung): its session's code and the
    // challenger's name as the service gave it.
    void challenged(const QString& code, const QString& challenger);

  private:
    void build_frame();
    // What the view for the current state shows that only a new view can show: while
    // it stays the same, render() updates the view in place.
    std::string view_key() const;
    void build_lobby();
    void build_invitation_form();
    void build_session();
    void copy_code();
    // The player's own character's name, as the service last gave it ("" without one).
    std::string own_name() const;
    // A timer of the window that runs `handler` every `interval`, started now.
    QTimer* handler_timer(std::chrono::milliseconds interval, std::function<void()> handler);

    // Building blocks: each adds its widget at the bottom of the view.
    QLabel* add_label(const QString& text);
    QLabel* add_label(ObservableText& value);
    ThemedButton* add_button(const QString& caption, std::function<void()> command,
                             ButtonStyle style = ButtonStyle::Guild);
    void add_entry(const QString& caption, ObservableText& value);
    void add_region_list();

    Environment env_;
    std::shared_ptr<EventQueue> replies_ = std::make_shared<EventQueue>();
    std::unique_ptr<ranked::RankedController> controller_;
    ThemedButton* status_button_ = nullptr;
    QFrame* content_ = nullptr;
    QLabel* status_line_ = nullptr;
    QPointer<QWidget> view_;
    std::string view_key_;
    PlayersTable* table_ = nullptr;
    // The region list of the form shown now, if any: it shows the controller's region.
    QPointer<QComboBox> region_list_;
    EventPump* response_pump_ = nullptr;
    QTimer* poll_timer_ = nullptr;
    WindowFit* fit_ = nullptr;
    bool flashing_ = false;  // the taskbar button flashes for a challenge
};

}  // namespace korvalt::desktop
