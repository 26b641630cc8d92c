#pragma once

// A real window manager (openbox) on the test's own X display, as a person's
// desktop has one: it decides which window gets the keyboard, so tests of
// focus see what a user would. Started by the test itself and stopped when
// this object goes; its files stay in a scratch folder.

#include "XServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>

namespace kolu::testing {

class WindowManager {
public:
    // Starts openbox, unless a window manager runs already, and waits until
    // it manages the screen; running() tells whether one does.
    explicit WindowManager(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        XServer x;
        if (!x.ready())
            return;
        if (x.hasWindowManager()) {
            m_running = true; // one is there already
            return;
        }
        if (openbox.isEmpty() || !m_scratch.isValid())
            return;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_scratch.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_scratch.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_scratch.filePath(QStringLiteral("cache")));
        m_process.setProcessEnvironment(environment);
        // To a file, so a test that does not turn its event loop never leaves
        // openbox blocked on a full pipe.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_scratch.filePath(QStringLiteral("openbox.log")));
        // Openbox owns the screen some time before it manages what is mapped:
        // a window shown in between is never mapped. It runs the startup
        // command once it manages windows.
        const QString started = m_scratch.filePath(QStringLiteral("started"));
        // Its account of focus decisions explains a window that never got the keyboard.
        m_process.start(openbox, {QStringLiteral("--sm-disable"), QStringLiteral("--debug-focus"),
                                  QStringLiteral("--startup"), QStringLiteral("touch ") + started});
        if (!m_process.waitForStarted(int(limit.count())))
            return;
        // The event loop of the caller may not run here: poll.
        const QDeadlineTimer deadline(limit);
        while (!QFile::exists(started) && m_process.state() == QProcess::Running && !deadline.hasExpired())
            QThread::msleep(20);
        m_running = QFile::exists(started) && x.hasWindowManager() && m_process.state() == QProcess::Running;
    }
    ~WindowManager()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

    [[nodiscard]] bool running() const { return m_running; }
    // What openbox said, for a failure message.
    [[nodiscard]] QByteArray output() const
    {
        QFile log(m_scratch.filePath(QStringLiteral("openbox.log")));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_scratch;
    QProcess m_process;
    bool m_running = false;
};

} // namespace kolu::testing
