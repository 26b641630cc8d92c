#include "SystemFixture.h"

#include "MessagesServer.h"
#include "TestAsync.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <iostream>

using namespace Qt::StringLiterals;

namespace kolu::testing {

namespace {

// A body that is not a JSON object becomes an empty one and keeps its place, so the list has one
// entry for each request.
QList<QJsonObject> bodiesFor(const HttpTestServer &server, const QByteArray &path)
{
    QList<QJsonObject> bodies;
    for (const HttpRequest &request : server.requestsFor(path))
        bodies.append(QJsonDocument::fromJson(request.body).object());
    return bodies;
}

// Runs a short helper program to its end; its standard output, or nothing
// when it failed.
std::optional<QByteArray> run(const QString &program, const QStringList &arguments,
                              const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // This blocks without running the event loop, which suits only short helpers;
    // speakIntoMicrophone plays its sound another way. A program that could not be started also
    // gives false here.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return std::nullopt;
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::cerr << program.toStdString() << " failed: " << process.readAllStandardError().toStdString() << std::endl;
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

} // namespace

// The report handlers only acknowledge. What was sent is read back later from the server's own
// record of requests, so no handler has to store anything.
LoopbackBackend::LoopbackBackend()
{
    server.route("/v1/events", [](const HttpRequest &, std::shared_ptr<HttpResponder> r) {
        r->respond(200, "{}", {{"content-type", "application/json"}});
    });
    server.route("/v1/turns", [](const HttpRequest &, std::shared_ptr<HttpResponder> r) {
        r->respond(200, "{}", {{"content-type", "application/json"}});
    });
    server.route("/v1/logout", [](const HttpRequest &, std::shared_ptr<HttpResponder> r) { r->respond(200, "{}"); });
    // The handler captures `this` and reads `answer` when a question arrives: a test may set
    // another answer between questions, but the object has to stay at its address.
    server.route("/v1/messages", [this](const HttpRequest &, std::shared_ptr<HttpResponder> r) {
        // A word at a time, as a model streams.
        QStringList pieces;
        // Each word after the first carries its leading space, so the default answer becomes
        // "The", " answer", " is", " forty", " two.", which join to the same text. Words in
        // `answer` need single spaces between them, since expectAnswered compares the whole text
        // exactly.
        for (const QString &word : answer.split(u' ', Qt::SkipEmptyParts))
            pieces.append(pieces.isEmpty() ? word : QStringLiteral(" %1").arg(word));
        r->writeHead(200, kEventStreamHead);
        writeInSlices(r, Sse::answer(u"loopback"_s, pieces, 12, qint64(pieces.size())), 64);
    });
}

// Picks the first event whose kind is "launch" and skips the others. Empty until one has arrived,
// which signInUntilReady polls for.
std::optional<QJsonObject> LoopbackBackend::launchReport() const
{
    for (const QJsonObject &body : bodiesFor(server, "/v1/events")) {
        if (body.value(u"kind"_s).toString() == u"launch"_s)
            return body;
    }
    return std::nullopt;
}

QList<QJsonObject> LoopbackBackend::turnReports() const
{
    return bodiesFor(server, "/v1/turns");
}

QList<QByteArray> LoopbackBackend::questions() const
{
    QList<QByteArray> bodies;
    for (const HttpRequest &request : server.requestsFor("/v1/messages"))
        bodies.append(request.body);
    return bodies;
}

QStringList LoopbackBackend::askedTexts() const
{
    QStringList texts;
    for (const QJsonObject &body : bodiesFor(server, "/v1/messages")) {
        const QJsonArray messages = body.value(u"messages"_s).toArray();
        QString last;
        // Later user messages overwrite `last`, so of user, assistant, user the third one's
        // content is kept. A request without a user message still adds an empty string, which
        // keeps this list in step with questions().
        for (const QJsonValue &message : messages) {
            if (message.toObject().value(u"role"_s).toString() == u"user"_s)
                last = message.toObject().value(u"content"_s).toString();
        }
        texts.append(last);
    }
    return texts;
}

// Only a reference to `clock` is kept, so the clock has to outlive the recorder; the fixture
// declares it earlier and so destroys it later.
SinkRecorder::SinkRecorder(const QElapsedTimer &clock)
    : m_clock(clock)
{
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
}

SinkRecorder::~SinkRecorder()
{
    // The process has to end here and not in its own destructor: waiting can still deliver output
    // to read(), and m_pending and m_blocks, declared after m_process, would be gone by then.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool SinkRecorder::start()
{
    // Small fragments, so that a sound arrives here soon after it is played.
    m_process.start(u"parec"_s, {u"--device=kolu_out.monitor"_s, u"--format=float32le"_s,
                                  QStringLiteral("--rate=%1").arg(rate), u"--channels=1"_s,
                                  u"--latency-msec=10"_s, u"--raw"_s});
    // True means that parec runs, not that sound has arrived; quietFor stays false until enough of
    // it has.
    return m_process.waitForStarted(10000);
}

void SinkRecorder::read()
{
    // Output comes in chunks of any length, so an unfinished block waits in m_pending for the next
    // call. A block is 160 frames of 4 bytes, 640 bytes: a chunk of 1500 bytes gives two blocks
    // and leaves 220 bytes.
    m_pending += m_process.readAllStandardOutput();
    // All blocks of one chunk share this time. It is when they were read, not when they were
    // played, so it includes the recording delay and any time the event loop stood still.
    const qint64 arrived = m_clock.elapsed();
    constexpr qsizetype blockBytes = blockFrames * qsizetype(sizeof(float));
    while (m_pending.size() >= blockBytes) {
        const auto *samples = reinterpret_cast<const float *>(m_pending.constData());
        const bool loud = std::any_of(samples, samples + blockFrames,
                                      [](float sample) { return std::abs(sample) > loudLevel; });
        m_blocks.append({arrived, loud});
        m_pending.remove(0, blockBytes);
    }
}

std::optional<qint64> SinkRecorder::firstSoundSince(qint64 since) const
{
    // Blocks are appended as they arrive, so the first match is also the earliest.
    for (const Block &block : m_blocks) {
        if (block.arrived >= since && block.loud)
            return block.arrived;
    }
    return std::nullopt;
}

qint64 SinkRecorder::loudMillisecondsSince(qint64 since) const
{
    const auto loud = std::count_if(m_blocks.begin(), m_blocks.end(),
                                    [since](const Block &block) { return block.arrived >= since && block.loud; });
    // A loud block counts for its full 10 ms even if a single sample passed the level: 50 blocks
    // give 50 * 1000 * 160 / 16000 = 500 ms. Multiplying first matters, as blockFrames / rate
    // alone would be 0 in whole numbers.
    return qint64(loud) * 1000 * blockFrames / rate;
}

bool SinkRecorder::quietFor(qint64 span) const
{
    // A span of 300 ms gives 300 * 16000 / (1000 * 160) = 30 blocks. With fewer blocks recorded
    // than that the answer is false, as too little was heard to tell. A span under 10 ms gives 0
    // blocks and so counts as quiet.
    const qsizetype blocks = qsizetype(span * rate / (1000 * blockFrames));
    if (m_blocks.size() < blocks)
        return false;
    return std::none_of(m_blocks.end() - blocks, m_blocks.end(), [](const Block &block) { return block.loud; });
}

void KoluSystemTest::SetUp()
{
    // A skip returns from SetUp at once, but TearDown still runs, so it has to cope with members
    // that were never made.
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a display and a private D-Bus session (run through CTest)";
    ASSERT_TRUE(backend.isListening());
    ASSERT_TRUE(scratch.isValid());
    clock.start();
    x = std::make_unique<XServer>();
    ASSERT_TRUE(x->ready()) << "no X test extension on the display";
    // A desktop has a window manager, which decides who gets the keyboard.
    windowManager = std::make_unique<WindowManager>();
    ASSERT_TRUE(windowManager->running()) << "openbox did not start: " << windowManager->output().toStdString();

    // The desktop's "open this address" goes to a stand-in browser that
    // notes the address it was given.
    const QString bin = scratch.filePath(u"bin"_s);
    QDir().mkpath(bin);
    opened = scratch.filePath(u"opened.txt"_s);
    QFile browser(bin + u"/xdg-open"_s);
    ASSERT_TRUE(browser.open(QIODevice::WriteOnly));
    // The script appends its first argument as a line to opened.txt. arg() fills in only the `%1`,
    // so printf's `%s` survives. The file appears with the first address, which is why
    // openedAddresses() takes a missing file as none opened.
    browser.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(opened).toUtf8());
    // Closing writes the buffered script out before anything can run it; the owner's execute bit
    // set next is what lets a lookup in PATH find it.
    browser.close();
    browser.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Folders of its own: a fresh user to the program, whoever ran before.
    environment = QProcessEnvironment::systemEnvironment();
    const std::pair<QString, QString> folders[] = {
        {u"HOME"_s, u"home"_s},        {u"XDG_CONFIG_HOME"_s, u"config"_s}, {u"XDG_DATA_HOME"_s, u"data"_s},
        {u"XDG_CACHE_HOME"_s, u"cache"_s}, {u"XDG_STATE_HOME"_s, u"state"_s}, {u"XDG_RUNTIME_DIR"_s, u"runtime"_s},
    };
    for (const auto &[variable, folder] : folders) {
        const QString path = scratch.filePath(folder);
        ASSERT_TRUE(QDir().mkpath(path));
        environment.insert(variable, path);
    }
    // The XDG rules ask for a runtime folder that only its owner can use, mode 0700. The program's
    // socket appears in it, as start() expects.
    QFile::setPermissions(scratch.filePath(u"runtime"_s),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(u"PATH"_s, bin + u":"_s + environment.value(u"PATH"_s));
    environment.insert(u"BROWSER"_s, bin + u"/xdg-open"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"QT_LOGGING_RULES"_s, u"kolu.*.debug=true"_s);
    environment.insert(u"KOLU_LOOPBACK_PORT"_s, QString::number(backend.port()));
}

void KoluSystemTest::TearDown()
{
    // Killing the program first completes the log printed below, and leaves nobody writing to the
    // scratch folder when it is removed.
    if (kolu.state() != QProcess::NotRunning) {
        kolu.kill();
        kolu.waitForFinished(5000);
    }
    if (HasFailure()) {
        // logSays() may have taken part of the log already, so the whole is what it kept plus what
        // is still unread.
        std::cerr << "--- kolu's log ---\n" << (koluLog + kolu.readAllStandardError()).toStdString() << std::endl;
        if (windowManager)
            std::cerr << "--- openbox ---\n" << windowManager->output().toStdString() << std::endl;
    }
}

// A failed ASSERT returns from this helper only, as in the other void helpers; the test itself
// goes on unless it checks HasFatalFailure().
void KoluSystemTest::start()
{
    kolu.setProcessEnvironment(environment);
    kolu.setProcessChannelMode(QProcess::SeparateChannels);
    kolu.start(QStringLiteral(KOLU_LOOPBACK_PROGRAM), {});
    ASSERT_TRUE(kolu.waitForStarted(10000));
    const QString socket = environment.value(u"XDG_RUNTIME_DIR"_s) + u"/kolu.socket"_s;
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(socket); }, 20000));
}

