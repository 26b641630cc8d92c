#pragma once

#include <QString>
#include <QStringView>

namespace kolu {

// The text without spaces and tabs at either end. Line breaks and every other
// blank stay: the rules that trim with this treat them as content.
[[nodiscard]] QString trimmedOfSpacesAndTabs(QStringView text);

} // namespace kolu
