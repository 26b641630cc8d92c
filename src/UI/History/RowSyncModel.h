#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <algorithm>
#include <type_traits>

namespace kolu {

// A list model that follows a list which changes while it is shown (an
// answer streaming, a conversation growing or losing a turn): rows are
// updated in place, so the view keeps its items and its scroll position.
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

    // Makes `rows` equal to `wanted` where rows are told apart by `key`:
    // rows whose key is gone are removed wherever they stand, new keys are
    // inserted where they belong and kept rows update in place. False (and
    // nothing changed) when the kept keys are in another order or a key
    // repeats, which only a reset can show.
    template<typename T, typename Key>
    bool syncRowsByKey(QList<T> &rows, const QList<T> &wanted, Key key)
    {
        using K = std::decay_t<decltype(key(rows.first()))>;
        QHash<K, qsizetype> wantedAt;
        for (qsizetype i = 0; i < wanted.size(); ++i) {
            if (wantedAt.contains(key(wanted.at(i))))
                return false;
            wantedAt.insert(key(wanted.at(i)), i);
        }
        QSet<K> seen;
        qsizetype lastKept = -1;
        for (const T &row : std::as_const(rows)) {
            const K k = key(row);
            if (seen.contains(k))
                return false;
            seen.insert(k);
            const auto found = wantedAt.constFind(k);
            if (found == wantedAt.cend())
                continue;
            if (*found < lastKept)
                return false;
            lastKept = *found;
        }

        // Gone rows, from the end, a run at a time.
        for (qsizetype end = rows.size(); end > 0;) {
            if (wantedAt.contains(key(rows.at(end - 1)))) {
                --end;
                continue;
            }
            qsizetype begin = end - 1;
            while (begin > 0 && !wantedAt.contains(key(rows.at(begin - 1))))
                --begin;
            beginRemoveRows({}, int(begin), int(end - 1));
            rows.remove(begin, end - begin);
            endRemoveRows();
            end = begin;
        }
        // The rows left are in wanted's order: fill the gaps, update the rest.
        for (qsizetype at = 0; at < wanted.size();) {
            if (at < rows.size() && key(rows.at(at)) == key(wanted.at(at))) {
                if (!(rows.at(at) == wanted.at(at))) {
                    rows[at] = wanted.at(at);
                    emit dataChanged(index(int(at)), index(int(at)));
                }
                ++at;
                continue;
            }
            // New keys up to where the next kept row belongs.
            const qsizetype end = at < rows.size() ? wantedAt.value(key(rows.at(at))) : wanted.size();
            beginInsertRows({}, int(at), int(end - 1));
            for (qsizetype i = at; i < end; ++i)
                rows.insert(i, wanted.at(i));
            endInsertRows();
            at = end;
        }
        return true;
    }
};

} // namespace kolu
