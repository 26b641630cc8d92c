/*
 * Checks what makes two Turn values equal: the id each one is given when constructed, together
 * with its texts, status, visual script and failure. A copy keeps the id, so it equals its source
 * until a field is changed.
 */
#include "Pipeline/Turn.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kolu;
using namespace Qt::StringLiterals;

TEST(Turn, EqualTurnsShareTheIdAndEveryField)
{
    const Turn a(u"What is a quark?"_s, QString(), Turn::Streaming{}, std::nullopt);
    const Turn twin(u"What is a quark?"_s, QString(), Turn::Streaming{}, std::nullopt);
    EXPECT_NE(a, twin) << "each turn gets its own id";
    EXPECT_NE(a.id(), twin.id());
    EXPECT_FALSE(a.id().isNull());
    EXPECT_FALSE(a.failure.has_value());
    EXPECT_TRUE(a.isStreaming());

    // Each function changes a single field, so a field left out of the comparison fails under its
    // own index.
    const QList<std::function<void(Turn &)>> changes = {
        [](Turn &t) { t.user = u"other"_s; },
        [](Turn &t) { t.assistant = u"A particle."_s; },
        [](Turn &t) { t.status = Turn::Done{}; },
        [](Turn &t) { t.visualScript = QString(); }, // present but empty differs from absent
        [](Turn &t) { t.failure = u"boom"_s; },
    };
    for (qsizetype i = 0; i < changes.size(); ++i) {
        // A fresh copy each round keeps earlier changes from hiding a field that is not compared.
        Turn copy = a;
        EXPECT_EQ(copy, a);
        changes[i](copy);
        EXPECT_NE(copy, a) << "change " << i;
        EXPECT_EQ(copy.id(), a.id());
    }
}

TEST(Turn, StatusEqualityComparesTheCaseAndTheFailureText)
{
    const QList<Turn::Status> statuses = {
        Turn::Streaming{}, Turn::Done{}, Turn::Interrupted{}, Turn::Failed{u"x"_s}, Turn::Failed{u"y"_s},
    };
    // Compares every ordered pair, so equality is checked in both directions and the two failures
    // with different texts must differ.
    for (qsizetype i = 0; i < statuses.size(); ++i) {
        for (qsizetype j = 0; j < statuses.size(); ++j)
            EXPECT_EQ(statuses[i] == statuses[j], i == j) << i << " vs " << j;
    }
    // The loop compares an equal pair only as one object with itself; this uses two built
    // separately.
    EXPECT_EQ(Turn::Status(Turn::Failed{u"x"_s}), Turn::Status(Turn::Failed{u"x"_s}));
}
