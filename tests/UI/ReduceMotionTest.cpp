/*
 * Checks how a reduced-motion setting reaches the UI. A MotionSetting reports a flag and emits
 * changed, the shared ReduceMotion instance turns that into enabled and enabledChanged, and the
 * QML items follow it. The fixture puts a hand-driven setting into the shared instance, while the
 * other tests build the KDE and GNOME settings directly, over temporary files and an in-memory
 * GSettings backend. Qt's signals macro is lifted around the GLib header because that header uses
 * the word as an identifier.
 */
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include "UI/Components/ReduceMotion.h"

#include "TestAsync.h"

#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kolu;
using kolu::testing::spinUntil;
using namespace Qt::StringLiterals;

namespace {

// A setting the test turns on and off.
class StandInSetting : public MotionSetting {
public:
    bool on = false;
    [[nodiscard]] bool reduceMotion() const override { return on; }
    void set(bool value)
    {
        // The value is stored before the signal goes out, so a slot that reads reduceMotion() at
        // once sees the new one. The signal is sent even for an unchanged value, which the
        // repeated set(true) below depends on.
        on = value;
        emit changed();
    }
};

// Gives the shared instance a stand-in for one test and takes it away after.
class ReduceMotionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto made = std::make_unique<StandInSetting>();
        // Borrowed pointer: ownership moves to the shared instance on the next line, so it must
        // not be used once that instance has been given another setting.
        setting = made.get();
        ReduceMotion::instance()->setSetting(std::move(made));
    }
    void TearDown() override { ReduceMotion::instance()->setSetting(nullptr); }

    StandInSetting *setting = nullptr;
};

// Replaces the whole content of the file. The result is true only if the file opened and every
// byte was accepted, and the file is closed on return.
bool write(const QString &path, const QByteArray &text)
{
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(text) == text.size();
}

} // namespace

TEST_F(ReduceMotionTest, FollowsTheSettingAndIsOffWithoutOne)
{
    ReduceMotion &motion = *ReduceMotion::instance();
    QSignalSpy changes(&motion, &ReduceMotion::enabledChanged);
    EXPECT_FALSE(motion.enabled());
    setting->set(true);
    EXPECT_TRUE(motion.enabled());
    // Told of a change that is none: no signal.
    setting->set(true);
    EXPECT_EQ(changes.size(), 1);
    setting->set(false);
    EXPECT_FALSE(motion.enabled());
    setting->set(true);
    // The setting is on at this point, so the fall to false can only come from taking it away.
    motion.setSetting(nullptr);
    EXPECT_FALSE(motion.enabled());
}

TEST_F(ReduceMotionTest, TheOrbAndTheThinkingDotsHoldStillWhileItIsOn)
{
    QQmlEngine engine;
    // Lets the engine find the app.kolu.ui module in the compiled-in resources.
    engine.addImportPath(u":/"_s);
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import app.kolu.ui
        Item {
            width: 200; height: 200
            property alias orb: orb
            property alias dots: dots
            PresenceOrbView { id: orb; width: 100; height: 100 }
            ThinkingDots { id: dots; y: 120 }
        })",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto *orb = root->property("orb").value<QObject *>();
    auto *dots = root->property("dots").value<QObject *>();

    // Picks the dots out of the children by their width of 6, and reads their opacities afresh on
    // each call.
    const auto dotOpacities = [&] {
        QList<qreal> out;
        for (QQuickItem *dot : qobject_cast<QQuickItem *>(dots)->childItems()) {
            if (dot->width() == 6)
                out << dot->opacity();
        }
        return out;
    };
    EXPECT_FALSE(orb->property("reduceMotion").toBool());
    EXPECT_FALSE(dots->property("reduceMotion").toBool());
    // Moving: the dots' phase runs on.
    const qreal phase = dots->property("phase").toReal();
    // The animation advances only while events run, so the test waits for a phase other than the
    // one noted.
    EXPECT_TRUE(spinUntil([&] { return dots->property("phase").toReal() != phase; }));

    setting->set(true);
    EXPECT_TRUE(orb->property("reduceMotion").toBool());
    // The list fixes both the number of dots and the one opacity they rest at.
    EXPECT_EQ(dotOpacities(), (QList<qreal>{0.6, 0.6, 0.6}));
    const qreal still = dots->property("phase").toReal();
    // The predicate never holds, so this just runs events until the limit of 300 is reached,
    // giving a phase that still moved time to show it.
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(dots->property("phase").toReal(), still);
}

