#pragma once

#include <QHash>
#include <QString>

namespace kolu {

// The answer format a Thinker is asked for. Engines tell formats apart by id.
struct ResponseFormat {
    QString id;
    QString instructions; // appended to the system prompt; may be empty

    // "spoken" with spoken-mode.md, "sketch" with sketch-mode.md; each read once.
    [[nodiscard]] static const ResponseFormat &spoken();
    [[nodiscard]] static const ResponseFormat &sketch();

    // The text of the core library's resource `name`.md, trimmed; empty when
    // it is missing, unreadable or not valid UTF-8.
    [[nodiscard]] static QString loadResource(const QString &name);
    // The same rules for a file on disk.
    [[nodiscard]] static QString loadTextFile(const QString &path);

    bool operator==(const ResponseFormat &) const = default;
};

inline size_t qHash(const ResponseFormat &f, size_t seed = 0)
{
    return qHashMulti(seed, f.id, f.instructions);
}

} // namespace kolu
