#include "App/KeyEventReader.h"
#include "App/KeyboardDevices.h"

#include "TestAsync.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

input_event record(int type, int code, int value)
{
    input_event event{};
    event.type = std::uint16_t(type);
    event.code = std::uint16_t(code);
    event.value = value;
    return event;
}

input_event key(int code, int value)
{
    return record(EV_KEY, code, value);
}

struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
    ~Pipe() { closeWriter(); }
    void closeWriter()
    {
        if (writeEnd >= 0)
            ::close(writeEnd);
        writeEnd = -1;
    }
    bool write(const void *data, std::size_t size) const { return ::write(writeEnd, data, size) == ssize_t(size); }
    bool write(const std::vector<input_event> &records) const
    {
        return write(records.data(), records.size() * sizeof(input_event));
    }
};

// A reader whose callbacks record what reached the main thread.
struct RecordingReader {
    std::vector<KeyEvent> keys;
    QStringList closed;
    bool offMainThread = false;
    KeyEventReader reader{[this](const KeyEvent &event) {
                              offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
                              keys.push_back(event);
                          },
                          [this](const QString &name) { closed.append(name); }};
};

} // namespace

TEST(KeyEventSource, RawRecordCutInTwoComesOutWholeOnceItsRestArrives)
{
    Pipe pipe;
    const auto source = makeRawEventSource(pipe.readEnd, u"pipe"_s);
    const input_event first = key(KEY_FN, 1);
    const input_event second = key(KEY_FN, 0);
    std::vector<input_event> out;
    const auto *bytes = reinterpret_cast<const char *>(&first);
    ASSERT_TRUE(pipe.write(bytes, 7));
    EXPECT_EQ(source->read(out), KeyEventSource::ReadStatus::Open);
    EXPECT_TRUE(out.empty());
    // Nothing waiting: no blocking, still open.
    EXPECT_EQ(source->read(out), KeyEventSource::ReadStatus::Open);
    ASSERT_TRUE(pipe.write(bytes + 7, sizeof first - 7));
    ASSERT_TRUE(pipe.write(&second, 5));
    EXPECT_EQ(source->read(out), KeyEventSource::ReadStatus::Open);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::memcmp(&out[0], &first, sizeof first), 0);
    // The stream ends inside the second record: it is dropped, the source ends.
    pipe.closeWriter();
    EXPECT_EQ(source->read(out), KeyEventSource::ReadStatus::Closed);
    EXPECT_EQ(out.size(), 1u);
}

TEST(KeyEventReader, RawRecordsSplitAcrossWritesArriveWholeAndInOrderOnTheMainThread)
{
    RecordingReader r;
    ASSERT_TRUE(r.reader.isRunning());
    Pipe pipe;
    ASSERT_GE(pipe.readEnd, 0);
    r.reader.add(makeRawEventSource(pipe.readEnd, u"pipe"_s));

    const std::vector<input_event> records{key(KEY_RIGHTCTRL, 1), record(EV_SYN, SYN_REPORT, 0), key(KEY_A, 1),
                                           key(KEY_A, 2), key(KEY_A, 0), key(KEY_RIGHTCTRL, 0)};
    // In pieces of 10 bytes, each taken by the reader before the next comes,
    // so records are cut at many places.
    const auto *bytes = reinterpret_cast<const char *>(records.data());
    const std::size_t total = records.size() * sizeof(input_event);
    for (std::size_t at = 0; at < total; at += 10) {
        ASSERT_TRUE(pipe.write(bytes + at, std::min<std::size_t>(10, total - at)));
        ASSERT_TRUE(spinUntil([&] {
            int waiting = 0;
            return ::ioctl(pipe.readEnd, FIONREAD, &waiting) == 0 && waiting == 0;
        }));
    }

    const std::vector<KeyEvent> expected{{KEY_RIGHTCTRL, KeyEvent::Action::Down},
                                         {KEY_A, KeyEvent::Action::Down},
                                         {KEY_A, KeyEvent::Action::Repeat},
                                         {KEY_A, KeyEvent::Action::Up},
                                         {KEY_RIGHTCTRL, KeyEvent::Action::Up}};
    ASSERT_TRUE(spinUntil([&] { return r.keys.size() >= expected.size(); }));
    EXPECT_EQ(r.keys, expected);
    EXPECT_FALSE(r.offMainThread);
    EXPECT_EQ(r.reader.sourceNames(), QStringList{u"pipe"_s});
}