TEST(KdeMotionSetting, ReadsTheAnimationSpeedOfKdeglobalsAndFollowsItsChanges)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString user = home.filePath(u"kdeglobals"_s);
    const QString system = home.filePath(u"xdg-kdeglobals"_s);
    const struct {
        const char *what;
        QByteArray user, system;
        bool reduce;
    } cases[] = {
        {"no files", {}, {}, false},
        {"factor 0", "[General]\nX=1\n[KDE]\nAnimationDurationFactor=0\n", {}, true},
        {"factor 0.5", "[KDE]\nAnimationDurationFactor=0.5\n", {}, false},
        {"the key in another group", "[General]\nAnimationDurationFactor=0\n", {}, false},
        {"a flagged key", "[KDE]\nAnimationDurationFactor[$i]=0\n", {}, true},
        {"not a number", "[KDE]\nAnimationDurationFactor=fast\n", {}, false},
        {"the system's, when the user's says nothing", "[KDE]\nSingleClick=false\n",
         "[KDE]\nAnimationDurationFactor=0\n", true},
        {"the user's over the system's", "[KDE]\nAnimationDurationFactor=1\n", "[KDE]\nAnimationDurationFactor=0\n",
         false},
    };
    for (const auto &c : cases) {
        // Each row starts with neither file, and an empty text means the file is absent, not that
        // it is empty.
        QFile::remove(user);
        QFile::remove(system);
        if (!c.user.isEmpty()) {
            ASSERT_TRUE(write(user, c.user));
        }
        if (!c.system.isEmpty()) {
            ASSERT_TRUE(write(system, c.system));
        }
        // The first path wins where it has the key: a user factor of 1 beats the system's 0, while
        // a user file with only SingleClick lets the system's 0 through.
        EXPECT_EQ(KdeMotionSetting({user, system}).reduceMotion(), c.reduce) << c.what;
    }

    // KDE replaces the file when the setting changes.
    QFile::remove(system);
    ASSERT_TRUE(write(user, "[KDE]\nAnimationDurationFactor=1\n"));
    KdeMotionSetting setting({user, system});
    QSignalSpy changes(&setting, &MotionSetting::changed);
    ASSERT_FALSE(setting.reduceMotion());
    const QString next = home.filePath(u"kdeglobals.new"_s);
    ASSERT_TRUE(write(next, "[KDE]\nAnimationDurationFactor=0\n"));
    // QFile::rename does not overwrite an existing file, so the old one has to go first.
    ASSERT_TRUE(QFile::remove(user) && QFile::rename(next, user));
    EXPECT_TRUE(spinUntil([&] { return setting.reduceMotion(); }));
    // Removal and rename touch the path twice, but the flag moves once, from false to true.
    EXPECT_EQ(changes.size(), 1);
    // And written in place.
    ASSERT_TRUE(write(user, "[KDE]\nAnimationDurationFactor=1.0\n"));
    // This passes only if the file is still followed after it was replaced.
    EXPECT_TRUE(spinUntil([&] { return !setting.reduceMotion(); }));
}

TEST(GnomeMotionSetting, FollowsEnableAnimationsThroughGSettings)
{
    // GSettings keeps its values in memory for this process: the desktop's are not touched.
    qputenv("GSETTINGS_BACKEND", "memory");
    // GSettings picks its backend at first use, so the variable has to be set before this call.
    std::unique_ptr<GnomeMotionSetting> setting = GnomeMotionSetting::make();
    if (!setting)
        GTEST_SKIP() << "the org.gnome.desktop.interface schema is not installed";
    // g_settings_new aborts the process when the schema is missing, so it must come after the
    // skip.
    GSettings *writer = g_settings_new("org.gnome.desktop.interface");
    ASSERT_TRUE(g_settings_set_boolean(writer, "enable-animations", TRUE));
    // The key has the opposite sense: animations enabled means motion is not reduced. Reaching
    // this state before the spy exists keeps it out of the count.
    EXPECT_TRUE(spinUntil([&] { return !setting->reduceMotion(); }));

    QSignalSpy changes(setting.get(), &MotionSetting::changed);
    ASSERT_TRUE(g_settings_set_boolean(writer, "enable-animations", FALSE));
    EXPECT_TRUE(spinUntil([&] { return !changes.isEmpty(); }));
    EXPECT_TRUE(setting->reduceMotion());
    // The memory backend lives as long as the process, so the written value is taken back.
    g_settings_reset(writer, "enable-animations");
    g_object_unref(writer);
}

TEST(ReduceMotionDesktop, KdeDesktopsReadKdeglobals)
{
    QProcessEnvironment kde;
    kde.insert(u"XDG_CURRENT_DESKTOP"_s, u"KDE"_s);
    kde.insert(u"HOME"_s, u"/nonexistent-home"_s);
    auto setting = ReduceMotion::desktopSetting(kde);
    // The cast gives null for another type as well as for no setting at all, so both would fail
    // here.
    EXPECT_NE(dynamic_cast<KdeMotionSetting *>(setting.get()), nullptr);
    EXPECT_EQ(KdeMotionSetting::files(kde).first(), u"/nonexistent-home/.config/kdeglobals"_s);
}