void KoluSystemTest::signInUntilReady()
{
    // The setup window opens at the sign-in step, which Return starts. The
    // backend's sign-in page opens in the browser, which comes back through
    // the scheme handler.
    ASSERT_TRUE(spinUntil(
        [&] {
            // Return is typed again on each poll, because an early press can come before the setup
            // window has the keyboard. The address is looked for first, so no further Return is
            // typed once the browser was called.
            if (!openedAddresses().isEmpty())
                return true;
            x->type(XServer::keysymReturn);
            return false;
        },
        30000));
    EXPECT_EQ(runAgain({u"kolu://auth?token=session-token-1&email=ann%40example.com&name=Ann"_s}), 0);
    ASSERT_TRUE(spinUntil([&] { return backend.launchReport().has_value(); }, 90000));
    // A report alone does not prove success, so its phase is checked, and the whole detail is
    // printed when that is not "ready".
    const QJsonObject detail = backend.launchReport()->value(u"detail"_s).toObject();
    ASSERT_EQ(detail.value(u"phase"_s).toString(), u"ready"_s) << QJsonDocument(detail).toJson().toStdString();
}

bool KoluSystemTest::startRecording()
{
    // A second call replaces the recorder, and the blocks heard so far go with the old one.
    recorder = std::make_unique<SinkRecorder>(clock);
    return recorder->start();
}

