/*
 * Turns drawing jobs into timed pieces for up to eight pens. plan() finds each job's window,
 * gathers jobs with the same release and group into batches and feeds these to State::place() in
 * order of release. place() takes back the group's work that has not started, tries to fit
 * everything on one pen, then brings in more pens, and speeds the drawing up when even eight lack
 * the room. State carries the pieces, the pens' free times and the groups' pen counts from batch
 * to batch, so the order of batches matters. progress() and beatsOverBudget() read the finished
 * pieces.
 */
#include "Sketch/PenScheduler.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace kolu::PenScheduler {

namespace {

// Amounts at or below this count as nothing when work is cut into pieces, so rounding leaves no
// slivers.
constexpr double tiny = 1e-12;
// Rounding allowance in seconds for comparing times and sums of times.
constexpr double fitSlack = 1e-9;
// Longest pen length counted. Keeps the sum of a batch's drawing times
// finite, so the speed-up factor never becomes inf / inf.
constexpr double longestLength = 1e12;
// The free time of a pen that has not drawn yet: the later of this and a release is the release
// itself.
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

// Caller-supplied numbers are made finite before any arithmetic or sorting:
// a NaN would break the orderings the plan is sorted by.
double penLength(double length)
{
    // The negated test also catches NaN, which a plain length <= 0 would let through.
    if (!(length > 0))
        return 0;
    return std::min(length, longestLength);
}

double knownTime(double time)
{
    // An infinite or NaN time counts as 0, the start of the time line, so it can be compared and
    // used as a map key.
    return std::isfinite(time) ? time : 0;
}

// The drawing window of a beat: 0.25 s at least (a NaN duration too), 5 s at most.
double windowLength(double duration)
{
    // A duration of 3 s stays 3 s, 0.1 s becomes 0.25 s and 8 s becomes 5 s.
    if (!(duration > minimumStroke))
        return minimumStroke;
    return std::min(duration, beatBudget);
}

double drawingTime(double length)
{
    // 400 units take 400 / 160 = 2.5 s; 20 units would take 0.125 s and are raised to 0.25 s.
    return std::max(penLength(length) / baseSpeed, minimumStroke);
}

// Earliest arrival among the jobs without a beat.
std::optional<double> beatlessOrigin(const QList<PenJob> &jobs)
{
    // Stays empty when every job has a beat; windowOf() does not read it then.
    std::optional<double> origin;
    for (const PenJob &job : jobs) {
        if (!job.beat && (!origin || knownTime(job.arrival) < *origin))
            origin = knownTime(job.arrival);
    }
    return origin;
}

struct Window {
    int group = -1;
    double start = 0;
    double deadline = 0;
};

// Where a job's drawing must happen; none when its beat has no usable start yet.
std::optional<Window> windowOf(const PenJob &job, const BeatWindows &beats, const std::optional<double> &origin)
{
    // The origin is read without a check, so it must come from beatlessOrigin() over a list that
    // holds this job. Beatless jobs thus share one window, counted from the earliest arrival among
    // them.
    if (!job.beat)
        return Window{-1, *origin, *origin + beatBudget};
    const auto found = beats.constFind(*job.beat);
    if (found == beats.cend() || !found->start || !std::isfinite(*found->start))
        return std::nullopt;
    const double start = *found->start;
    return Window{*job.beat, start, start + windowLength(found->duration)};
}

// A stretch of one element still to be placed. The ends are fractions of the element, and the
// duration is in seconds at base speed, before any speed-up.
struct Segment {
    int element = 0;
    double from = 0;
    double to = 1;
    bool closed = false;
    double duration = 0;
};

// Work that place() plans in one go. The jobs share a beat, hence a window, so one deadline serves
// them all.
struct Batch {
    double release = 0;
    int group = -1;
    double deadline = 0;
    QList<PenJob> jobs;

