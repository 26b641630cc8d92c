/*
 * Joins the pack's prompt and the format's instructions, leaving out blank ones, and hands the
 * result to the persona, which puts its own text first.
 */
#include "Models/SystemPrompt.h"

#include <QStringList>

namespace kolu::SystemPrompt {

QString compose(const Persona &persona, const QString &packPrompt, const ResponseFormat &format)
{
    QStringList parts;
    for (const QString &part : {packPrompt.trimmed(), format.instructions.trimmed()}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    return persona.instructions(parts.join(QStringLiteral("\n\n")));
}

} // namespace kolu::SystemPrompt
