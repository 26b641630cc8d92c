#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace kolu::testing {

// A PulseAudio server that the test starts only when it says so, on a socket
// in `folder` that the program under test was pointed at from its start: one
// null sink, "late_out", as its output, whose monitor the test records.
class LateSoundServer {
public:
    explicit LateSoundServer(QString folder);
    ~LateSoundServer();
    LateSoundServer(const LateSoundServer &) = delete;
    LateSoundServer &operator=(const LateSoundServer &) = delete;

    // What PULSE_SERVER names for it.
    [[nodiscard]] QString address() const;

    // Starts the server and the recording of its output; false when either
    // did not start.
    bool start();
    // Whether anything loud has been played to it since it started.
    bool heardSomething();

private:
    QString m_folder;
    QProcess m_server;
    QProcess m_recorder;
    QByteArray m_recorded;
};

} // namespace kolu::testing
