/*
 * Checks how AppUpdates mirrors an updater: it takes over the updater's values when constructed,
 * reads them again when the updater reports a change, and signals only values that differ.
 * FakeUpdater plays the other side: a test sets its fields, fires the callback with changed() and
 * then reads the writes and checks it recorded. The remaining tests cover the version text and the
 * wording for the last check, using a fixed time and a chosen default locale.
 */
#include "KOLUKit/AppUpdates.h"

#include "FakeUpdater.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <memory>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// Counts the emissions of one signal.
class SignalCount {
public:
    // Fits signals with or without arguments, since Qt lets a slot take fewer than the signal
    // sends.
    template<typename Signal>
    SignalCount(AppUpdates *sender, Signal signal)
    {
        // The lambda holds this, so a counter must stay at its address and be alive for each
        // emission; a copy would not count.
        QObject::connect(sender, signal, sender, [this] { ++m_count; });
    }
    [[nodiscard]] int count() const { return m_count; }

private:
    int m_count = 0;
};

const QVariantMap kInfo{{u"CFBundleShortVersionString"_s, u"1.4.2"_s}};
// A fixed instant passed in as the present, so the ages below do not depend on the clock.
const QDateTime kNow = QDateTime(QDate(2025, 3, 10), QTime(12, 0), Qt::UTC);

// English wording for the relative texts, whatever the machine's locale.
class AppUpdatesTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    // The default locale belongs to the whole process. Putting it back keeps these tests, the
    // German one included, from changing the texts of tests that run later.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // The fixture holds its own reference, so the updater can still be driven after an AppUpdates
    // is destroyed.
    std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
};

} // namespace

TEST_F(AppUpdatesTest, WithoutAnUpdaterNothingIsAvailable)
{
    AppUpdates updates(nullptr, kInfo);
    EXPECT_FALSE(updates.isAvailable());
    EXPECT_FALSE(updates.canCheck());
    EXPECT_FALSE(updates.checksAutomatically());
    EXPECT_FALSE(updates.lastCheck().has_value());
    EXPECT_EQ(updates.lastCheckedText(kNow), u"Updates are not available in this build"_s);
    // Neither the switch nor a check reaches anything, and nothing crashes.
    updates.setChecksAutomatically(true);
    // The switch keeps its value in the object itself, even with no updater to write it to.
    EXPECT_TRUE(updates.checksAutomatically());
    updates.checkNow();
    EXPECT_EQ(updates.lastCheckedText(kNow), u"Updates are not available in this build"_s);
}

TEST_F(AppUpdatesTest, VersionTextNeedsAStringUnderTheShortVersionKey)
{
    struct Case {
        const char *name;
        QVariantMap info;
        QString expected;
    };
    // QVariant could turn the number 3 into text, so these rows show that the stored type decides
    // and not whether a conversion is possible.
    const Case cases[] = {
        {"string", kInfo, u"Version 1.4.2"_s},
        {"empty string", {{u"CFBundleShortVersionString"_s, QString()}}, u"Version "_s},
        {"absent", {{u"CFBundleVersion"_s, u"7"_s}}, u"Version unknown"_s},
        {"a number", {{u"CFBundleShortVersionString"_s, 3}}, u"Version unknown"_s},
        {"a list", {{u"CFBundleShortVersionString"_s, QStringList{u"1.0"_s}}}, u"Version unknown"_s},
        {"empty info", {}, u"Version unknown"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppUpdates(nullptr, c.info).versionText(), c.expected);
        // The same table with an updater: the version comes from the info map alone.
        EXPECT_EQ(AppUpdates(updater, c.info).versionText(), c.expected);
    }
}

TEST_F(AppUpdatesTest, StartsFromTheUpdatersValuesWithoutWritingBack)
{
    updater->canCheck = true;
    updater->automatic = true;
    updater->lastCheck = kNow.addSecs(-7200);
    AppUpdates updates(updater, kInfo);
    EXPECT_TRUE(updates.isAvailable());
    EXPECT_TRUE(updates.canCheck());
    EXPECT_TRUE(updates.checksAutomatically());
    EXPECT_EQ(updates.lastCheck(), kNow.addSecs(-7200));
    // Reading the initial true must not echo it back as a write.
    EXPECT_TRUE(updater->automaticWrites.isEmpty());
    EXPECT_TRUE(bool(updater->callback));
}

TEST_F(AppUpdatesTest, OnChangeRefreshesAndSignalsOnlyRealChanges)
{
    updater->canCheck = false;
    updater->lastCheck = std::nullopt;
    AppUpdates updates(updater, kInfo);
    SignalCount canCheck(&updates, &AppUpdates::canCheckChanged);
    SignalCount lastCheck(&updates, &AppUpdates::lastCheckChanged);
    SignalCount automatic(&updates, &AppUpdates::checksAutomaticallyChanged);

    updater->changed(); // nothing changed
    EXPECT_EQ(canCheck.count(), 0);
    EXPECT_EQ(lastCheck.count(), 0);

    updater->canCheck = true;
    updater->lastCheck = kNow;
    updater->changed();
    EXPECT_TRUE(updates.canCheck());
    EXPECT_EQ(updates.lastCheck(), kNow);
    EXPECT_EQ(canCheck.count(), 1);
    EXPECT_EQ(lastCheck.count(), 1);

    // The same instant in another zone is the same date.
    updater->lastCheck = kNow.toOffsetFromUtc(3600);
    // 12:00 UTC reads 13:00 at an offset of 3600 seconds, but QDateTime compares instants, so the
    // count stays at 1.
    updater->changed();
    EXPECT_EQ(lastCheck.count(), 1);

    updater->lastCheck = std::nullopt;
    updater->changed();
    EXPECT_FALSE(updates.lastCheck().has_value());
    // Going from a date to none is a change as well, the second one after none to kNow.
    EXPECT_EQ(lastCheck.count(), 2);
    // The updater's automatic value was left alone throughout, so refreshing the other two must
    // not signal it.
    EXPECT_EQ(automatic.count(), 0);
}

