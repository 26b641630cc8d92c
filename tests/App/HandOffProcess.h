#pragma once

// Starts this test binary again as the desktop would start "kolu <url>": a
// second process that hands `url` to the running instance at `socket` and
// exits (the SingleInstanceSecondProcess test).

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace kolu::testing {

class HandOffProcess {
public:
    static constexpr const char *urlVariable = "KOLU_TEST_HANDOFF_URL";
    static constexpr const char *socketVariable = "KOLU_TEST_HANDOFF_SOCKET";

    HandOffProcess(const QString &url, const QString &socket)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(urlVariable), url);
        environment.insert(QString::fromLatin1(socketVariable), socket);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=SingleInstanceSecondProcess.HandsItsUrlOver")});
    }
    ~HandOffProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    [[nodiscard]] bool hasFinished() const { return m_process.state() == QProcess::NotRunning; }
    [[nodiscard]] int exitCode() const
    {
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    [[nodiscard]] QByteArray output() { return m_process.readAll(); }

private:
    QProcess m_process;
};

} // namespace kolu::testing