    [[nodiscard]] int firstElement() const
    {
        if (jobs.isEmpty())
            return 0;
        // The lowest element number decides between batches released at the same instant.
        int first = jobs.first().element;
        for (const PenJob &job : jobs)
            first = std::min(first, job.element);
        return first;
    }
};

// A placed piece with the slot of its element's job, so a pull-back can ask
// for the job's group without a table look-up per piece.
struct Placed {
    PenPiece piece;
    qsizetype slot = 0;
};

// A pen that can still help before the deadline: when it can begin and how many seconds it then
// has.
struct Usable {
    int pen = 0;
    double from = 0;
    double room = 0;
};

// Group -1 collects the jobs without a beat, matching the group windowOf() gives them.
bool inGroup(const PenJob &job, int group)
{
    return job.beat ? *job.beat == group : group == -1;
}

// Merges neighbouring stretches of an element, so work cut up by an earlier plan can be divided
// afresh. Pieces 0 to 0.4 of 1 s and 0.4 to 1 of 1.5 s become one stretch 0 to 1 of 2.5 s.
QList<Segment> joined(QList<Segment> segments)
{
    std::stable_sort(segments.begin(), segments.end(), [](const Segment &a, const Segment &b) {
        if (a.element != b.element)
            return a.element < b.element;
        return a.from < b.from;
    });
    QList<Segment> result;
    for (const Segment &segment : std::as_const(segments)) {
        // Only an exact match joins; ends that differ by a single rounding step stay two segments.
        // The sort above has to come first, since just the last result is looked at.
        if (!result.isEmpty() && result.last().element == segment.element && result.last().to == segment.from) {
            result.last().to = segment.to;
            result.last().duration += segment.duration;
        } else {
            result.append(segment);
        }
    }
    return result;
}

// SplitMix64's mixing of the seed and the element: where a split closed
// shape starts, as a fraction from 0 up to 1.
double seamOffset(quint64 seed, int element)
{
    // Adding 1 keeps element 0 from multiplying to zero, which would leave the bare seed.
    quint64 z = seed ^ ((quint64(qint64(element)) + 1) * 0x9E3779B97F4A7C15ULL);
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ULL;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The shift leaves 53 bits, which a double holds exactly, so the result stays below 1.
    return double(z >> 11) / 9007199254740992.0; // 2^53
}

// The plan as it grows, batch by batch. freeAt has to agree with the pieces, so whoever removes
// pieces must rebuild it.
struct State {
    quint64 seed = 0;
    std::vector<Placed> pieces;
    std::array<double, maxPens> freeAt;
    // Pens a group needed when its work was last split. Later batches of the group start from that
    // count, so it never shrinks within a plan.
    QHash<int, int> pensForGroup;
    // The job of every element placed so far; a later job for the same
    // element replaces the earlier one in its slot.
    QHash<int, qsizetype> slotByElement;
    std::vector<PenJob> jobBySlot;

    explicit State(quint64 seed_) : seed(seed_) { freeAt.fill(minusInfinity); }

    // Must run before add() for the same element, because slotOf() answers 0 for an unknown
    // element and the piece would be tied to the wrong job.
    qsizetype record(const PenJob &job)
    {
        const auto found = slotByElement.constFind(job.element);
        if (found != slotByElement.cend()) {
            // Overwriting in place keeps the slot numbers held by placed pieces valid.
            jobBySlot[size_t(*found)] = job;
            return *found;
        }
        const qsizetype slot = qsizetype(jobBySlot.size());
        jobBySlot.push_back(job);
        slotByElement.insert(job.element, slot);
        return slot;
    }

    qsizetype slotOf(int element) const { return slotByElement.value(element); }

    void add(const PenPiece &piece)
    {
        pieces.push_back({piece, slotOf(piece.element)});
        // The maximum keeps a pen's free time from moving backwards, whatever the order in which
        // pieces are added.
        freeAt[size_t(piece.pen)] = std::max(freeAt[size_t(piece.pen)], piece.end);
    }

    // First-free pen of 0…count-1 from `release`, lowest on ties.
    std::pair<int, double> earliest(int count, double release) const
    {
        int best = 0;
        double when = std::max(freeAt[0], release);
        for (int pen = 1; pen < count; ++pen) {
            const double at = std::max(freeAt[size_t(pen)], release);
            if (at < when) {
                best = pen;
                when = at;
            }
        }
        return {best, when};
    }

