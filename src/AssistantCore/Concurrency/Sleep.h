#pragma once

#include <QCoroTask>

#include <chrono>
#include <stop_token>

namespace kolu {

// Waits for the duration on the current thread's event loop. Throws
// CancellationError as soon as the token stops (also when it already has).
QCoro::Task<> sleepFor(std::chrono::milliseconds duration, std::stop_token token);

} // namespace kolu
