#pragma once
// Turning Qt's event loop from a test, with a deadline.

#include "tests/support/test_paths.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>

namespace tovimar::testing {

// Turns the Qt event loop of the calling (main) thread until `done` holds or
// `timeout` has passed; returns `done`'s last answer.
inline bool turnEventLoopUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return pollUntil(done, timeout,
                     [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
}

}  // namespace tovimar::testing
