/*
 * Signals cancellation as an exception, thrown on a stopped token and recognised later by its
 * type.
 */
#include "Concurrency/Cancellation.h"

namespace kolu {

CancellationError::CancellationError()
    : Error(QStringLiteral("cancelled"))
{
}

void checkCancelled(const std::stop_token &token)
{
    if (token.stop_requested())
        throw CancellationError();
}

bool isCancellation(const std::exception_ptr &error)
{
    // Rethrowing a null pointer is undefined behaviour, so it is answered first.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace kolu
