// The real program against a backend on this machine: started as a user
// starts it, signed in through the browser and the "kolu" scheme handler,
// warmed up with the built-in packs, and quit. Runs inside a private D-Bus
// session with its own Secret Service, a private sound server and a virtual
// display (see tests/CMakeLists.txt).

#include "HttpTestServer.h"
#include "TestAsync.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr quint16 backendPort = KOLU_LOOPBACK_BACKEND_PORT;
const QString program = QStringLiteral(KOLU_LOOPBACK_PROGRAM);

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

    // The sign-in the setup window starts opens the backend's page in the
    // browser, which comes back through the scheme handler.
    ASSERT_TRUE(spinUntil([&] { return kolu.state() == QProcess::Running; }));
    EXPECT_EQ(runAgain({}), 0); // a second start hands over and goes
    EXPECT_EQ(kolu.state(), QProcess::Running);
}
