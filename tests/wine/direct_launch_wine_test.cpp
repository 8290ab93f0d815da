// A direct start with real Wine from the built bundle, on a private X server,
// with a fresh prefix under a temporary HOME.

#include "tests/support/controller_rig.h"
#include "tests/support/wine_fixture.h"
#include "tests/support/xvfb_fixture.h"
#include "wine/bundle_configuration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace tovimar::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The position of `text` in `console` at or after `from`; fails the test when absent.
std::size_t expectAfter(const std::string& console, const std::string& text, std::size_t from) {
    const std::size_t at = console.find(text, from);
    EXPECT_NE(at, std::string::npos) << "missing after position " << from << ": " << text;
    return at == std::string::npos ? from : at + text.size();
}

TEST(DirectLaunchWineTest, MakesPrefixStartsWineAndProgramWindowAppears) {
    const std::string bundlePath = fs::canonical(builtBundlePath()).string();
    ASSERT_TRUE(fs::exists(bundlePath + "/Contents/Frameworks/Wine.bundle"))
        << "the bundle is not built: " << bundlePath;

    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    TempDir home("tovimar-wine-home");
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);

    const std::optional<Bundle> bundle = Bundle::atPath(bundlePath);
    ASSERT_TRUE(bundle.has_value());
    const std::string prefix = home.path() + "/.local/share/" + bundle->bundleIdentifier();
    const std::string runtime = wineRuntimeOf(bundlePath);
    ASSERT_FALSE(runtime.empty());
    WineCleanup cleanup(bundlePath, prefix);

    ControllerRig harness(RigOptions::withoutWindow(bundlePath));
    const auto started = Clock::now();
    harness.controller().startWine(nullptr);
    // The prefix is made while the launcher goes on; Wine starts after it.
    ASSERT_TRUE(harness.turnUntil(
        [&] { return harness.console().ends_with("\n*** starting Wine...\n"); },
        std::chrono::seconds(300)))
        << harness.console();
    const double startSeconds = secondsSince(started);

    // The console, in order: the failed check, the builder, the prefix, the
    // Wine search, the listing and the start.
    const std::string console = harness.console();
    std::size_t at = 0;
    at = expectAfter(console, "Error: ", at);
    at = expectAfter(console, "prefix doesn't exist: " + prefix + "\n", at);
    at = expectAfter(console,
                     "MAKING PREFIX:\n" + bundlePath +
                         "/Contents/Frameworks/Winetricks.bundle/Contents/MacOS/makeprefix\n" +
                         bundlePath + "/Contents/Resources/wineprefix\n" + prefix + "\n",
                     at);
    at = expectAfter(console, "prefix exists: " + prefix + "\n", at);
    at = expectAfter(console, "wine exists: " + runtime + "/bin/wine\n", at);
    at = expectAfter(console, "WINEUSRPATH: " + runtime + "\n", at);
    at = expectAfter(console, "environment: \n", at);
    const std::size_t listing = at;
    at = expectAfter(console, "\n*** starting Wine...\n", at);
    EXPECT_TRUE(console.ends_with("\n*** starting Wine...\n")) << console;
    const std::string lines = console.substr(listing, at - listing);
    EXPECT_NE(lines.find("WINEPREFIX: " + prefix + "\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("WINEDEBUG: -all\n"), std::string::npos) << lines;
    EXPECT_TRUE(fs::is_directory(prefix + "/drive_c"));

    // The program's window: viewable, and owned by a process that runs from
    // inside the bundle with this prefix.
    const auto waiting = Clock::now();
    std::optional<XWindowInfo> window;
    const bool appeared = harness.turnUntil(
        [&] {
            for (const XWindowInfo& w : xvfb.topLevelWindows()) {
                if (!w.viewable || w.pid <= 0) continue;
                for (pid_t pid : wineProcessesOf(bundlePath, prefix)) {
                    if (pid != w.pid) continue;
                    window = w;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(120));
    const double windowSeconds = secondsSince(waiting);
    std::cout << "startWine (prefix creation included): " << startSeconds
              << " s; program window after a further " << windowSeconds << " s" << std::endl;
    RecordProperty("startWineSeconds", std::to_string(startSeconds));
    RecordProperty("windowSeconds", std::to_string(windowSeconds));
    EXPECT_TRUE(appeared) << "no program window on " << xvfb.display();
    if (window)
        std::cout << "window \"" << window->title << "\" of pid " << window->pid << std::endl;

    // Nothing of Wine's output reached the console.
    EXPECT_TRUE(harness.console().ends_with("\n*** starting Wine...\n"));

    EXPECT_TRUE(stopWine(bundlePath, prefix));
    // Both readers see the end of their pipe once every Wine process is gone.
    EXPECT_TRUE(harness.turnUntil(
        [&] {
            const std::string output = harness.standardOutput();
            return output.find("\n EOF\n") != std::string::npos &&
                   output.find("ERROR:  EOF\n") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << harness.standardOutput();
}

}  // namespace
}  // namespace tovimar::testing
