#pragma once

// The pieces of a system test: the real program (its loopback-backend twin)
// started as a user starts it, with private folders of its own; the backend
// it talks to; a recorder of what the private sound server plays; and the X
// server's test extension for the keyboard. CTest runs each case inside a
// private D-Bus session with its own Secret Service, a private sound server
// and a virtual display (see tests/CMakeLists.txt).

#include "HttpTestServer.h"
#include "WindowManager.h"
#include "XServer.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace kolu::testing {

// The backend on this machine, on a free port: it takes the launch and turn
// reports and streams one fixed answer to every question.
class LoopbackBackend {
public:
    LoopbackBackend();

    [[nodiscard]] bool isListening() const { return server.isListening(); }
    [[nodiscard]] quint16 port() const { return quint16(server.baseUrl().port()); }

    // What every question is answered with, streamed a few words at a time.
    QString answer = QStringLiteral("The answer is forty two.");

    [[nodiscard]] std::optional<QJsonObject> launchReport() const;
    [[nodiscard]] QList<QJsonObject> turnReports() const;
    // The bodies of the questions asked, as sent.
    [[nodiscard]] QList<QByteArray> questions() const;
    // The user's last message in each question asked.
    [[nodiscard]] QStringList askedTexts() const;

    HttpTestServer server;
};

// Records the private sound server's output (the null sink's monitor) and
// notes when the loud parts of it arrive, on the test's clock.
class SinkRecorder {
public:
    static constexpr int rate = 16000;
    // Blocks of 10 ms; a block is loud when a sample passes this level.
    static constexpr int blockFrames = rate / 100;
    static constexpr float loudLevel = 0.02f;

    explicit SinkRecorder(const QElapsedTimer &clock);
    ~SinkRecorder();
    SinkRecorder(const SinkRecorder &) = delete;
    SinkRecorder &operator=(const SinkRecorder &) = delete;

    // Starts recording; false when the recorder could not start.
    bool start();
    // The test clock's time when the first loud block at or after `since` arrived.
    [[nodiscard]] std::optional<qint64> firstSoundSince(qint64 since) const;
    // How much loud sound arrived at or after `since`, in milliseconds.
    [[nodiscard]] qint64 loudMillisecondsSince(qint64 since) const;
    // Whether the last `span` milliseconds of what arrived were all quiet.
    [[nodiscard]] bool quietFor(qint64 span) const;

private:
    void read();

    struct Block {
        qint64 arrived;
        bool loud;
    };
    const QElapsedTimer &m_clock;
    QProcess m_process;
    QByteArray m_pending;
    QList<Block> m_blocks;
};

class KoluSystemTest : public ::testing::Test {
protected:
    // The source the program records from, and the sink its voice plays to
    // (tests/support/with-pulseaudio.sh).
    static constexpr const char *microphoneSource = "kolu_mic";
    static constexpr const char *outputSink = "kolu_out";

    void SetUp() override;
    void TearDown() override;

    // Starts the program; it listens for other starts once its socket is there.
    void start();
    // From the setup window's sign-in step, through the browser and the
    // "kolu" scheme handler, to the launch report of an engine that is ready.
    void signInUntilReady();
    // Records the sound server's output from now on.
    bool startRecording();
    // Opens the panel's field as a person without the talk key can, by
    // starting KOLU again, and waits until the field's window has the keyboard.
    void openComposerByStartingAgain();
    // Opens it with a tap of the talk key (Right Ctrl), with no click, and
    // waits the same way.
    void openComposerByTappingTheTalkKey();
    // The answer to `question`, asked at `asked` on the test clock, is
    // heard, stored in the history and reported. Prints the time to the
    // first sound.
    void expectAnswered(const QString &question, qint64 asked, const char *from);
    // Runs the program once more, as the desktop or a person does; its exit code.
    int runAgain(const QStringList &arguments);
    [[nodiscard]] QStringList openedAddresses() const;

    // The turns stored in the history database: question and answer.
    [[nodiscard]] QList<std::pair<QString, QString>> storedTurns() const;
    // Recording streams open on the private sound server's microphone.
    [[nodiscard]] int microphoneStreams() const;
    // Speaks `text` with espeak-ng into the sound server's output, which the
    // microphone records; returns once it has been played.
    bool speakIntoMicrophone(const QString &text);

    // Whether the program's log has said `text` so far.
    bool logSays(const QString &text);

    // The window that has the keyboard, as the X server has it.
    [[nodiscard]] unsigned long focusedWindow() const;

    LoopbackBackend backend;
    QTemporaryDir scratch;
    QString opened;
    QProcessEnvironment environment;
    QProcess kolu;
    QByteArray koluLog; // what the program's log said so far
    QElapsedTimer clock;
    std::unique_ptr<SinkRecorder> recorder;
    std::unique_ptr<XServer> x;
    std::unique_ptr<WindowManager> windowManager;
};

} // namespace kolu::testing
