#pragma once

#include <QByteArrayView>
#include <QString>

namespace kolu {

// Decodes UTF-8, replacing each maximal ill-formed subsequence with one U+FFFD
// (the Unicode/WHATWG practice, which QString::fromUtf8 does not follow for
// truncated sequences). Never fails.
[[nodiscard]] QString decodeUtf8Lossy(QByteArrayView bytes);

} // namespace kolu
