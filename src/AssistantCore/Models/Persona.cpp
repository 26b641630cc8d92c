/*
 * Loads the text that opens a system prompt from a resource or a disk file and joins a model's own
 * prompt to it. Reading tells three cases apart: a missing path and bytes that do not decode both
 * throw, while a blank file gives an empty prompt.
 */
#include "Models/Persona.h"

#include "Engines/ResponseFormat.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace kolu {
namespace {

QString personaErrorText(PersonaError::Reason reason, const QString &path)
{
    const QString file = QFileInfo(path).fileName();
    switch (reason) {
    case PersonaError::Reason::NotFound:
        return QStringLiteral("The persona file %1 is missing.").arg(file);
    case PersonaError::Reason::Unreadable:
        break;
    }
    return QStringLiteral("The persona file %1 could not be read as UTF-8 text.").arg(file);
}

// The shared loader answers empty both for a blank file and for one it could
// not read; only the second is an error.
bool readsAsBlankText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Stateless makes a sequence cut off at the end of the file count as an error instead of being
    // held back for a next chunk.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(file.readAll());
    return !decoder.hasError() && text.trimmed().isEmpty();
}

} // namespace

PersonaError::PersonaError(Reason reason, const QString &path)
    : Error(personaErrorText(reason, path))
    , m_reason(reason)
{
}

Persona Persona::kolu()
{
    return read(QStringLiteral("KOLU"), QStringLiteral(":/kolu/core/kolu-persona.md"));
}

Persona Persona::read(const QString &name, const QString &path)
{
    if (!QFileInfo::exists(path))
        throw PersonaError(PersonaError::Reason::NotFound, path);
    QString text = ResponseFormat::loadTextFile(path);
    // Only an empty result is read a second time to learn its cause, so a file with text costs one
    // read.
    if (text.isEmpty() && !readsAsBlankText(path))
        throw PersonaError(PersonaError::Reason::Unreadable, path);
    return Persona(name, std::move(text));
}

QString Persona::instructions(const QString &addingModelPrompt) const
{
    const QString prompt = addingModelPrompt.trimmed();
    // A blank prompt adds no separator, so the result does not end in two newlines.
    if (prompt.isEmpty())
        return systemPrompt;
    return systemPrompt + QStringLiteral("\n\n") + prompt;
}

} // namespace kolu
