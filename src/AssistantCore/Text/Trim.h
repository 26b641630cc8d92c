#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

namespace kolu {

// The text without the characters `trim` holds for at either end.
[[nodiscard]] QString trimmedWhere(QStringView text, bool (*trim)(QChar));

// The text without spaces and tabs at either end. Line breaks and every other
// blank stay: the rules that trim with this treat them as content.
[[nodiscard]] QString trimmedOfSpacesAndTabs(QStringView text);

} // namespace kolu
