/*
 * Builds turns and separates the model's answer from a failure sentence said after it.
 */
#include "Pipeline/Turn.h"

namespace kolu {

Turn::Turn(QString user, QString assistant, Status status, std::optional<QString> visualScript)
    : m_id(QUuid::createUuid())
    , user(std::move(user))
    , assistant(std::move(assistant))
    , status(std::move(status))
    , visualScript(std::move(visualScript))
{
}

QString Turn::answered() const
{
    if (!failureSentence || failureSentence->isEmpty())
        return assistant;
    if (assistant == *failureSentence)
        return {};
    // With the sentence "Sorry.", "Tides rise.\n\nSorry." gives "Tides rise."; text without this
    // exact ending is returned whole.
    const QString joint = answerJoint() + *failureSentence;
    if (assistant.endsWith(joint))
        return assistant.chopped(joint.size());
    return assistant;
}

} // namespace kolu
