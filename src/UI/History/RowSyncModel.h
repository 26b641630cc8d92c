#pragma once

#include <QAbstractListModel>
#include <QList>

#include <algorithm>

namespace kolu {

// A list model that follows a list which changes at its end while it is
// shown (an answer streaming, a conversation growing): rows are updated in
// place, so the view keeps its items and its scroll position.
class RowSyncModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

protected:
    // Makes `rows` equal to `wanted`: changed rows report as changed, a
    // longer list inserts its tail and a shorter one removes it.
    template<typename T>
    void syncRows(QList<T> &rows, const QList<T> &wanted)
    {
        const qsizetype before = rows.size();
        const qsizetype kept = std::min(before, wanted.size());
        for (qsizetype row = 0; row < kept; ++row) {
            if (rows.at(row) == wanted.at(row))
                continue;
            rows[row] = wanted.at(row);
            emit dataChanged(index(int(row)), index(int(row)));
        }
        if (wanted.size() > before) {
            beginInsertRows({}, int(before), int(wanted.size() - 1));
            rows.append(wanted.mid(before));
            endInsertRows();
        } else if (wanted.size() < before) {
            beginRemoveRows({}, int(wanted.size()), int(before - 1));
            rows.resize(wanted.size());
            endRemoveRows();
        }
    }
};

} // namespace kolu
