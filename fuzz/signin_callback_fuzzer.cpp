// Reads arbitrary text as the address the browser hands back after sign-in.
// Every malformed one is a failed sign-in; an accepted one carries a token
// and an e-mail address.

#include "KOLUKit/KOLUServer.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <cstdlib>

using namespace kolu;

namespace {

void check(const SignInCallback::Result &result)
{
    if (const auto *signedIn = std::get_if<SignedIn>(&result)) {
        if (signedIn->token.isEmpty() || signedIn->email.isEmpty())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    check(SignInCallback::parse(text));
    check(SignInCallback::parse(QUrl(text)));
    check(SignInCallback::parse(QStringLiteral("kolu://auth?") + text));
    return 0;
}
