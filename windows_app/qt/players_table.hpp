// The ranked lobby's players table: a row a player, challenged from its "Action" cell.
#pragma once

#include <QSize>
#include <QTableView>
#include <string>

#include "sync/json.hpp"
#include "windows_app/qt/players_model.hpp"

namespace korvalt::desktop {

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

}  // namespace korvalt::desktop
