// KOLU's entry: one process per user session, a tray application whose
// windows open on demand.
#include "App/AppRelauncher.h"
#include "App/AppServices.h"
#include "App/SingleInstance.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(app_kolu_uiPlugin)

using namespace kolu;

namespace {

Q_LOGGING_CATEGORY(lcMain, "kolu.main")

int g_signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: the event loop picks it up.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

struct Arguments {
    std::optional<QString> url;        // a "kolu" callback handed over by the desktop
    std::optional<qint64> replacedPid; // the process this one replaces
};

Arguments parse(const QStringList &arguments)
{
    Arguments parsed;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String(AppRelauncher::replacesOption) && i + 1 < arguments.size()) {
            bool ok = false;
            const qint64 pid = arguments.at(++i).toLongLong(&ok);
            if (ok && pid > 0)
                parsed.replacedPid = pid;
        } else if (argument.startsWith(QLatin1String("kolu:"), Qt::CaseInsensitive)) {
            parsed.url = argument;
        }
    }
    return parsed;
}

// The process being replaced quits once this one runs; its socket is free
// only after it has gone.
void waitForExit(qint64 pid, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    while (::kill(pid_t(pid), 0) == 0 && !deadline.hasExpired())
        QThread::msleep(50);
}

} // namespace

int main(int argc, char *argv[])
{
    // The panel and the stage need a place on screen and to stay on top,
    // which only X11 gives an application: under Wayland KOLU runs on XWayland.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");

    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    const Arguments arguments = parse(rawArguments);
    if (arguments.replacedPid)
        waitForExit(*arguments.replacedPid, std::chrono::seconds(10));

    QApplication::setOrganizationName(QStringLiteral("KOLU"));
    QApplication::setApplicationName(QStringLiteral("KOLU"));
    // No display name: Qt would append it to every title ("KOLU History — KOLU").
    QApplication::setApplicationVersion(QStringLiteral(KOLU_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("app.kolu.KOLU"));
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        QQuickStyle::setStyle(QStringLiteral("Basic"));

        SingleInstance instance;
        if (!instance.listen()) {
            if (!instance.failure().isEmpty()) {
                // Without its socket a second KOLU could start and sign-ins could not return.
                std::fprintf(stderr, "kolu: cannot start: %s\n", qUtf8Printable(instance.failure()));
                return 1;
            }
            // Another KOLU runs: it takes the URL (or nothing) and this one goes.
            SingleInstance::tryHandOff(arguments.url.value_or(QString()));
            return 0;
        }
        if (arguments.url)
            qCInfo(lcMain) << "A sign-in callback arrived before any sign-in began; it is ignored";

        QQmlEngine engine;
        engine.addImportPath(QStringLiteral(":/"));
        AppServices services(engine, instance);

        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
            auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
            QObject::connect(notifier, &QSocketNotifier::activated, &services, [&services] {
                char byte = 0;
                [[maybe_unused]] const ssize_t got = ::read(g_signalPipe[0], &byte, 1);
                services.quit();
            });
            std::signal(SIGTERM, onTerminate);
            std::signal(SIGINT, onTerminate);
        }

        QTimer::singleShot(0, &services, [&services] { services.launch(); });
        result = app.exec();
    }
    // Sound threads of the multimedia backend may still run at exit; the
    // process ends here rather than in their static teardown.
    std::fflush(nullptr);
    std::_Exit(result);
}