// A loaded machine may read a key-up long after the key-down: each key is
// stamped with when its device says it moved, so a 30 ms tap read 400 ms
// apart is still 30 ms long.
TEST(KeyEventReader, KeysAreStampedWithTheirDevicesTimesWhateverTheDelayInReadingThem)
{
    using namespace std::chrono;
    RecordingReader r;
    Pipe pipe;
    r.reader.add(makeRawEventSource(pipe.readEnd, u"pipe"_s));
    const auto at = [](int code, int value, std::int64_t milliseconds) {
        input_event event = key(code, value);
        event.time.tv_sec = time_t(milliseconds / 1000);
        event.time.tv_usec = suseconds_t(milliseconds % 1000 * 1000);
        return event;
    };
    const auto apart = [&](std::size_t later, std::size_t earlier) {
        return duration_cast<milliseconds>(r.keys[later].at - r.keys[earlier].at).count();
    };

    ASSERT_TRUE(pipe.write({at(KEY_RIGHTCTRL, 1, 500'000)}));
    ASSERT_TRUE(spinUntil([&] { return r.keys.size() == 1; }));
    QThread::msleep(400);
    ASSERT_TRUE(pipe.write({at(KEY_RIGHTCTRL, 0, 500'030)}));
    ASSERT_TRUE(spinUntil([&] { return r.keys.size() == 2; }));
    EXPECT_NEAR(apart(1, 0), 30, 2) << "the tap's length came from when its keys were read";

    // A device clock that jumps back an hour is not taken for a key from the
    // past: the key is stamped when read.
    QThread::msleep(100);
    ASSERT_TRUE(pipe.write({at(KEY_RIGHTCTRL, 1, 500'030 - 3'600'000)}));
    ASSERT_TRUE(spinUntil([&] { return r.keys.size() == 3; }));
    EXPECT_GE(apart(2, 1), 90);
    EXPECT_LE(duration_cast<seconds>(steady_clock::now() - r.keys[2].at).count(), 1);

    // Without a time from the device, the time of reading stands.
    ASSERT_TRUE(pipe.write({key(KEY_RIGHTCTRL, 0)}));
    ASSERT_TRUE(spinUntil([&] { return r.keys.size() == 4; }));
    EXPECT_LE(duration_cast<seconds>(steady_clock::now() - r.keys[3].at).count(), 1);
    EXPECT_GE(apart(3, 2), 0);
}

TEST(KeyEventReader, GarbageRecordsAreSkippedAndATruncatedEndClosesTheSourceOnly)
{
    RecordingReader r;
    Pipe broken;
    Pipe healthy;
    r.reader.add(makeRawEventSource(broken.readEnd, u"broken"_s));
    r.reader.add(makeRawEventSource(healthy.readEnd, u"healthy"_s));

    // Values evdev never gives a key, other event types, codes beyond any key.
    ASSERT_TRUE(broken.write({key(KEY_A, 7), key(KEY_A, -1), record(EV_REL, REL_X, 1), record(0xffff, 0xffff, 1),
                              key(0xffff, 1), key(KEY_ESC, 1)}));
    const char tail[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(broken.write(tail, sizeof tail));
    broken.closeWriter();

    ASSERT_TRUE(spinUntil([&] { return r.closed.size() == 1; }));
    EXPECT_EQ(r.closed, QStringList{u"broken"_s});
    EXPECT_EQ(r.reader.sourceNames(), QStringList{u"healthy"_s});
    // The out-of-range code is passed on: the tracker decides it counts for nothing.
    const std::vector<KeyEvent> fromBroken{{0xffff, KeyEvent::Action::Down}, {KEY_ESC, KeyEvent::Action::Down}};
    EXPECT_EQ(r.keys, fromBroken);

    ASSERT_TRUE(healthy.write({key(KEY_B, 1)}));
    ASSERT_TRUE(spinUntil([&] { return r.keys.size() == 3; }));
    EXPECT_EQ(r.keys.back(), (KeyEvent{KEY_B, KeyEvent::Action::Down}));
}

TEST(KeyEventReader, DestroyingStopsTheThreadAndDropsWhatWasNotHandedOver)
{
    int handed = 0;
    Pipe idle;
    Pipe busy;
    {
        KeyEventReader reader([&](const KeyEvent &) { ++handed; }, [&](const QString &) { ++handed; });
        reader.add(makeRawEventSource(idle.readEnd, u"idle"_s));
        reader.add(makeRawEventSource(busy.readEnd, u"busy"_s));
        ASSERT_TRUE(busy.write({key(KEY_A, 1), key(KEY_A, 0)}));
        busy.closeWriter();
        // The thread is blocked waiting on the idle pipe, or has just read the busy one.
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(handed, 0);
    // The idle pipe's read end was closed with the reader: writing now fails.
    ::signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(idle.write({key(KEY_A, 1)}));
}

TEST(KeyboardDevices, EvdevListsEventNodesOnlyAndFileThatIsNoDeviceFails)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto *name : {"event3", "event10", "mouse0", "js0"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(sizeof(input_event) * 2, '\1'));
    }
    const auto devices = KeyboardDevices::evdev(dir.path());
    EXPECT_EQ(devices->list(), (QStringList{dir.filePath(u"event10"_s), dir.filePath(u"event3"_s)}));

    const auto opening = devices->open(dir.filePath(u"event3"_s));
    EXPECT_EQ(opening.status, KeyboardDevices::Opening::Status::Failed);
    EXPECT_EQ(opening.source, nullptr);
    EXPECT_EQ(devices->open(dir.filePath(u"event99"_s)).status, KeyboardDevices::Opening::Status::Failed);
    EXPECT_TRUE(KeyboardDevices::evdev(dir.filePath(u"missing"_s))->list().isEmpty());
}
