#pragma once

#include "Engines/ModelManifest.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

namespace kolu {

class AppModel;

// Asks the model to switch `kind` to `packId` and gives, once the switch has
// ended, why the choice was not taken: the sentence of a refused switch, or
// that of a Thinker that did not start; empty when the pack is in use.
QCoro::Task<QString> chooseAndExplain(QPointer<AppModel> model, ModelKind kind, QString packId);

// The same, handing the outcome to the row that made the choice, if it is
// still there; the row keeps it until its next choice.
template <typename Row>
QCoro::Task<> chooseForRow(QPointer<Row> row, QPointer<AppModel> model, ModelKind kind, QString packId)
{
    const QString problem = co_await chooseAndExplain(std::move(model), kind, std::move(packId));
    if (row)
        row->setProblem(problem);
}

} // namespace kolu
