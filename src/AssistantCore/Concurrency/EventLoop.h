#pragma once

#include <functional>

class QThread;

namespace kolu {

// Runs fn on a later turn of the given thread's event loop (the current
// thread's when none is given). Safe to call from any thread.
void postToThread(QThread *thread, std::function<void()> fn);
void postToCurrentThread(std::function<void()> fn);

} // namespace kolu
