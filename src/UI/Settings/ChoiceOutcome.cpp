#include "ChoiceOutcome.h"

#include "KOLUKit/AppModel.h"

namespace kolu {

QCoro::Task<QString> chooseAndExplain(QPointer<AppModel> model, ModelKind kind, QString packId)
{
    if (!model)
        co_return QString();
    co_await model->select(kind, packId);
    if (!model)
        co_return QString();
    if (model->selection()[kind] != packId) {
        // Put back: the model's notice of that moment says why.
        co_return model->noticeText();
    }
    // Taken, but with no engines running yet a Thinker that failed to start
    // stops everything; its sentence belongs where it was chosen, too.
    if (kind == ModelKind::Llm && model->phaseKind() == AppModel::PhaseKind::Failed)
        co_return model->phaseText();
    co_return QString();
}

} // namespace kolu
