#include "KOLUKit/AppModel.h"

#include "Engines/VoiceInput.h"
#include "Pipeline/ConversationPipeline.h"
#include "Visual/VisualExplainer.h"

namespace kolu {

void AppModel::route(const VoiceInputEvent &) {}

void AppModel::pushToTalk(bool) {}

void AppModel::cancelPushToTalk() {}

void AppModel::startLive() {}

void AppModel::stopLive() {}

void AppModel::refreshLive() {}

void AppModel::newConversation() {}

void AppModel::resume(const ResumePoint &) {}

void AppModel::ask(const QString &) {}

void AppModel::stopSpeaking() {}

std::shared_ptr<VisualExplanation> AppModel::shownVisual() const
{
    return {};
}

std::shared_ptr<VisualExplainer> AppModel::replayVisual(const QString &)
{
    return {};
}

void AppModel::closeReplay() {}

void AppModel::summon() {}

void AppModel::dismissPanel(bool) {}

bool AppModel::isRestingAfterAnswer() const
{
    return false;
}

} // namespace kolu
