#pragma once
// A Wine prefix made for tests the way the launcher's first start makes it:
// with the bundle's prefix builder and its template (about 20 s). Tests that
// run Wine in a prefix make it once per test program and share it.

#include <chrono>
#include <string>

namespace tovimar::testing {

struct PrefixBuild {
    bool ok = false;
    // The builder's output and, on failure, why.
    std::string output;
    double seconds = 0.0;
};

// Builds `prefix` for the bundle at `bundlePath`, with HOME set to `home` for
// the builder and Wine. Waits for the builder (at most `timeout`, then stops
// it) and then for everything Wine ran for the prefix to end (stopWine).
PrefixBuild buildWinePrefix(const std::string& bundlePath, const std::string& prefix,
                            const std::string& home,
                            std::chrono::milliseconds timeout = std::chrono::minutes(10));

}  // namespace tovimar::testing
