#include "App/GlobalHotkey.h"
#include "App/TalkKeyController.h"

#include "FakeEngines.h"
#include "IdleAppModel.h"
#include "PipeKeyboards.h"
#include "ManualClock.h"
#include "TestAsync.h"

#include <QFile>

#include <cstdio>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <ostream>
#include <vector>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Status = KeyboardDevices::Opening::Status;

// What reached the controller's owner, in order: "down", "up", "cancel",
// "esc down", "esc up".
using Heard = std::vector<std::string>;

// A controller over pipe keyboards and a model, with the 2-second watch on a
// manual clock. Escape is registered as the panel registers it; F24 marks the
// end of what the test sent, since every key passes the reader in order (it
// is sent only while no talk press is in progress, which it would cancel).
class TalkKeyControllerTest : public ::testing::Test {
protected:
    static constexpr auto keyboard = "/dev/input/event4";

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        model = makeIdleAppModel(dir);
        QObject::connect(model.get(), &AppModel::inputMonitoringChanged, [this] { ++accessChanges; });
        controller = makeController();
    }

    void TearDown() override
    {
        controller.reset();
        EXPECT_TRUE(spinUntil([&] { return clock->sleepers == 0; }));
    }

    std::unique_ptr<TalkKeyController> makeController()
    {
        auto c = clock;
        auto a = asked;
        return std::make_unique<TalkKeyController>(
            *model, [this](bool down) { heard.push_back(down ? "down" : "up"); }, [this] { heard.push_back("cancel"); },
            devices, [c, a](std::chrono::milliseconds d, std::stop_token stop) {
                a->push_back(d);
                return c->sleep(d, std::move(stop));
            });
    }

    // Sends the keys and waits until the reader has passed all of them on.
    void sendAndSettle(const QString &path, std::vector<std::pair<int, int>> keys)
    {
        keys.push_back({KEY_F24, 1});
        keys.push_back({KEY_F24, 0});
        const int before = markers;
        ASSERT_TRUE(devices->send(path, keys));
        ASSERT_TRUE(spinUntil([&] { return markers > before; }));
    }

    // Runs refreshes of the watch: the clock passes one interval at a time.
    void watchTick()
    {
        const auto before = asked->size();
        ASSERT_TRUE(spinUntil([&] { return clock->sleepers == 1; }));
        clock->advance(TalkKeyController::watchInterval);
        ASSERT_TRUE(spinUntil([&] { return asked->size() > before; }));
    }

    QTemporaryDir dir;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<PipeKeyboards> devices = std::make_shared<PipeKeyboards>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<std::vector<std::chrono::milliseconds>> asked =
        std::make_shared<std::vector<std::chrono::milliseconds>>();
    Heard heard;
    int markers = 0;
    int accessChanges = 0;
    GlobalHotkey escape{{KEY_ESC, GlobalHotkey::NoModifier}, [this](bool down) {
                            heard.push_back(down ? "esc down" : "esc up");
                        }};
    GlobalHotkey marker{{KEY_F24, GlobalHotkey::NoModifier}, [this](bool down) { markers += down ? 0 : 1; }};
    GlobalHotkey shiftMarker{{KEY_F24, GlobalHotkey::Shift}, [this](bool down) { markers += down ? 0 : 1; }};
    std::unique_ptr<TalkKeyController> controller;
};

struct KeyCase {
    const char *name;
    std::vector<std::pair<int, int>> keys; // (code, evdev value)
    Heard expected;
};

} // namespace

