/*
 * Turns the JSON list of players into ready-made strings held in four parallel vectors, where one
 * index is one row, in the list's own order. The constructor and set_players both go through fill;
 * the view then reads names and tooltips through data, while the keys lead from a row to its
 * player and back.
 */
#include "windows_app/qt/players_model.hpp"

#include <QStringList>
#include <algorithm>

#include "windows_app/logic/display_text.hpp"
#include "windows_app/logic/ranked_protocol.hpp"
#include "windows_app/qt/themed_widgets.hpp"

namespace korvalt::desktop {
namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

PlayersModel::PlayersModel(const Json& players, const std::string& own, QObject* parent)
    : QAbstractTableModel(parent) {
    fill(players, own);
}

void PlayersModel::fill(const Json& players, const std::string& own) {
    keys_.clear();
    names_.clear();
    tooltips_.clear();
    std::vector<std::string> names;
    keys_.reserve(players.size());
    names.reserve(players.size());
    for (const Json& player : players) {
        keys_.push_back(ranked::id_text(player.at("id")));
        names.push_back(player.at("name").get<std::string>());
    }
    // The marks need the whole list, since a name looks alike only beside the others or `own`:
    // hence one loop to gather the names and a second to build the texts.
    marks_ = look_alike_marks(names, keys_, own);
    names_.reserve(players.size());
    tooltips_.reserve(players.size());
    for (std::size_t row = 0; row < names.size(); ++row) {
        const std::string& name = names[row];
        const std::string& mark = marks_[row];
        std::string shown = display_name(name);
        // The isolates U+2068 and U+2069 keep the mark's characters from reordering the text
        // around them.
        if (!mark.empty()) shown += " · n° \u2068" + mark + "\u2069";
        names_.push_back(qt(shown));
        const std::string whole = display_text(name, TOOLTIP_NAME_LIMIT);
        QStringList tooltip;
        // The name is taken at both limits and compared: equal results mean that the cell already
        // says all the tooltip could, so the line is left out.
        if (whole != display_text(name, NAME_LIMIT)) tooltip << qt(whole);
        if (!mark.empty()) {
            tooltip << qt(
                "Un autre joueur a un nom qui ressemble à celui-ci : ce joueur-ci est "
                "le n° \u2068" +
                mark + "\u2069.");
        }
        tooltips_.push_back(tooltip.isEmpty() ? QString() : plain_tooltip(tooltip));
    }
}

// The reset pair makes attached views drop their selection and current cell, which is why
// PlayersTable saves both by key beforehand.
void PlayersModel::set_players(const Json& players, const std::string& own) {
    beginResetModel();
    fill(players, own);
    endResetModel();
}

int PlayersModel::row_of(const std::string& key) const {
    const auto found = std::find(keys_.begin(), keys_.end(), key);
    return found == keys_.end() ? -1 : static_cast<int>(found - keys_.begin());
}

int PlayersModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(names_.size());
}

int PlayersModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant PlayersModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (role == Qt::DisplayRole) {
        return index.column() == 0 ? QVariant(names_[row]) : QVariant(QStringLiteral("Défier"));
    }
    if (role == Qt::ToolTipRole && index.column() == 0 && !tooltips_[row].isEmpty())
        return tooltips_[row];
    if (role == Qt::TextAlignmentRole && index.column() == 1) return int(Qt::AlignCenter);
    return {};
}

QVariant PlayersModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QStringLiteral("Joueurs disponibles") : QStringLiteral("Action");
}

}  // namespace korvalt::desktop
