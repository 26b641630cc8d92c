#include "KOLUKit/AppModel.h"

#include "Engines/VoiceInput.h"
#include "Pipeline/ConversationPipeline.h"
#include "Visual/VisualExplainer.h"

namespace kolu {

QCoro::Task<> AppModel::start()
{
    co_return;
}

void AppModel::refreshCatalog() {}

QCoro::Task<> AppModel::select(ModelKind, QString)
{
    co_return;
}

QCoro::Task<> AppModel::prepareToQuit()
{
    co_return;
}

} // namespace kolu
