#pragma once

#include <QHash>
#include <QString>

namespace kolu {

// Reads unit symbols after numbers with the unit's name (5 kg, 9.8 m/s²,
// 20 m²), a unit per unit without a number (km/h), and says the singular
// after a lone number one.
namespace Units {

struct UnitName {
    QString singular;
    QString plural;
    bool operator==(const UnitName &) const = default;
};

// Prose in, prose out; pure and thread-safe. Purely textual: "5 kg" gives
// "5 kilograms", "5km" gives "5 kilometers", "60 km/h" gives "60 kilometers
// per hour", "1 m/s" gives "1 meter per second", "4K" gives "4 kelvin". At
// most one white-space character may stand between number and unit.
[[nodiscard]] QString speakUnits(const QString &text);

// The words for a unit symbol, an optional second symbol read with "per" and
// an optional power mark ("²" or "³"): plural first ("meters per second
// squared"). An unknown first symbol comes back unchanged.
[[nodiscard]] QString unitWords(const QString &symbol, const QString &perSymbol, const QString &power);

// The 38 unit symbols (case counts; both micro signs) with their names.
[[nodiscard]] const QHash<QString, UnitName> &units();

} // namespace Units
} // namespace kolu