    // Late work is dashed in, a quarter of a second per segment, as soon as any pen is free.
    void late(const QList<Segment> &segments, double release)
    {
        // Ten late segments released at 6 s with all pens idle: eight run from 6 to 6.25 s and the
        // other two from 6.25 to 6.5 s. The deadline is not consulted.
        for (const Segment &segment : segments) {
            const auto [pen, start] = earliest(maxPens, release);
            add({segment.element, segment.from, segment.to, pen, start, start + minimumStroke, false});
            freeAt[size_t(pen)] = start + minimumStroke;
        }
    }

    // Settles where and in which direction the pieces of one segment are drawn, without changing
    // pens or the time each pen spends. A segment drawn by a single pen keeps its natural start
    // and direction.
    QList<PenPiece> shaped(const QList<PenPiece> &made, const Segment &segment) const
    {
        if (made.size() < 2)
            return made;
        QList<PenPiece> result;
        // Only a whole outline may be shifted: a shifted part would run over stretches that other
        // pieces already cover.
        if (segment.closed && segment.from == 0 && segment.to == 1) {
            // A closed outline split between pens starts at a seeded point,
            // so closed shapes do not all begin at their first vertex.
            const double f = seamOffset(seed, segment.element);
            for (const PenPiece &piece : made) {
                const double a = piece.from + f;
                const double b = piece.to + f;
                if (b <= 1) {
                    result.append({piece.element, a, b, piece.pen, piece.start, piece.end, false});
                } else if (a >= 1) {
                    result.append({piece.element, a - 1, b - 1, piece.pen, piece.start, piece.end, false});
                } else {
                    // A piece that crosses the first vertex is cut there, and its time is divided
                    // by length. With f = 0.7, piece 0 to 0.5 becomes 0.7 to 1.2; the part up to 1
                    // gets 0.3 / 0.5 = 60% of the time, and 0 to 0.2 gets the rest.
                    const double seam = piece.start + (piece.end - piece.start) * (1 - a) / (b - a);
                    if (1 - a > tiny)
                        result.append({piece.element, a, 1, piece.pen, piece.start, seam, false});
                    if (b - 1 > tiny)
                        result.append({piece.element, 0, b - 1, piece.pen, seam, piece.end, false});
                }
            }
            return result;
        }
        // Pens sharing an open stretch draw towards each other.
        result = made;
        // Only the flag changes. The ends stay in ascending order, which joined() and the span
        // arithmetic in place() rely on.
        for (qsizetype i = 1; i < result.size(); i += 2)
            result[i].reversed = true;
        return result;
    }

    QList<Usable> usablePens(int count, double release, double deadline) const
    {
        QList<Usable> usable;
        for (int pen = 0; pen < count; ++pen) {
            const double from = std::max(release, freeAt[size_t(pen)]);
            const double room = deadline - from;
            // With a deadline of 5 s, a pen free at 4.8 s has 0.2 s left, too little for the
            // shortest stroke, and is left out.
            if (room >= minimumStroke)
                usable.append({pen, from, room});
        }
        return usable;
    }

    // Adds one batch to the plan. Batches must come in order of release, because pieces that start
    // before this release are taken as already begun and are not moved.
    void place(const Batch &batch)
    {
        const double release = batch.release;
        const double deadline = batch.deadline;
        const int group = batch.group;

        // Recorded before anything is placed: both add() and the pull-back below look jobs up by
        // slot.
        for (const PenJob &job : batch.jobs)
            record(job);

        QList<PenJob> ordered = batch.jobs;
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const PenJob &a, const PenJob &b) { return a.element < b.element; });
        QList<Segment> fresh;
        fresh.reserve(ordered.size());
        for (const PenJob &job : std::as_const(ordered))
            fresh.append({job.element, 0, 1, job.closed, drawingTime(job.length)});

        // Less than 0.25 s remains before the deadline, so nothing is pulled back and only the new
        // work is dashed in.
        if (!(deadline - release >= minimumStroke)) {
            late(fresh, release);
            return;
        }

