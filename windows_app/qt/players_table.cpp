/*
 * Shows the players model in rows of one fixed height and turns a click or a key into one signal,
 * challenge, that carries the player's key. Players are remembered by key, not by row, so that
 * replacing the list can neither move the selection to someone else nor complete a click begun on
 * the old list. An empty key means no player throughout.
 */
#include "windows_app/qt/players_table.hpp"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

namespace korvalt::desktop {
namespace {

constexpr int NAME_COLUMN = 320;
constexpr int ACTION_COLUMN = 88;
constexpr int TABLE_ROWS = 5;

}  // namespace

PlayersTable::PlayersTable(const Json& players, const std::string& own, QWidget* parent)
    : QTableView(parent), model_(new PlayersModel(players, own, this)) {
    setObjectName("players");
    setModel(model_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab leaves the table as it leaves any list: the arrows move within it. Walking
    // its cells, Tab would never reach the buttons after it, and Tab, Tab, Return would
    // challenge whichever row it stopped on.
    setTabKeyNavigation(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    // Shown even for a short list, so that its width can be counted in the minimum below and the
    // name column does not narrow as the list grows.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalHeader()->hide();
    // Every row has the one height of the font: no row is measured, so ten thousand
    // players cost no more to show than five.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    auto* header = horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    header->resizeSection(1, ACTION_COLUMN);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    ensurePolished();
    const int frame = 2 * frameWidth();
    setMinimumWidth(NAME_COLUMN + ACTION_COLUMN + verticalScrollBar()->sizeHint().width() + frame);
    // With a font 16 pixels high a row is 24, so five take 120, plus the heading and both edges of
    // the frame.
    least_height_ =
        header->sizeHint().height() + TABLE_ROWS * verticalHeader()->defaultSectionSize() + frame;
    setMinimumHeight(least_height_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize PlayersTable::sizeHint() const {
    return {minimumWidth(), least_height_};
}

QSize PlayersTable::minimumSizeHint() const {
    return sizeHint();
}

void PlayersTable::set_players(const Json& players, const std::string& own) {
    const auto key_of = [this](const QModelIndex& index) {
        return index.isValid() ? model_->key(index.row()) : std::string();
    };
    // The model's reset clears both the selection and the current cell, so they are kept as keys:
    // a player selected in row 2 who comes back in row 0 is selected there.
    const auto selected = selectionModel()->selectedRows();
    const std::string was_selected = selected.isEmpty() ? std::string() : key_of(selected.first());
    const std::string was_current = key_of(currentIndex());
    const int scrolled = verticalScrollBar()->value();
    // A release that follows finds no matching press and challenges no one.
    pressed_.clear();

    model_->set_players(players, own);

    // NoUpdate moves the current cell without selecting it, for the two may be on different rows.
    // A player no longer listed gives -1 and is left out.
    if (const int row = model_->row_of(was_current); !was_current.empty() && row >= 0)
        selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::NoUpdate);
    if (const int row = model_->row_of(was_selected); !was_selected.empty() && row >= 0)
        selectionModel()->select(model_->index(row, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Put back last, because making a row current can scroll the view to it.
    verticalScrollBar()->setValue(scrolled);
}

void PlayersTable::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    if (model_->rowCount() == 0) return;
    QModelIndex current = currentIndex();
    // Without a current cell, the row at the top of the viewport comes before row 0, so that
    // entering a scrolled table does not jump away.
    if (!current.isValid()) current = indexAt(QPoint(0, 0));
    if (!current.isValid()) current = model_->index(0, 0);
    // A row to act on from the first key: Return, the arrows and Space all start here.
    if (!selectionModel()->isRowSelected(current.row(), {}))
        selectionModel()->setCurrentIndex(
            current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void PlayersTable::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const QModelIndex current = currentIndex();
        if (current.isValid() && selectionModel()->isRowSelected(current.row(), {}))
            emit challenge(model_->key(current.row()));
        // Accepted even when no row is selected, so that neither key goes on to the base view.
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

std::string PlayersTable::action_at(const QPoint& position) const {
    const QModelIndex index = indexAt(position);
    return index.isValid() && index.column() == 1 ? model_->key(index.row()) : std::string();
}

bool PlayersTable::viewportEvent(QEvent* event) {
    // Read before the view handles the event: a handler may replace the list.
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        // Another button clears the press. A double click's second press is a different event
        // type, and the first release has emptied pressed_, so a double click challenges once.
        pressed_ = press->button() == Qt::LeftButton ? action_at(press->position().toPoint())
                                                     : std::string();
    }
    std::string released;
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* release = static_cast<QMouseEvent*>(event);
        if (release->button() == Qt::LeftButton) {
            released = action_at(release->position().toPoint());
            if (released != pressed_) released.clear();
            pressed_.clear();
        }
    }
    const bool handled = QTableView::viewportEvent(event);
    // The key is a local copy and only `handled` is read afterwards, so a handler may replace the
    // list here.
    if (!released.empty()) emit challenge(released);
    return handled;
}

}  // namespace korvalt::desktop
