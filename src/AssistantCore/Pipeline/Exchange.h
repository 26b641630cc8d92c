#pragma once

#include <QList>
#include <QString>

namespace kolu {

// One earlier question and what was answered to it, as the memory window and
// resume points carry it.
struct Exchange {
    QString user;
    QString assistant;

    bool operator==(const Exchange &) const = default;
};

using Exchanges = QList<Exchange>;

} // namespace kolu