        // Pull-back: the group's pieces that have not started by the release
        // are planned again together with the new work.
        QList<Segment> segments;
        std::vector<Placed> kept;
        kept.reserve(pieces.size());
        for (const Placed &placed : pieces) {
            const PenJob &job = jobBySlot[size_t(placed.slot)];
            if (placed.piece.start >= release && inGroup(job, group)) {
                const double span = placed.piece.to - placed.piece.from;
                // The piece may have been sped up, so its time is worked out again from the
                // length. Half of a 320-unit job counts 0.5 * 2 = 1 s, and half of a 20-unit job
                // 0.5 * 0.25 = 0.125 s.
                const double seconds = penLength(job.length) / baseSpeed;
                segments.append({placed.piece.element, placed.piece.from, placed.piece.to, job.closed,
                                 seconds <= minimumStroke ? span * minimumStroke : span * seconds});
            } else {
                kept.push_back(placed);
            }
        }
        // Pens that lost pieces are free earlier again, so the free times are rebuilt from the
        // pieces that stay. If nothing was pulled back, the pieces and times stand as they are.
        if (!segments.isEmpty()) {
            pieces = std::move(kept);
            freeAt.fill(minusInfinity);
            for (const Placed &placed : pieces)
                freeAt[size_t(placed.piece.pen)] = std::max(freeAt[size_t(placed.piece.pen)], placed.piece.end);
        }
        segments = joined(segments + fresh);
        double total = 0;
        for (const Segment &segment : std::as_const(segments))
            total += segment.duration;

        int count = std::clamp(pensForGroup.value(group, 1), 1, maxPens);
        const auto [candidate, begin] = earliest(count, release);
        // One pen is enough when it finishes in time: 3 s of work begun at 1 s ends at 4 s, before
        // a deadline of 6 s. The segments then follow one another in element order.
        if (begin + total <= deadline + fitSlack) {
            double at = begin;
            for (const Segment &segment : std::as_const(segments)) {
                add({segment.element, segment.from, segment.to, candidate, at, at + segment.duration, false});
                at += segment.duration;
            }
            freeAt[size_t(candidate)] = at;
            return;
        }

        QList<Usable> usable;
        double room = 0;
        // Brings in one pen at a time until the room left before the deadline covers the work.
        // With eight pens the loop ends even if the room is short.
        for (;;) {
            usable = usablePens(count, release, deadline);
            if (usable.isEmpty()) {
                if (total - fitSlack > 0 && count < maxPens) {
                    ++count;
                    continue;
                }
                // No pen can fit a stroke before the deadline, so the pulled-back work is dashed
                // in together with the new.
                late(segments, release);
                return;
            }
            room = 0;
            for (const Usable &pen : std::as_const(usable))
                room += pen.room;
            if (count >= maxPens || room >= total - fitSlack)
                break;
            ++count;
        }
        pensForGroup.insert(group, count);

        // 12 s of work in 10 s of room gives 1.2, and all durations are divided by it. It is at
        // least 1, so work is never slowed to fill the room. The room is not zero, as each usable
        // pen brings at least 0.25 s.
        const double speedUp = std::max(total / room, 1.0);
        QList<double> shares;
        shares.reserve(usable.size());
        // Shares follow the room: 6 s of work on pens with 5 s and 3 s of room gives 3.75 s and
        // 2.25 s.
        for (const Usable &pen : std::as_const(usable))
            shares.append((total / speedUp) * pen.room / room);

        // The longest segments come first; element and start settle ties, so the plan is the same
        // on every run.
        std::stable_sort(segments.begin(), segments.end(), [](const Segment &a, const Segment &b) {
            if (a.duration != b.duration)
                return a.duration > b.duration;
            if (a.element != b.element)
                return a.element < b.element;
            return a.from < b.from;
        });

