/*
 * Serves the warm-up steps as rows and picks the smallest notice for each new list: a full reset
 * when the kinds or their order differ, otherwise dataChanged for just the rows that differ.
 */
#include "WarmStepListModel.h"

#include "KOLUKit/ModelSummary.h"

namespace kolu {

WarmStepListModel::WarmStepListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int WarmStepListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : int(m_steps.size());
}

QVariant WarmStepListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const AppModel::WarmStep &step = m_steps.at(index.row());
    switch (role) {
    case NameRole:
        return ModelSummary::role(step.kind);
    case StatusRole:
        return int(step.status);
    default:
        return {};
    }
}

QHash<int, QByteArray> WarmStepListModel::roleNames() const
{
    return {{NameRole, "name"}, {StatusRole, "status"}};
}

void WarmStepListModel::setSteps(const QList<AppModel::WarmStep> &steps)
{
    // The size test must come first, since std::equal reads as many entries from m_steps as steps
    // holds. Kinds are matched by position, so going from kinds A, B to B, A resets the rows,
    // while a new status for B alone touches only row 1.
    const bool sameRows = steps.size() == m_steps.size()
                          && std::equal(steps.cbegin(), steps.cend(), m_steps.cbegin(),
                                        [](const auto &a, const auto &b) { return a.kind == b.kind; });
    if (!sameRows) {
        beginResetModel();
        m_steps = steps;
        endResetModel();
        return;
    }
    for (qsizetype row = 0; row < steps.size(); ++row) {
        if (steps.at(row) == m_steps.at(row))
            continue;
        m_steps[row] = steps.at(row);
        const QModelIndex at = index(int(row));
        emit dataChanged(at, at, {NameRole, StatusRole});
    }
}

} // namespace kolu
