/*
 * Loads the instruction text of the two answer formats from embedded resources. A failed load
 * gives empty instructions, which the static format then keeps until the process ends.
 */
#include "Engines/ResponseFormat.h"

#include <QFile>
#include <QStringDecoder>

namespace kolu {

QString ResponseFormat::loadTextFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Stateless makes a sequence cut off at the end count as an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens in this conversion to QString, so hasError() means something only after
    // it.
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return {};
    return text.trimmed();
}

QString ResponseFormat::loadResource(const QString &name)
{
    return loadTextFile(QStringLiteral(":/kolu/core/%1.md").arg(name));
}

const ResponseFormat &ResponseFormat::spoken()
{
    static const ResponseFormat format{QStringLiteral("spoken"), loadResource(QStringLiteral("spoken-mode"))};
    return format;
}

const ResponseFormat &ResponseFormat::sketch()
{
    static const ResponseFormat format{QStringLiteral("sketch"), loadResource(QStringLiteral("sketch-mode"))};
    return format;
}

} // namespace kolu
