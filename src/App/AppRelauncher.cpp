#include "App/AppRelauncher.h"

#include "App/KeyEventSource.h"

#include <QCoreApplication>
#include <QProcess>

namespace kolu {

AppRelauncher::Command AppRelauncher::ownCommand()
{
    return {QCoreApplication::applicationFilePath(),
            {QString::fromLatin1(replacesOption), QString::number(QCoreApplication::applicationPid())}};
}

QString AppRelauncher::failureNotice()
{
    return QStringLiteral("KOLU could not reopen itself. Quit KOLU and open it again.");
}

bool AppRelauncher::relaunch(AppModel &model, const Command &command, const std::function<void()> &quit)
{
    qint64 pid = 0;
    // startDetached returns only after the program was executed, or with false
    // when it could not be (missing, not executable, no resources).
    if (command.program.isEmpty() || !QProcess::startDetached(command.program, command.arguments, QString(), &pid)) {
        qCWarning(lcKeys) << "Could not start" << command.program << "to reopen KOLU";
        model.show(failureNotice());
        return false;
    }
    qCInfo(lcKeys) << "Reopened KOLU as process" << pid << "; quitting this one";
    if (quit)
        quit();
    else
        QCoreApplication::quit();
    return true;
}

} // namespace kolu
