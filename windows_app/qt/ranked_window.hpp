// The ranked window: its fixed frame (title, read-out button, content panel, status
// line), the views rebuilt in the content panel from the controller's state, and the
// two timers that feed the controller (one reply a tick, a quiet refresh every poll).
// Everything it shows and sends goes through ranked::RankedController.
#pragma once

#include <QAbstractTableModel>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "windows_app/logic/ranked_controller.hpp"
#include "windows_app/qt/environment.hpp"
#include "windows_app/qt/observable.hpp"
#include "windows_app/qt/themed_widgets.hpp"
#include "windows_app/qt/window_fit.hpp"

namespace korvalt::desktop {

// The players offered for a challenge: a name column and an "Action" column. Names
// are shown under the display rule for names; names that look alike (to one another,
// or to `own`, the player's own character) carry a short part of their player's id, so
// that the player sees they are different players. A name cut short or marked so
// says it whole in its tooltip, as plain text.
class PlayersModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    PlayersModel(const Json& players, const std::string& own, QObject* parent);
    // Takes another list: the views of the model are reset.
    void set_players(const Json& players, const std::string& own);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The row's key: its player's id in text form.
    const std::string& key(int row) const { return keys_[static_cast<std::size_t>(row)]; }
    // The row of the player with this key, or -1.
    int row_of(const std::string& key) const;

    // The look-alike mark of a row: a short part of its player's id, or "".
    const std::string& mark(int row) const { return marks_[static_cast<std::size_t>(row)]; }

  private:
    void fill(const Json& players, const std::string& own);

    std::vector<std::string> keys_;
    std::vector<std::string> marks_;
    std::vector<QString> names_;
    std::vector<QString> tooltips_;  // empty where the name is shown whole and unmarked
};

// Five rows high at least, and as high as its place in the window. A press and a
// release on the same row's "Action" cell, or Return and keypad Enter on the selected
// row, challenge that row's player. Entering the table by the keyboard makes a row
// current and selected; the arrow keys move within it, Tab and Shift+Tab leave it.
class PlayersTable : public QTableView {
    Q_OBJECT
  public:
    PlayersTable(const Json& players, const std::string& own, QWidget* parent);
    PlayersModel* players() const { return model_; }
    // Shows another list in place: the selected and current players and the scroll
    // position stay where they were, as far as those players are still listed.
    void set_players(const Json& players, const std::string& own);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    void challenge(const std::string& key);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;

  private:
    // The player of the "Action" cell at `position` of the viewport, or "".
    std::string action_at(const QPoint& position) const;

    PlayersModel* model_;
    int least_height_ = 0;  // the heading and five rows
    std::string pressed_;   // the player whose "Action" cell the left button went down on
};

class RankedWindow : public QWidget {
    Q_OBJECT
  public:
    // A window owned by `owner` (the main window) that talks to the service with the
    // device token through worker threads.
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
    QTimer* response_timer_ = nullptr;
    QTimer* poll_timer_ = nullptr;
    WindowFit* fit_ = nullptr;
    bool flashing_ = false;  // the taskbar button flashes for a challenge
};

}  // namespace korvalt::desktop
