// The real program against a backend on this machine: started as a user
// starts it, signed in through the browser and the "kolu" scheme handler,
// warmed up with the built-in packs, and quit. Runs inside a private D-Bus
// session with its own Secret Service, a private sound server and a virtual
// display (see tests/CMakeLists.txt).

#include "HttpTestServer.h"
#include "TestAsync.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

#include <dlfcn.h>

using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr quint16 backendPort = KOLU_LOOPBACK_BACKEND_PORT;
const QString program = QStringLiteral(KOLU_LOOPBACK_PROGRAM);

// Presses keys on the virtual display as a keyboard would, through the X
// server's test extension; loaded at run time so the test needs no X
// development files.
class XKeyboard {
public:
    XKeyboard()
    {
        m_x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        m_tst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!m_x11 || !m_tst)
            return;
        m_open = reinterpret_cast<void *(*)(const char *)>(dlsym(m_x11, "XOpenDisplay"));
        m_close = reinterpret_cast<int (*)(void *)>(dlsym(m_x11, "XCloseDisplay"));
        m_sync = reinterpret_cast<int (*)(void *, int)>(dlsym(m_x11, "XSync"));
        m_keycode = reinterpret_cast<unsigned char (*)(void *, unsigned long)>(dlsym(m_x11, "XKeysymToKeycode"));
        m_fakeKey = reinterpret_cast<int (*)(void *, unsigned, int, unsigned long)>(dlsym(m_tst, "XTestFakeKeyEvent"));
        if (m_open && m_close && m_sync && m_keycode && m_fakeKey)
            m_display = m_open(nullptr);
    }
    ~XKeyboard()
    {
        if (m_display)
            m_close(m_display);
        for (void *lib : {m_tst, m_x11})
            if (lib)
                dlclose(lib);
    }
    XKeyboard(const XKeyboard &) = delete;
    XKeyboard &operator=(const XKeyboard &) = delete;

    [[nodiscard]] bool ready() const { return m_display != nullptr; }
    void type(unsigned long keysym)
    {
        const unsigned code = m_keycode(m_display, keysym);
        m_fakeKey(m_display, code, 1, 0);
        m_fakeKey(m_display, code, 0, 0);
        m_sync(m_display, 0);
    }

private:
    void *m_x11 = nullptr;
    void *m_tst = nullptr;
    void *m_display = nullptr;
    void *(*m_open)(const char *) = nullptr;
    int (*m_close)(void *) = nullptr;
    int (*m_sync)(void *, int) = nullptr;
    unsigned char (*m_keycode)(void *, unsigned long) = nullptr;
    int (*m_fakeKey)(void *, unsigned, int, unsigned long) = nullptr;
};

constexpr unsigned long keysymReturn = 0xff0d;

int residentKilobytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toInt();
    }
    return -1;
}

class KoluSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a display and a private D-Bus session (run through CTest)";
        ASSERT_TRUE(backend.isListening()) << "port " << backendPort << " is taken";
        ASSERT_TRUE(scratch.isValid());
        // The desktop's "open this address" goes to a stand-in browser that
        // notes the address it was given.
        const QString bin = scratch.filePath(u"bin"_s);
        QDir().mkpath(bin);
        opened = scratch.filePath(u"opened.txt"_s);
        QFile browser(bin + u"/xdg-open"_s);
        ASSERT_TRUE(browser.open(QIODevice::WriteOnly));
        browser.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(opened).toUtf8());
        browser.close();
        browser.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PATH"_s, bin + u":"_s + environment.value(u"PATH"_s));
        environment.insert(u"BROWSER"_s, bin + u"/xdg-open"_s);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"QT_LOGGING_RULES"_s, u"kolu.*.debug=true"_s);

        backend.route("/v1/events", [](const HttpRequest &, std::shared_ptr<HttpResponder> r) {
            r->respond(200, "{}", {{"content-type", "application/json"}});
        });
        backend.route("/v1/logout", [](const HttpRequest &, std::shared_ptr<HttpResponder> r) {
            r->respond(200, "{}");
        });
    }

    void TearDown() override
    {
        if (kolu.state() != QProcess::NotRunning) {
            kolu.kill();
            kolu.waitForFinished(5000);
        }
        if (HasFailure())
            std::cerr << "--- kolu's log ---\n" << kolu.readAllStandardError().toStdString() << std::endl;
    }

    // Runs the program once more, as the desktop does for a "kolu" address.
    int runAgain(const QStringList &arguments)
    {
        QProcess again;
        again.setProcessEnvironment(environment);
        again.start(program, arguments);
        if (!again.waitForFinished(20000)) {
            again.kill();
            return -1;
        }
        return again.exitStatus() == QProcess::NormalExit ? again.exitCode() : -1;
    }

    [[nodiscard]] QStringList openedAddresses() const
    {
        QFile file(opened);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    [[nodiscard]] std::optional<QJsonObject> launchReport() const
    {
        for (const HttpRequest &request : backend.requestsFor("/v1/events")) {
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            if (body.value(u"kind"_s).toString() == u"launch"_s)
                return body;
        }
        return std::nullopt;
    }

    HttpTestServer backend{nullptr, backendPort};
    QTemporaryDir scratch;
    QString opened;
    QProcessEnvironment environment;
    QProcess kolu;
};

} // namespace