TEST_F(TalkKeyControllerTest, KeysThroughThePipeReachTheOwnerAsTalkKeyPressesCancelsAndEscape)
{
    devices->nodes[keyboard] = Status::Opened;
    controller->start();
    ASSERT_TRUE(controller->isReading());

    const KeyCase cases[] = {
        {"Right Ctrl alone", {{KEY_RIGHTCTRL, 1}, {KEY_RIGHTCTRL, 2}, {KEY_RIGHTCTRL, 0}}, {"down", "up"}},
        {"fn alone", {{KEY_FN, 1}, {KEY_FN, 0}}, {"down", "up"}},
        {"Right Ctrl then a letter",
         {{KEY_RIGHTCTRL, 1}, {KEY_C, 1}, {KEY_C, 0}, {KEY_RIGHTCTRL, 0}},
         {"down", "cancel"}},
        {"Right Ctrl then Shift", {{KEY_RIGHTCTRL, 1}, {KEY_LEFTSHIFT, 1}, {KEY_LEFTSHIFT, 0}, {KEY_RIGHTCTRL, 0}},
         {"down", "cancel"}},
        {"Shift held first", {{KEY_RIGHTSHIFT, 1}, {KEY_RIGHTCTRL, 1}, {KEY_RIGHTCTRL, 0}, {KEY_RIGHTSHIFT, 0}}, {}},
        {"Caps Lock during the press", {{KEY_FN, 1}, {KEY_CAPSLOCK, 1}, {KEY_CAPSLOCK, 0}, {KEY_FN, 0}},
         {"down", "up"}},
        {"Escape alone", {{KEY_ESC, 1}, {KEY_ESC, 2}, {KEY_ESC, 0}}, {"esc down", "esc up"}},
        {"Escape with Shift", {{KEY_LEFTSHIFT, 1}, {KEY_ESC, 1}, {KEY_ESC, 0}, {KEY_LEFTSHIFT, 0}}, {}},
        {"Escape while talking", {{KEY_RIGHTCTRL, 1}, {KEY_ESC, 1}, {KEY_ESC, 0}, {KEY_RIGHTCTRL, 0}},
         {"down", "cancel"}},
        {"both talk keys", {{KEY_FN, 1}, {KEY_RIGHTCTRL, 1}, {KEY_RIGHTCTRL, 0}, {KEY_FN, 0}}, {"down", "cancel"}},
        {"a press after a cancelled one", {{KEY_RIGHTCTRL, 1}, {KEY_A, 1}, {KEY_A, 0}, {KEY_RIGHTCTRL, 0},
                                           {KEY_RIGHTCTRL, 1}, {KEY_RIGHTCTRL, 0}},
         {"down", "cancel", "down", "up"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        sendAndSettle(keyboard, c.keys);
        EXPECT_EQ(heard, c.expected);
    }
}

TEST_F(TalkKeyControllerTest, AccessFollowsWhetherAnyKeyboardOpens)
{
    struct Case {
        const char *name;
        std::map<QString, Status> nodes;
        KeyAccess expected;
        QStringList reading;
    } const cases[] = {
        {"no devices", {}, KeyAccess::Unknown, {}},
        {"all refused", {{u"/e0"_s, Status::Denied}, {u"/e1"_s, Status::Denied}}, KeyAccess::Denied, {}},
        {"a mouse and a refused one", {{u"/e0"_s, Status::NotKeyboard}, {u"/e1"_s, Status::Denied}},
         KeyAccess::Denied, {}},
        {"only a mouse", {{u"/e0"_s, Status::NotKeyboard}}, KeyAccess::Unknown, {}},
        {"gone while opening", {{u"/e0"_s, Status::Failed}}, KeyAccess::Unknown, {}},
        {"one refused, one keyboard", {{u"/e0"_s, Status::Denied}, {u"/e1"_s, Status::Opened}}, KeyAccess::Granted,
         {u"/e1"_s}},
        {"two keyboards", {{u"/e0"_s, Status::Opened}, {u"/e1"_s, Status::Opened}}, KeyAccess::Granted,
         {u"/e0"_s, u"/e1"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        devices = std::make_shared<PipeKeyboards>();
        devices->nodes = c.nodes;
        controller = makeController();
        controller->refresh();
        EXPECT_EQ(model->inputMonitoring(), c.expected);
        EXPECT_EQ(controller->isReading(), !c.reading.isEmpty());
        EXPECT_EQ(controller->openDevices(), c.reading);
        EXPECT_EQ(model->fnUsage(), FnKeyUsage::DoNothing);
    }
}

TEST_F(TalkKeyControllerTest, RefreshesNeitherReopenAnOpenKeyboardNorRewriteTheModel)
{
    devices->nodes[keyboard] = Status::Opened;
    controller->start();
    controller->start();
    controller->refresh();
    watchTick();
    EXPECT_EQ(devices->opens[keyboard], 1);
    EXPECT_EQ(accessChanges, 1);
    EXPECT_EQ(model->inputMonitoring(), KeyAccess::Granted);
    // The second start() began no second watch.
    EXPECT_EQ(clock->sleepers, 1);
}

TEST_F(TalkKeyControllerTest, ANodeThatIsNoKeyboardIsOpenedAgainOnlyOnceReplugged)
{
    // Real files stand in for the nodes, so that they have an identity.
    const QString mouse = dir.filePath(u"event7"_s);
    const QString unknown = u"/no/such/node"_s; // no identity: tried every time
    // A new node at the path; made beside it first, so it cannot reuse the old one's inode.
    const auto plug = [&] {
        QFile file(mouse + u".new"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ASSERT_EQ(std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(mouse).constData()), 0);
    };
    plug();
    devices->nodes[mouse] = Status::NotKeyboard;
    devices->nodes[unknown] = Status::NotKeyboard;
    controller->refresh();
    controller->refresh();
    EXPECT_EQ(devices->opens[mouse], 1);
    EXPECT_EQ(devices->opens[unknown], 2);

    // Unplugged, then back as the same kind of node: listed again, so opened again.
    devices->nodes.erase(mouse);
    controller->refresh();
    devices->nodes[mouse] = Status::NotKeyboard;
    controller->refresh();
    EXPECT_EQ(devices->opens[mouse], 2);

    // Replugged between two looks, now a keyboard: a new node at the same path.
    plug();
    devices->nodes[mouse] = Status::Opened;
    controller->refresh();
    EXPECT_EQ(devices->opens[mouse], 3);
    EXPECT_EQ(model->inputMonitoring(), KeyAccess::Granted);
}

TEST_F(TalkKeyControllerTest, TheWatchPicksUpAKeyboardPluggedInLaterAndAccessGrantedLater)
{
    devices->nodes[u"/dev/input/event0"_s] = Status::Denied;
    controller->start();
    EXPECT_EQ(model->inputMonitoring(), KeyAccess::Denied);
    ASSERT_TRUE(spinUntil([&] { return clock->sleepers == 1; }));
    EXPECT_EQ(*asked, (std::vector<std::chrono::milliseconds>{2000ms}));

    devices->nodes[keyboard] = Status::Opened;
    // Nothing looks before the clock has moved on.
    EXPECT_EQ(devices->opens[keyboard], 0);
    watchTick();
    EXPECT_EQ(model->inputMonitoring(), KeyAccess::Granted);
    EXPECT_EQ(controller->openDevices(), QStringList{QString::fromLatin1(keyboard)});
    sendAndSettle(keyboard, {{KEY_RIGHTCTRL, 1}, {KEY_RIGHTCTRL, 0}});
    EXPECT_EQ(heard, (Heard{"down", "up"}));

    // The refused node becomes readable (the user joined the group and reopened).
    devices->nodes[u"/dev/input/event0"_s] = Status::Opened;
    watchTick();
    EXPECT_EQ(controller->openDevices().size(), 2);
}

TEST_F(TalkKeyControllerTest, AKeyboardUnpluggedDuringAPressCancelsItAndTheNextTickDropsTheReader)
{
    const QString other = u"/dev/input/event9"_s;
    devices->nodes[keyboard] = Status::Opened;
    devices->nodes[other] = Status::Opened;
    controller->start();
    // Shift is still held on the other keyboard when it goes away; it must
    // not make later presses look like combinations.
    sendAndSettle(other, {{KEY_LEFTSHIFT, 1}});
    sendAndSettle(keyboard, {{KEY_RIGHTCTRL, 1}, {KEY_RIGHTCTRL, 0}});
    EXPECT_TRUE(heard.empty());
    devices->unplug(other);
    devices->nodes.erase(other);
    ASSERT_TRUE(spinUntil([&] { return controller->openDevices().size() == 1; }));

    ASSERT_TRUE(devices->send(keyboard, {{KEY_RIGHTCTRL, 1}}));
    ASSERT_TRUE(spinUntil([&] { return !heard.empty(); }));
    EXPECT_EQ(heard, (Heard{"down"}));

    // The release of a key on a vanished keyboard is never heard.
    devices->unplug(keyboard);
    devices->nodes.erase(keyboard);
    ASSERT_TRUE(spinUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (Heard{"down", "cancel"}));
    EXPECT_TRUE(controller->openDevices().isEmpty());
    watchTick();
    EXPECT_FALSE(controller->isReading());
    EXPECT_EQ(model->inputMonitoring(), KeyAccess::Unknown);
    EXPECT_EQ(heard.size(), 2u);

    // Plugged in again: a fresh press works.
    devices->nodes[keyboard] = Status::Opened;
    watchTick();
    heard.clear();
    sendAndSettle(keyboard, {{KEY_RIGHTCTRL, 1}, {KEY_RIGHTCTRL, 0}});
    EXPECT_EQ(heard, (Heard{"down", "up"}));
}

TEST_F(TalkKeyControllerTest, TheDisplaysKeysAreHeardOnlyWhileNoKeyboardCanBeReadAndNeverBesideOne)
{
    using Source = TalkKeyController::Source;
    const QString display = QString::fromLatin1(PipeKeyboards::displayName);
    devices->hasDisplay = true;
    devices->nodes[u"/dev/input/event0"_s] = Status::Denied;
    controller->start();
    EXPECT_EQ(controller->source(), Source::Display);
    EXPECT_EQ(controller->openDevices(), QStringList{display});
    sendAndSettle(display, {{KEY_RIGHTCTRL, 1}, {KEY_RIGHTCTRL, 0}, {KEY_ESC, 1}, {KEY_ESC, 0}});
    EXPECT_EQ(heard, (Heard{"down", "up", "esc down", "esc up"}));
    // The watch keeps the display it reads.
    watchTick();
    EXPECT_EQ(devices->opens[display], 1);

    // A keyboard becomes readable in the middle of a press on the display:
    // the display is let go and its press, whose release will not come, ends.
    heard.clear();
    ASSERT_TRUE(devices->send(display, {{KEY_RIGHTCTRL, 1}}));
    ASSERT_TRUE(spinUntil([&] { return !heard.empty(); }));
    devices->nodes[keyboard] = Status::Opened;
    watchTick();
    EXPECT_EQ(controller->source(), Source::Keyboards);
    EXPECT_EQ(controller->openDevices(), QStringList{QString::fromLatin1(keyboard)});
    EXPECT_FALSE(devices->isBeingRead(display));
    EXPECT_EQ(heard, (Heard{"down", "cancel"}));
    // While the keyboard is read the display is not even opened.
    watchTick();
    EXPECT_EQ(devices->opens[display], 1);
    heard.clear();
    sendAndSettle(keyboard, {{KEY_RIGHTCTRL, 1}, {KEY_RIGHTCTRL, 0}});
    EXPECT_EQ(heard, (Heard{"down", "up"}));

    // The keyboard goes: the display's keys again, from the next look on.
    devices->unplug(keyboard);
    devices->nodes.erase(keyboard);
    ASSERT_TRUE(spinUntil([&] { return controller->openDevices().isEmpty(); }));
    watchTick();
    EXPECT_EQ(controller->source(), Source::Display);
    heard.clear();
    sendAndSettle(display, {{KEY_RIGHTCTRL, 1}, {KEY_RIGHTCTRL, 0}});
    EXPECT_EQ(heard, (Heard{"down", "up"}));

    // The display goes away (the X server ended): tried again at each look.
    devices->hasDisplay = false;
    devices->unplug(display);
    ASSERT_TRUE(spinUntil([&] { return controller->openDevices().isEmpty(); }));
    watchTick();
    EXPECT_EQ(controller->source(), Source::None);
    EXPECT_FALSE(controller->isReading());
    devices->hasDisplay = true;
    watchTick();
    EXPECT_EQ(controller->source(), Source::Display);
}

TEST_F(TalkKeyControllerTest, DestroyedWhileReadingAndWatchingItStopsCleanly)
{
    devices->nodes[keyboard] = Status::Opened;
    controller->start();
    ASSERT_TRUE(spinUntil([&] { return clock->sleepers == 1; }));
    ASSERT_TRUE(devices->send(keyboard, {{KEY_RIGHTCTRL, 1}}));
    controller.reset();
    clock->advance(TalkKeyController::watchInterval * 3);
    ASSERT_TRUE(spinUntil([&] { return clock->sleepers == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(devices->opens[keyboard], 1);
    EXPECT_TRUE(heard.empty());
}

// A virtual keyboard through /dev/uinput, read from its real evdev node.
TEST_F(TalkKeyControllerTest, AVirtualKeyboardEndToEnd)
{
    const int uinput = ::open("/dev/uinput", O_RDWR | O_CLOEXEC);
    if (uinput < 0)
        GTEST_SKIP() << "/dev/uinput cannot be opened here (" << std::strerror(errno)
                     << "); the pipe tests cover the reading path";
    libevdev *device = libevdev_new();
    libevdev_set_name(device, "KOLU test keyboard");
    libevdev_enable_event_type(device, EV_KEY);
    for (const int code : {KEY_RIGHTCTRL, KEY_A, KEY_ESC, KEY_F24})
        libevdev_enable_event_code(device, EV_KEY, code, nullptr);
    libevdev_uinput *virtualKeyboard = nullptr;
    const int rc = libevdev_uinput_create_from_device(device, uinput, &virtualKeyboard);
    libevdev_free(device);
    if (rc < 0) {
        ::close(uinput);
        GTEST_SKIP() << "no virtual keyboard could be made (" << std::strerror(-rc) << ")";
    }
    const QString node = QString::fromLocal8Bit(libevdev_uinput_get_devnode(virtualKeyboard));

    // Only the virtual keyboard, opened by the real evdev opener.
    class OnlyNode final : public KeyboardDevices {
    public:
        explicit OnlyNode(QString node) : m_node(std::move(node)) {}
        QStringList list() override { return QFile::exists(m_node) ? QStringList{m_node} : QStringList{}; }
        Opening open(const QString &path) override { return m_real->open(path); }

    private:
        QString m_node;
        std::shared_ptr<KeyboardDevices> m_real = KeyboardDevices::evdev();
    };
    controller = std::make_unique<TalkKeyController>(
        *model, [this](bool down) { heard.push_back(down ? "down" : "up"); }, [this] { heard.push_back("cancel"); },
        std::make_shared<OnlyNode>(node), [c = clock](std::chrono::milliseconds d, std::stop_token stop) {
            return c->sleep(d, std::move(stop));
        });
    ASSERT_TRUE(spinUntil([&] {
        controller->refresh();
        return controller->isReading();
    }));
    EXPECT_EQ(model->inputMonitoring(), KeyAccess::Granted);

    const auto type = [&](int code, int value) {
        libevdev_uinput_write_event(virtualKeyboard, EV_KEY, code, value);
        libevdev_uinput_write_event(virtualKeyboard, EV_SYN, SYN_REPORT, 0);
    };
    for (const auto &[code, value] : std::vector<std::pair<int, int>>{
             {KEY_RIGHTCTRL, 1}, {KEY_RIGHTCTRL, 0}, {KEY_ESC, 1}, {KEY_ESC, 0}, {KEY_F24, 1}, {KEY_F24, 0}})
        type(code, value);
    EXPECT_TRUE(spinUntil([&] { return markers == 1; }));
    EXPECT_EQ(heard, (Heard{"down", "up", "esc down", "esc up"}));

    controller.reset();
    libevdev_uinput_destroy(virtualKeyboard);
    ::close(uinput);
}
