/*
 * Formats a byte count using the default locale's conventions.
 */
#include "Text/FileSize.h"

#include <QLocale>

namespace kolu {

QString fileSizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace kolu