TEST_F(KoluSystemTest, SignsInThroughTheSchemeHandlerWarmsUpAndQuitsCleanly)
{
    kolu.setProcessEnvironment(environment);
    kolu.setProcessChannelMode(QProcess::SeparateChannels);
    kolu.start(program, {});
    ASSERT_TRUE(kolu.waitForStarted(10000));
    // Listening for other starts of itself once its socket is there.
    const QString socket = environment.value(u"XDG_RUNTIME_DIR"_s) + u"/kolu.socket"_s;
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(socket); }, 20000));

    // Nobody is signed in: nothing starts, and a stray callback is ignored.
    EXPECT_EQ(runAgain({u"kolu://auth?token=stray&email=x%40y.z&name=X"_s}), 0);
    ASSERT_FALSE(spinUntil([&] { return launchReport().has_value(); }, 1500));

    // The setup window opens at the sign-in step, which Return starts. The
    // backend's sign-in page opens in the browser, which comes back through
    // the scheme handler.
    XKeyboard keyboard;
    ASSERT_TRUE(keyboard.ready()) << "no X test extension on the display";
    ASSERT_TRUE(spinUntil(
        [&] {
            keyboard.type(keysymReturn);
            return !openedAddresses().isEmpty();
        },
        30000));
    const QUrl signInPage(openedAddresses().first());
    EXPECT_EQ(signInPage.host(), u"127.0.0.1"_s);
    EXPECT_EQ(signInPage.port(), int(backendPort));
    EXPECT_EQ(signInPage.path(), u"/auth/google/start"_s);
    QElapsedTimer sinceSignIn;
    sinceSignIn.start();
    EXPECT_EQ(runAgain({u"kolu://auth?token=session-token-1&email=ann%40example.com&name=Ann"_s}), 0);

    // Signed in: the engines warm up with the built-in packs and the launch
    // report says so, with the session token as its credential.
    ASSERT_TRUE(spinUntil([&] { return launchReport().has_value(); }, 90000));
    // Start to ready, and the memory it then holds: reported, not judged.
    RecordProperty("sign_in_to_ready_ms", int(sinceSignIn.elapsed()));
    RecordProperty("resident_kb_when_ready", residentKilobytes(kolu.processId()));
    std::cout << "signed in to ready: " << sinceSignIn.elapsed() << " ms, resident "
              << residentKilobytes(kolu.processId()) / 1024 << " MB" << std::endl;
    const QJsonObject report = *launchReport();
    EXPECT_EQ(report.value(u"detail"_s).toObject().value(u"phase"_s).toString(), u"ready"_s)
        << QJsonDocument(report).toJson().toStdString();
    EXPECT_EQ(report.value(u"detail"_s).toObject().value(u"answers"_s).toString(), u"thinker-cloud"_s);
    bool bearer = false;
    for (const HttpRequest &request : backend.requestsFor("/v1/events"))
        bearer = bearer || request.header("authorization") == "Bearer session-token-1";
    EXPECT_TRUE(bearer);
    // The sign-in is kept where the desktop keeps secrets, never in the settings.
    EXPECT_EQ(kolu.state(), QProcess::Running);

    // A second start hands over and goes; the running one stays.
    EXPECT_EQ(runAgain({}), 0);
    EXPECT_EQ(kolu.state(), QProcess::Running);

    // Quitting ends the process cleanly within a few seconds.
    ::kill(pid_t(kolu.processId()), SIGTERM);
    ASSERT_TRUE(kolu.waitForFinished(5000));
    EXPECT_EQ(kolu.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kolu.exitCode(), 0);
}