        // One cursor runs over the pens' shares for all segments; a segment
        // that crosses the end of a share goes on on the next usable pen.
        const qsizetype last = usable.size() - 1;
        qsizetype slot = 0;
        double used = 0;
        // With shares of 3.75 s and 2.25 s, a 4 s segment is cut at 3.75 / 4 = 0.9375 and its last
        // 0.25 s goes to the second pen. A 2 s segment then starts there with 0.25 s already used.
        for (const Segment &segment : std::as_const(segments)) {
            const double scaled = segment.duration / speedUp;
            if (scaled <= tiny)
                continue;
            QList<PenPiece> made;
            double left = scaled;
            double x = segment.from;
            while (left > tiny) {
                double take = 0;
                if (slot == last) {
                    // The last pen takes whatever remains, so rounding in the shares cannot leave
                    // part of a segment undrawn.
                    take = left;
                } else if (shares[slot] - used > tiny) {
                    take = std::min(shares[slot] - used, left);
                } else {
                    qsizetype next = slot + 1;
                    while (next < last && !(shares[next] > tiny))
                        ++next;
                    slot = next;
                    used = 0;
                    take = slot == last ? left : std::min(shares[slot], left);
                }
                left -= take;
                // The final cut takes the segment's own end instead of a computed one, so no gap
                // opens there.
                const double y = left <= tiny ? segment.to : x + (segment.to - segment.from) * take / scaled;
                const double start = usable[slot].from + used;
                made.append({segment.element, x, y, usable[slot].pen, start, start + take, false});
                used += take;
                x = y;
            }
            for (const PenPiece &piece : shaped(made, segment))
                add(piece);
        }
    }
};

// Peak number of pens busy at one instant; a pen's touching pieces are one busy span.
int concurrency(const QList<PenPiece> &pieces)
{
    // Spans are merged per pen first; otherwise a pen's own back-to-back pieces could count as two
    // pens.
    std::map<int, std::vector<std::pair<double, double>>> byPen;
    for (const PenPiece &piece : pieces) {
        if (piece.start < piece.end)
            byPen[piece.pen].emplace_back(piece.start, piece.end);
    }
    std::vector<std::pair<double, int>> events;
    for (auto &[pen, spans] : byPen) {
        std::stable_sort(spans.begin(), spans.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        double spanStart = spans.front().first;
        double spanEnd = spans.front().second;
        for (size_t i = 1; i < spans.size(); ++i) {
            if (spans[i].first <= spanEnd + fitSlack) {
                spanEnd = std::max(spanEnd, spans[i].second);
            } else {
                events.emplace_back(spanStart, +1);
                // Ending a span slightly early keeps a handover from counting twice: one pen busy
                // from 0 to 2 s and another from 2 to 4 s give a peak of 1.
                events.emplace_back(spanEnd - fitSlack, -1);
                spanStart = spans[i].first;
                spanEnd = spans[i].second;
            }
        }
        events.emplace_back(spanStart, +1);
        events.emplace_back(spanEnd - fitSlack, -1);
    }
    std::sort(events.begin(), events.end()); // by time, -1 before +1
    int running = 0;
    int peak = 0;
    for (const auto &event : events) {
        running += event.second;
        peak = std::max(peak, running);
    }
    return peak;
}

} // namespace

// The element's index in the script is its number throughout the plan. An element that is neither
// stroke nor label still gets a job, so numbers and positions agree.
QList<PenJob> jobs(const StrokeScript &script, const QList<double> &arrivals)
{
    QList<PenJob> result;
    result.reserve(script.elements.size());
    for (qsizetype i = 0; i < script.elements.size(); ++i) {
        const SketchElement &element = script.elements[i];
        PenJob job;
        job.element = int(i);
        job.beat = element.beat;
        job.arrival = i < arrivals.size() ? arrivals[i] : 0;
        if (const Stroke *stroke = element.stroke()) {
            job.length = stroke->length();
            // all_of is true for an empty list, so a stroke without paths has to be excluded
            // separately.
            job.closed = !stroke->paths.isEmpty()
                && std::all_of(stroke->paths.cbegin(), stroke->paths.cend(),
                               [](const StrokePath &path) { return path.closed; });
        } else if (const StrokeLabel *label = element.label()) {
            job.length = label->penLength();
        }
        result.append(job);
    }
    return result;
}

quint64 seed(const QString &text)
{
    quint64 h = 0xCBF29CE484222325ULL;
    const QByteArray bytes = text.toUtf8();
    for (const char byte : bytes) {
        // The cast to quint8 matters where char is signed: a byte above 127 would otherwise set
        // all the high bits.
        h ^= quint64(quint8(byte));
        h *= 0x100000001B3ULL;
    }
    return h;
}

