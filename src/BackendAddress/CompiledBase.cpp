#include "KOLUKit/KOLUServer.h"

// The backend's address is fixed when the program is built. This file alone
// carries it, so a build can make a second program that talks to a local
// backend without compiling anything else twice.
#ifndef KOLU_BACKEND_URL
#error "KOLU_BACKEND_URL must be defined"
#endif

namespace kolu {

QUrl KOLUServer::compiledBase()
{
    static const QUrl base(QStringLiteral(KOLU_BACKEND_URL), QUrl::StrictMode);
    return base;
}

} // namespace kolu
