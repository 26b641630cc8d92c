#pragma once

#include "Base/Error.h"

#include <stop_token>

namespace kolu {

// Thrown by a task that noticed its stop token. Never reported as a failure.
class CancellationError : public Error {
public:
    CancellationError();
};

// Throws CancellationError when the token has been stopped.
void checkCancelled(const std::stop_token &token);

// True when the exception is a CancellationError.
[[nodiscard]] bool isCancellation(const std::exception_ptr &error);

} // namespace kolu
