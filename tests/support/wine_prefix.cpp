#include "tests/support/wine_prefix.h"

#include "platform/bundle.h"
#include "tests/support/test_paths.h"
#include "tests/support/wine_fixture.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <vector>

#include <sys/wait.h>

extern char** environ;

namespace tovimar::testing {

PrefixBuild buildWinePrefix(const std::string& bundlePath, const std::string& prefix,
                            const std::string& home, std::chrono::milliseconds timeout) {
    PrefixBuild build;
    const std::optional<Bundle> bundle = Bundle::atPath(bundlePath);
    if (!bundle) {
        build.output = "no bundle at " + bundlePath;
        return build;
    }
    const std::string builder =
        bundlePath + "/Contents/Frameworks/Winetricks.bundle/Contents/MacOS/makeprefix";
    std::vector<std::string> args = {builder, bundle->resourcePath() + "/wineprefix", prefix,
                                     bundle->bundleIdentifier()};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("HOME=", 0) != 0 && text.rfind("WINEPREFIX=", 0) != 0 &&
            text.rfind("TOVIMAR_WINE_RUNTIME=", 0) != 0 &&
            text.rfind("TOVIMAR_REGISTRY_TOOL=", 0) != 0)
            environment.push_back(text);
    }
    environment.push_back("HOME=" + home);
    // The runtime and the registry tool the launcher finds in that bundle.
    environment.push_back("TOVIMAR_WINE_RUNTIME=" + wineRuntimeOf(bundlePath));
    environment.push_back("TOVIMAR_REGISTRY_TOOL=" + bundlePath +
                          "/Contents/MacOS/tovimar-registry");
    std::filesystem::create_directories(home);

    TempDir scratch("tovimar-prefix-build");
    const std::string logPath = scratch / "builder.log";
    const auto start = std::chrono::steady_clock::now();
    // SIGTERM, so that the builder removes what it has begun.
    const BoundedRun run =
        runBounded(std::move(args), std::move(environment), logPath, timeout, SIGTERM);
    if (!run.started) {
        build.output = "cannot start " + builder;
        return build;
    }
    build.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    build.output = readFile(logPath);
    stopWine(bundlePath, prefix);
    build.ok = run.finished && run.status && WIFEXITED(*run.status) &&
               WEXITSTATUS(*run.status) == 0 && std::filesystem::exists(prefix + "/system.reg");
    if (!build.ok) build.output += run.finished ? "\n(the builder failed)" : "\n(the builder hung)";
    return build;
}

}  // namespace tovimar::testing
