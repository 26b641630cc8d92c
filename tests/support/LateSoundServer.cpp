/*
 * Runs a private PulseAudio process and a parec process that records the monitor of its null sink.
 * start() writes the server's script, launches the server, polls until it answers and only then
 * begins recording. heardSomething() gathers what the recorder has delivered and scans it for loud
 * samples.
 */
#include "LateSoundServer.h"

#include "TestAsync.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <algorithm>
#include <cmath>

namespace kolu::testing {

LateSoundServer::LateSoundServer(QString folder)
    : m_folder(std::move(folder))
{
    QDir().mkpath(m_folder);
    // The folder also serves as XDG_RUNTIME_DIR, which must be accessible to its owner alone.
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

LateSoundServer::~LateSoundServer()
{
    // The recorder is a client of the server, so it is stopped first.
    for (QProcess *process : {&m_recorder, &m_server}) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

QString LateSoundServer::address() const
{
    return QStringLiteral("unix:") + m_folder + QStringLiteral("/pulse.sock");
}

bool LateSoundServer::start()
{
    QFile script(m_folder + QStringLiteral("/server.pa"));
    if (!script.open(QIODevice::WriteOnly))
        return false;
    script.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1/pulse.sock\n"
                                "load-module module-null-sink sink_name=late_out rate=48000 channels=1\n"
                                "set-default-sink late_out\n")
                     .arg(m_folder)
                     .toUtf8());
    // Closing flushes the buffered text, so the server finds the whole script on disk.
    script.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), address());
    environment.insert(QStringLiteral("HOME"), m_folder);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_folder);
    // No D-Bus session here: the server must not try to start one.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_server.setProcessEnvironment(environment);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // Staying in the foreground keeps the server a direct child, so the destructor's kill()
    // reaches it; an idle time of -1 keeps it up while it has no clients.
    m_server.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--disallow-exit"), QStringLiteral("--use-pid-file=no"), QStringLiteral("-F"),
                    m_folder + QStringLiteral("/server.pa")});
    if (!m_server.waitForStarted(10000))
        return false;
    // A started process may not accept connections yet, and parec would fail against it, so pactl
    // is run until it exits with 0.
    const bool up = spinUntil(
        [&] {
            QProcess probe;
            probe.setProcessEnvironment(environment);
            probe.start(QStringLiteral("pactl"), {QStringLiteral("info")});
            return probe.waitForFinished(5000) && probe.exitCode() == 0;
        },
        60000);
    if (!up)
        return false;
    m_recorder.setProcessEnvironment(environment);
    m_recorder.start(QStringLiteral("parec"),
                     {QStringLiteral("--device=late_out.monitor"), QStringLiteral("--format=float32le"),
                      QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                      QStringLiteral("--latency-msec=10"), QStringLiteral("--raw")});
    return m_recorder.waitForStarted(10000);
}

bool LateSoundServer::heardSomething()
{
    // QProcess fills its buffer while the event loop runs, so a caller that waits for sound must
    // keep the loop turning between calls.
    m_recorded += m_recorder.readAllStandardOutput();
    const auto *samples = reinterpret_cast<const float *>(m_recorded.constData());
    // Counts whole floats only: of 10 bytes, 2 samples are read and the last 2 bytes wait in
    // m_recorded for the next call.
    const qsizetype count = m_recorded.size() / qsizetype(sizeof(float));
    return std::any_of(samples, samples + count, [](float sample) { return std::abs(sample) > 0.02f; });
}

} // namespace kolu::testing
