#pragma once

#include "KOLUKit/AppModel.h"

#include <QAbstractListModel>
#include <QList>

namespace kolu {

// The warm-up progress rows: one per part, as the application model lists
// them. A change of status updates rows in place, so a row's spinner keeps
// turning while the others change.
class WarmStepListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { NameRole = Qt::UserRole + 1, StatusRole };

    explicit WarmStepListModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setSteps(const QList<AppModel::WarmStep> &steps);

private:
    QList<AppModel::WarmStep> m_steps;
};

} // namespace kolu
