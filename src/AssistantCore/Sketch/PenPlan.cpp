/*
 * Scans all pieces for the latest end, since start order does not put it last.
 */
#include "Sketch/PenPlan.h"

#include <algorithm>

namespace kolu {

std::optional<double> PenPlan::finish() const
{
    std::optional<double> latest;
    for (const PenPiece &piece : pieces) {
        if (!latest || piece.end > *latest)
            latest = piece.end;
    }
    return latest;
}

} // namespace kolu
