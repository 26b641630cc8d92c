#pragma once

#include "Base/Error.h"

#include <QString>

namespace kolu {

// Why the persona text could not be read.
class PersonaError : public Error {
public:
    enum class Reason { NotFound, Unreadable };

    PersonaError(Reason reason, const QString &path);
    [[nodiscard]] Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

// Who the assistant is and how it talks; first in every system prompt.
struct Persona {
    QString name;
    QString systemPrompt; // trimmed at both ends

    Persona(QString name, QString systemPrompt)
        : name(std::move(name)), systemPrompt(std::move(systemPrompt)) {}

    // KOLU, from the core library's kolu-persona.md, read afresh on every call.
    // Throws PersonaError when the resource is missing or not UTF-8 text.
    [[nodiscard]] static Persona kolu();
    // The same for a persona file on disk.
    [[nodiscard]] static Persona read(const QString &name, const QString &path);

    // The persona text, followed after a blank line by the trimmed model
    // prompt when that is not empty.
    [[nodiscard]] QString instructions(const QString &addingModelPrompt) const;

    bool operator==(const Persona &) const = default;
};

} // namespace kolu