void KoluSystemTest::openComposerByStartingAgain()
{
    // Noted before the second start, because only a change of focus shows that another window got
    // the keyboard. X uses 0 for no focus and 1 for the window under the pointer, so real windows
    // have ids above 1.
    const unsigned long before = focusedWindow();
    ASSERT_EQ(runAgain({}), 0);
    ASSERT_TRUE(spinUntil([&] { return focusedWindow() > 1 && focusedWindow() != before; }, 20000))
        << "the field's window never got the keyboard";
}

void KoluSystemTest::openComposerByTappingTheTalkKey()
{
    // The wait needs a change of focus, so the field must not have the keyboard already when the
    // key is tapped.
    const unsigned long before = focusedWindow();
    x->type(XServer::keysymControlR);
    ASSERT_TRUE(spinUntil([&] { return focusedWindow() > 1 && focusedWindow() != before; }, 20000))
        << "after a tap of the talk key, the field's window never got the keyboard";
}

// `asked` has to be read from `clock` before the question is sent. Steps whose result is used
// further down are ASSERTs; the others are EXPECTs, so one missing trace does not hide the next.
void KoluSystemTest::expectAnswered(const QString &question, qint64 asked, const char *from)
{
    // Read only now, so backend.answer must still be what it was when the question was asked.
    const QString answer = backend.answer;
    const auto holdsQuestion = [&question](const QString &text) { return text == question; };

    // Heard: the first sound after the question, and enough of it for a sentence.
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(spinUntil([&] { return recorder->firstSoundSince(asked).has_value(); }, 30000))
        << "the answer was never heard";
    // Asked at 12000 with the first loud block at 13450 gives 1450 ms, the recording delay
    // included.
    const qint64 latency = *recorder->firstSoundSince(asked) - asked;
    std::cout << from << " to the first sound of the answer: " << latency << " ms" << std::endl;
    RecordProperty(QStringLiteral("%1_to_first_sound_ms").arg(QLatin1String(from)).toLower().toStdString(),
                   int(latency));
    // Half a second is 50 loud blocks, so a mere click does not pass for a spoken answer.
    EXPECT_TRUE(spinUntil([&] { return recorder->loudMillisecondsSince(asked) >= 500; }, 30000))
        << "only " << recorder->loudMillisecondsSince(asked) << " ms of the answer were heard";

    // Reported on /v1/turns once finished, with the answer as streamed.
    const auto reported = [&]() -> std::optional<QJsonObject> {
        // The first report with this question's text wins, so a test that asks several questions
        // should word each differently.
        for (const QJsonObject &turn : backend.turnReports()) {
            if (holdsQuestion(turn.value(u"question"_s).toString()))
                return turn;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(spinUntil([&] { return reported().has_value(); }, 30000)) << "the turn was never reported";
    EXPECT_EQ(reported()->value(u"answer"_s).toString(), answer);
    EXPECT_EQ(reported()->value(u"status"_s).toString(), u"done"_s);

    // Stored in the history database.
    const auto stored = [&] {
        const auto turns = storedTurns();
        return std::any_of(turns.begin(), turns.end(), [&](const auto &turn) {
            return holdsQuestion(turn.first) && turn.second == answer;
        });
    };
    EXPECT_TRUE(spinUntil(stored, 30000)) << "the turn is not in the history";
}

// The same environment means the same runtime folder, which is how this start meets the running
// program's socket. A crash, a timeout or a failed start all give -1.
int KoluSystemTest::runAgain(const QStringList &arguments)
{
    QProcess again;
    again.setProcessEnvironment(environment);
    again.start(QStringLiteral(KOLU_LOOPBACK_PROGRAM), arguments);
    if (!again.waitForFinished(20000)) {
        again.kill();
        return -1;
    }
    return again.exitStatus() == QProcess::NormalExit ? again.exitCode() : -1;
}

QStringList KoluSystemTest::openedAddresses() const
{
    QFile file(opened);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QList<std::pair<QString, QString>> KoluSystemTest::storedTurns() const
{
    const QString path = environment.value(u"XDG_DATA_HOME"_s) + u"/KOLU/history.sqlite"_s;
    QList<std::pair<QString, QString>> turns;
    // SQLite creates a missing file when it opens it, so without this check a poll could put an
    // empty database where the program keeps its own.
    if (!QFile::exists(path))
        return turns;
    // The braces below end the life of the query and of `db` before removeDatabase(), which needs
    // a connection that nothing uses any more.
    const QString name = u"system-test-history"_s;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            // The query fails while the table does not exist yet; the list is then empty and
            // expectAnswered simply polls again.
            if (query.exec(u"SELECT user, assistant FROM StoredTurn ORDER BY createdAt"_s)) {
                while (query.next())
                    turns.append({query.value(0).toString(), query.value(1).toString()});
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return turns;
}

// Streams name their source by index, so the index of the microphone is looked up first. With a
// source line "3, kolu_mic" and stream lines "17, 3" and "18, 5", the result is 1. A failed pactl
// gives -1, to tell it from no streams.
int KoluSystemTest::microphoneStreams() const
{
    const auto sources = run(u"pactl"_s, {u"list"_s, u"short"_s, u"sources"_s}, environment);
    const auto outputs = run(u"pactl"_s, {u"list"_s, u"short"_s, u"source-outputs"_s}, environment);
    if (!sources || !outputs)
        return -1;
    QString index;
    for (const QByteArray &line : sources->split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() > 1 && fields.at(1) == microphoneSource)
            index = QString::fromUtf8(fields.at(0));
    }
    int streams = 0;
    for (const QByteArray &line : outputs->split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // The comparison adds 1 or 0. The size check drops the empty piece that follows the last
        // newline.
        streams += fields.size() > 1 && QString::fromUtf8(fields.at(1)) == index;
    }
    return streams;
}

bool KoluSystemTest::speakIntoMicrophone(const QString &text)
{
    const QString wave = scratch.filePath(u"question.wav"_s);
    // A little slower than espeak-ng's default, as a person asks a machine.
    if (!run(u"espeak-ng"_s, {u"-v"_s, u"en-us"_s, u"-s"_s, u"140"_s, u"-w"_s, wave, text}, environment))
        return false;
    // The recorder and the backend go on meanwhile.
    QProcess play;
    play.setProcessEnvironment(environment);
    play.start(u"paplay"_s, {QStringLiteral("--device=%1").arg(QLatin1String(outputSink)), wave});
    if (!spinUntil([&] { return play.state() == QProcess::NotRunning; }, 30000)) {
        play.kill();
        play.waitForFinished(5000);
        return false;
    }
    return play.exitStatus() == QProcess::NormalExit && play.exitCode() == 0;
}

bool KoluSystemTest::logSays(const QString &text)
{
    // Reading empties the process's buffer, so the text is kept in koluLog. Searching all of it
    // finds a text split between two reads, but also one logged long before this call.
    koluLog += kolu.readAllStandardError();
    return koluLog.contains(text.toUtf8());
}

unsigned long KoluSystemTest::focusedWindow() const
{
    return x->inputFocus();
}

} // namespace kolu::testing
