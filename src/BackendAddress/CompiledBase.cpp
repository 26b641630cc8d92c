#include "KOLUKit/KOLUServer.h"

#ifdef KOLU_BACKEND_PORT_VARIABLE
#include <QtGlobal>
#endif

// The backend's address is fixed when the program is built. This file alone
// carries it, so a build can make a second program that talks to a local
// backend without compiling anything else twice.
#ifndef KOLU_BACKEND_URL
#error "KOLU_BACKEND_URL must be defined"
#endif

namespace kolu {

#ifdef KOLU_BACKEND_PORT_VARIABLE
namespace {

// The loopback twin's backend listens on a port its test chose when it ran,
// so that two runs on one machine never meet; only the port is taken from
// outside, the host stays this machine.
QUrl loopbackBase()
{
    QUrl base(QStringLiteral(KOLU_BACKEND_URL), QUrl::StrictMode);
    bool ok = false;
    const int port = qEnvironmentVariable(KOLU_BACKEND_PORT_VARIABLE).toInt(&ok);
    if (ok && port > 0 && port <= 65535) {
        base.setPort(port);
    } else {
        // Port 0 is refused at once: every request fails with a clear error.
        qWarning("%s does not name a port: the loopback backend cannot be reached", KOLU_BACKEND_PORT_VARIABLE);
        base.setPort(0);
    }
    return base;
}

} // namespace
#endif

QUrl KOLUServer::compiledBase()
{
#ifdef KOLU_BACKEND_PORT_VARIABLE
    static const QUrl base = loopbackBase();
#else
    static const QUrl base(QStringLiteral(KOLU_BACKEND_URL), QUrl::StrictMode);
#endif
    return base;
}

} // namespace kolu