TEST_F(AppUpdatesTest, UpdaterTurningAutomaticChecksOffIsMirroredAndWrittenBackOnce)
{
    updater->automatic = true;
    AppUpdates updates(updater, kInfo);
    SignalCount automatic(&updates, &AppUpdates::checksAutomaticallyChanged);

    updater->automatic = false;
    updater->changed();
    EXPECT_FALSE(updates.checksAutomatically());
    EXPECT_EQ(automatic.count(), 1);
    // Taking over the updater's new value goes along with one write of that same value to it.
    EXPECT_EQ(updater->automaticWrites, QList<bool>{false});

    // Already in step: no further write.
    updater->changed();
    EXPECT_EQ(updater->automaticWrites, QList<bool>{false});
}

TEST_F(AppUpdatesTest, SettingChecksAutomaticallyWritesEveryTimeButSignalsOnlyChanges)
{
    updater->automatic = false;
    AppUpdates updates(updater, kInfo);
    SignalCount automatic(&updates, &AppUpdates::checksAutomaticallyChanged);

    // Starting from false, the calls true, true, false make three writes but only two changes; the
    // repeated true is written again without a signal.
    updates.setChecksAutomatically(true);
    updates.setChecksAutomatically(true);
    updates.setChecksAutomatically(false);
    EXPECT_EQ(updater->automaticWrites, (QList<bool>{true, true, false}));
    EXPECT_EQ(automatic.count(), 2);
    EXPECT_FALSE(updates.checksAutomatically());
}

TEST_F(AppUpdatesTest, CheckNowAsksOnlyWhenTheUpdaterCanCheck)
{
    // The edits below are not followed by changed(), so the copy held by updates stays as it was
    // at construction.
    AppUpdates updates(updater, kInfo);
    updater->canCheck = false;
    updates.checkNow();
    EXPECT_EQ(updater->checks, 0);
    // The updater is asked at the moment of the check, not the stored copy.
    updater->canCheck = true;
    updates.checkNow();
    EXPECT_EQ(updater->checks, 1);
}

TEST_F(AppUpdatesTest, AGoneAppUpdatesIgnoresLaterChanges)
{
    {
        // The scope ends the object while the updater lives on in the fixture, which is when a
        // leftover callback would matter.
        AppUpdates updates(updater, kInfo);
    }
    // Flipping the value creates a difference that a live AppUpdates would write back. Without it
    // the empty list below would prove nothing.
    updater->automatic = !updater->automatic;
    updater->changed(); // must not touch the destroyed object
    EXPECT_TRUE(updater->automaticWrites.isEmpty());
}

TEST_F(AppUpdatesTest, LastCheckedTextByAgeOfTheLastCheck)
{
    struct Case {
        const char *name;
        // Age in seconds before kNow; a negative value lies in the future and nullopt means no
        // check so far.
        std::optional<qint64> secondsAgo;
        QString expected;
    };
    // Ages are cut down to whole units: 5 * 60 + 20 is 320 seconds and reads 5 minutes, and 800
    // days read 2 years. Anything below 60 seconds, a future time included, reads "just now", so a
    // clock set back gives no negative age.
    const Case cases[] = {
        {"never", std::nullopt, u"Not checked yet"_s},
        {"now", 0, u"Last checked just now"_s},
        {"59 s", 59, u"Last checked just now"_s},
        {"in the future", -3600, u"Last checked just now"_s},
        {"60 s", 60, u"Last checked 1 minute ago"_s},
        {"5 min", 5 * 60 + 20, u"Last checked 5 minutes ago"_s},
        {"2 h", 2 * 3600 + 59, u"Last checked 2 hours ago"_s},
        {"1 day", 86400 + 5, u"Last checked 1 day ago"_s},
        {"3 weeks", 21 * 86400, u"Last checked 3 weeks ago"_s},
        {"2 months", 61 * 86400, u"Last checked 2 months ago"_s},
        {"2 years", 800 * 86400, u"Last checked 2 years ago"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The minus turns an age into a moment: 60 becomes 11:59 and -3600 becomes 13:00.
        updater->lastCheck = c.secondsAgo ? std::optional(kNow.addSecs(-*c.secondsAgo)) : std::nullopt;
        AppUpdates updates(updater, kInfo);
        EXPECT_EQ(updates.lastCheckedText(kNow), c.expected);
    }
}

TEST_F(AppUpdatesTest, LastCheckedTextFollowsTheUsersLocale)
{
    // Replaces the English default from SetUp. Only the relative part follows the locale; the
    // words "Last checked" stay English.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    updater->lastCheck = kNow.addSecs(-3 * 60);
    AppUpdates updates(updater, kInfo);
    EXPECT_EQ(updates.lastCheckedText(kNow), u"Last checked vor 3 Minuten"_s);
}