PenPlan plan(const QList<PenJob> &jobs, const BeatWindows &beats, quint64 seed)
{
    const std::optional<double> origin = beatlessOrigin(jobs);

    // Jobs released at the same instant for the same beat are planned together.
    QList<Batch> batches;
    std::map<std::pair<double, int>, qsizetype> batchIndex;
    for (const PenJob &job : jobs) {
        const std::optional<Window> window = windowOf(job, beats, origin);
        if (!window)
            continue;
        // A job that arrives early waits for its beat; one that arrives late has less time. For a
        // beat from 10 s to 14 s, an arrival at 12 s leaves 2 s.
        const double release = std::max(knownTime(job.arrival), window->start);
        const auto key = std::make_pair(release, window->group);
        const auto found = batchIndex.find(key);
        if (found == batchIndex.end()) {
            batchIndex.emplace(key, batches.size());
            batches.append({release, window->group, window->deadline, {job}});
        } else {
            batches[found->second].jobs.append(job);
        }
    }
    QList<int> firstElements;
    std::vector<qsizetype> order(size_t(batches.size()));
    for (qsizetype i = 0; i < batches.size(); ++i) {
        order[size_t(i)] = i;
        firstElements.append(batches[i].firstElement());
    }
    // Sorts indices, so the batches themselves are not moved and firstElements keeps matching
    // them.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (batches[a].release != batches[b].release)
            return batches[a].release < batches[b].release;
        return firstElements[a] < firstElements[b];
    });

    State state(seed);
    for (const qsizetype index : order)
        state.place(batches[index]);

    PenPlan result;
    result.pieces.reserve(qsizetype(state.pieces.size()));
    for (const Placed &placed : state.pieces)
        result.pieces.append(placed.piece);
    // Pieces come out in order of time, not in the order in which the batches placed them.
    std::stable_sort(result.pieces.begin(), result.pieces.end(), [](const PenPiece &a, const PenPiece &b) {
        if (a.start != b.start)
            return a.start < b.start;
        if (a.pen != b.pen)
            return a.pen < b.pen;
        return a.from < b.from;
    });
    result.pens = concurrency(result.pieces);
    return result;
}

double progress(const PenPiece &piece, double time)
{
    // Negated so that a NaN time counts as not begun.
    if (!(time > piece.start))
        return 0;
    if (time >= piece.end || !(piece.end > piece.start))
        return 1;
    // A quarter of the way through the time, the share drawn is 0.125 + 0.078 = 0.203, a little
    // behind linear; at the half it is exactly 0.5.
    const double u = (time - piece.start) / (piece.end - piece.start);
    // Mean of linear progress and smoothstep: the pen eases in and out.
    return 0.5 * u + 0.5 * u * u * (3 - 2 * u);
}

// Judges a finished plan against the windows. It needs the job list the plan was made from,
// because the beatless window starts at the earliest arrival in that list.
QList<int> beatsOverBudget(const PenPlan &plan, const QList<PenJob> &jobs, const BeatWindows &beats)
{
    const std::optional<double> origin = beatlessOrigin(jobs);
    QHash<int, PenJob> jobByElement;
    for (const PenJob &job : jobs)
        jobByElement.insert(job.element, job);

    std::vector<int> over;
    for (const PenPiece &piece : plan.pieces) {
        const auto found = jobByElement.constFind(piece.element);
        if (found == jobByElement.cend())
            continue;
        const std::optional<Window> window = windowOf(*found, beats, origin);
        // The allowance is wider than fitSlack, so a piece that place() accepted as fitting is not
        // reported.
        if (window && piece.end > window->deadline + 1e-6)
            over.push_back(window->group);
    }
    std::sort(over.begin(), over.end());
    // unique() drops only neighbouring repeats, so it depends on the sort before it.
    over.erase(std::unique(over.begin(), over.end()), over.end());
    return QList<int>(over.begin(), over.end());
}

} // namespace kolu::PenScheduler
