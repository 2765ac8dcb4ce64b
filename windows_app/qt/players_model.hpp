// The model of the ranked lobby's players table.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <string>
#include <vector>

#include "sync/json.hpp"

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

}  // namespace korvalt::desktop
