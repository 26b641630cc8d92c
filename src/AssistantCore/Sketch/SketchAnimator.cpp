/*
 * Each frame is worked out from the script, the plan and the time alone. Pieces are first grouped
 * by element; every begun piece then yields an inked interval, and merge joins these into the
 * drawn stretches of a stroke or the written share of a label. A piece still running also gives a
 * pen tip at its moving end. Solid growth and label settling are counted from the latest piece
 * end, and only once all pieces of the element are over.
 */
#include "Sketch/SketchAnimator.h"

#include "Sketch/PenScheduler.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace kolu::SketchAnimator {

namespace {

constexpr double touching = 1e-9;

// NaN (a piece ending at infinity, seen at infinity) counts as not begun.
double clamp01(double value)
{
    if (!(value > 0))
        return 0;
    return std::min(value, 1.0);
}

struct Stint {
    ClosedRange inked;
    double point = 0; // the moving end, where the pen is
};

Stint stintAt(const PenPiece &piece, double time)
{
    const double share = PenScheduler::progress(piece, time);
    const double span = piece.to - piece.from;
    // A reversed piece is inked from its far end backwards. With from 0.2, to 0.6 and a share of
    // 0.25 the pen is at 0.5 and 0.5…0.6 is inked; forwards it would be at 0.3 with 0.2…0.3 inked.
    if (piece.reversed) {
        const double point = piece.to - span * share;
        return {{point, piece.to}, point};
    }
    const double point = piece.from + span * share;
    return {{piece.from, point}, point};
}

} // namespace

QList<ClosedRange> merge(const QList<ClosedRange> &ranges)
{
    // Dropping the empty ones first leaves a NaN out of the sort.
    QList<ClosedRange> sorted;
    sorted.reserve(ranges.size());
    for (const ClosedRange &range : ranges) {
        if (range.lower < range.upper)
            sorted.append(range);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ClosedRange &a, const ClosedRange &b) { return a.lower < b.lower; });
    QList<ClosedRange> result;
    for (const ClosedRange &range : std::as_const(sorted)) {
        const double lo = std::max(range.lower, 0.0);
        const double hi = std::min(range.upper, 1.0);
        if (!(lo < hi))
            continue; // wholly outside 0…1
        // Since lower bounds ascend, only the last interval can touch the new one. Taking the
        // larger upper end matters when the new one lies inside: 0.1…0.5 followed by 0.2…0.3 stays
        // 0.1…0.5.
        if (!result.isEmpty() && result.last().upper + touching >= lo)
            result.last().upper = std::max(result.last().upper, hi);
        else
            result.append({lo, hi});
    }
    if (result.size() == 1 && result.first().lower < touching && result.first().upper > 1 - touching)
        result.first() = {0, 1};
    return result;
}

SketchFrame frame(const StrokeScript &script, const PenPlan &plan, double time)
{
    SketchFrame result;
    if (std::isnan(time))
        return result;
    const qsizetype count = script.elements.size();
    std::vector<std::vector<qsizetype>> piecesOf(static_cast<size_t>(count));
    for (qsizetype i = 0; i < plan.pieces.size(); ++i) {
        const int element = plan.pieces[i].element;
        // Pieces naming an element outside the script are passed over, which keeps the index below
        // in range.
        if (element >= 0 && element < count)
            piecesOf[size_t(element)].push_back(i);
    }

    QList<ClosedRange> inked;
    for (qsizetype element = 0; element < count; ++element) {
        const std::vector<qsizetype> &indices = piecesOf[size_t(element)];
        // An element appears at the very instant its first piece starts, even with nothing inked
        // yet; one without pieces stays out of the frame.
        const bool begun = std::any_of(indices.cbegin(), indices.cend(),
                                       [&](qsizetype i) { return plan.pieces[i].start <= time; });
        if (!begun)
            continue;

        const SketchElement &item = script.elements[element];
        const Stroke *stroke = item.stroke();
        const StrokeLabel *label = item.label();
        inked.clear();
        std::optional<double> finish;
        bool finished = true;
        for (const qsizetype i : indices) {
            const PenPiece &piece = plan.pieces[i];
            // Negated so that a NaN end counts as unfinished. The latest end is collected by
            // comparison, so the order of pieces in the plan does not matter.
            if (!(piece.end <= time))
                finished = false;
            else if (!finish || piece.end > *finish)
                finish = piece.end;
            if (!(piece.start <= time))
                continue;
            const Stint stint = stintAt(piece, time);
            inked.append(stint.inked);
            // At the exact end of a piece its ink is complete and its pen tip is already gone.
            if (time < piece.end) {
                Vec3 position;
                if (stroke) {
                    position = stroke->point(stint.point);
                } else {
                    // An element that is not a stroke must hold a label, because the pointer is
                    // used without a check. The pen moves along x only.
                    position = label->position;
                    position.x += stint.point * label->width();
                }
                result.pens.append({piece.pen, position, stroke ? stroke->color : label->color});
            }
        }
        // With piece ends at 2 and 5 and a time of 3, the loop has found 2; it is cleared because
        // the element is not done.
        if (!finished)
            finish.reset();
        const QList<ClosedRange> drawn = merge(inked);

        if (label) {
            // A finished label counts as fully written whatever its pieces cover. Before that the
            // merged intervals are summed, so overlaps count once: 0…0.3 and 0.2…0.5 give 0.5.
            double written = 1;
            if (!finish) {
                written = 0;
                for (const ClosedRange &range : drawn)
                    written += range.upper - range.lower;
                written = std::min(written, 1.0);
            }
            const double settled = finish ? clamp01((time - *finish) / labelSettle) : 0;
            result.labels.append({int(element), *label, written, settled});
        } else {
            // A stroke finished at 4 has its solid half grown at 4.3, as 0.3 / 0.6 is 0.5.
            const bool grows = finish && stroke->solid.kind != StrokeSolid::Kind::None;
            const double solid = grows ? clamp01((time - *finish) / solidGrowth) : 0;
            result.strokes.append({int(element), *stroke, drawn, solid});
        }
    }
    // Tips with the same pen number keep the order of their elements.
    std::stable_sort(result.pens.begin(), result.pens.end(),
                     [](const PenTip &a, const PenTip &b) { return a.pen < b.pen; });
    return result;
}

} // namespace kolu::SketchAnimator
