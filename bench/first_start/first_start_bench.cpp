// A user's first start, and the start after it, on a private X server with
// real Wine: the bundle this build made (its prefix template) side by side
// with the bundle of before (commit 1ce8778: the prefix builder boots Wine on
// a zip of the program's files, and waits for Wine's server to end).
//
//   tovimar_bench_first_start [--rounds N] [--also NAME=BUNDLE]...
//
// N defaults to 6 (an odd N is made even). --also runs another bundle in
// each round too (a variant of this build, say), reported under NAME.
//
// Each round runs both bundles, each with a HOME of its own and no prefix:
// the start script, then the time until the program's window ("Tovimar") is
// on screen (the first start); the program ends and Wine with it, and the
// script runs again on the prefix now in place (the second start). Each start
// begins with the file system's writes flushed. The bundles take turns at
// running first in a round (the second finds some caches warmer), each as
// often as the other.
//
// Reported: the median (and range) of both starts, the first start's ratio
// to the old one, and the prefix's size on disk. Targets: first start at most
// 6 s median and at most 0.3 of the old one, prefix at most 200 MB, second
// start unchanged or faster (unchanged: within 5 %; repeated runs here spread
// far wider).
//
// The start script is what the launcher runs; the launcher's own part (its
// first supervisor tick after 1 s, ticks every 0.5 s) is the same for both.

#include "tests/support/child_run.h"
#include "tests/support/test_paths.h"
#include "tests/support/wine_fixture.h"
#include "tests/support/xvfb_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovimar::testing::ChildRun;
using tovimar::testing::TempDir;
using tovimar::testing::Xvfb;
using Clock = std::chrono::steady_clock;

const std::string kIdentifier = tovimar::testing::kBundleIdentifier;

struct Contender {
    std::string name;
    std::string bundle;
    std::vector<double> firstStarts;
    std::vector<double> secondStarts;
    std::vector<double> prefixBytes;
    int failures = 0;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Bytes the tree takes on disk (allocated blocks), links not followed.
double diskUsage(const std::string& path) {
    double total = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(path, error); !error && it != fs::end(it);
         it.increment(error)) {
        struct stat info;
        if (::lstat(it->path().c_str(), &info) == 0)
            total += 512.0 * static_cast<double>(info.st_blocks);
    }
    return total;
}

// The process of the program's window on screen; 0 while there is none.
int programWindow(Xvfb& x) {
    for (const auto& window : x.topLevelWindows())
        if (window.title == "Tovimar" && window.viewable) return window.pid > 0 ? window.pid : 1;
    return 0;
}

// One start of `bundle`'s script for `home`: seconds until the window is on
// screen, or nothing. Then the program ends, as when its user closes it, and
// Wine's server with its system processes is left to end by itself (the
// registry reaches the disk, as between a user's starts); what is left after
// a minute is stopped.
std::optional<double> timedStart(Xvfb& x, const std::string& bundle, const std::string& home) {
    const std::string prefix = home + "/.local/share/" + kIdentifier;
    // What the launcher names for a start of `bundle` (a baseline's script of
    // before takes only the prefix).
    auto variables = tovimar::testing::startScriptVariables(prefix);
    variables["TOVIMAR_WINE_RUNTIME"] =
        bundle + "/Contents/Frameworks/Wine.bundle/Contents/Resources";
    variables["TOVIMAR_PREFIX_TEMPLATE"] = bundle + "/Contents/Resources/wineprefix";
    variables["TOVIMAR_PREFIX_BUILDER"] =
        bundle + "/Contents/Frameworks/Winetricks.bundle/Contents/MacOS/makeprefix";
    const auto environment = tovimar::testing::startScriptEnvironment(
        variables, {{"HOME", home}, {"USER", "bench"}, {"DISPLAY", x.display()}});
    std::optional<double> seconds;
    {
        // The writes of the start before (the copy of a prefix, the registry)
        // reach the disk first, so this start does not wait for them.
        ::sync();
        const auto start = Clock::now();
        ChildRun run({bundle + "/Contents/Resources/startwine.sh"}, environment);
        int program = 0;
        if (tovimar::testing::pollUntil([&] { return (program = programWindow(x)) != 0; }, 300s,
                                        [] { std::this_thread::sleep_for(5ms); }))
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        else
            std::fprintf(stderr, "no window from %s:\n%s%s\n", bundle.c_str(), run.out().c_str(),
                         run.err().c_str());
        // The window's process is one of this private X server's, so ours.
        if (program > 1) ::kill(program, SIGTERM);
        auto waitEnv = environment;
        waitEnv.push_back("WINEPREFIX=" + prefix);
        tovimar::testing::runChild(
            {tovimar::testing::wineRuntimeOf(bundle) + "/bin/wineserver", "-w"}, waitEnv, 60s);
        tovimar::testing::stopWine(bundle, prefix);
    }
    tovimar::testing::pollUntil([&] { return programWindow(x) == 0; }, 60s);
    return seconds;
}

void runRound(Xvfb& x, Contender& c) {
    TempDir home("tovimar-bench-home");
    const std::string prefix = home.path() + "/.local/share/" + kIdentifier;
    const auto first = timedStart(x, c.bundle, home.path());
    if (!first) {
        ++c.failures;
        return;
    }
    c.firstStarts.push_back(*first);
    c.prefixBytes.push_back(diskUsage(prefix));
    if (const auto second = timedStart(x, c.bundle, home.path()))
        c.secondStarts.push_back(*second);
    else
        ++c.failures;
    std::printf("  %-9s first %6.2f s   second %6.2f s\n", c.name.c_str(), *first,
                c.secondStarts.empty() ? 0.0 : c.secondStarts.back());
    std::fflush(stdout);
}

void report(const Contender& c) {
    auto range = [](const std::vector<double>& v) {
        if (v.empty()) return std::string("-");
        char text[64];
        std::snprintf(text, sizeof text, "%.2f .. %.2f", *std::min_element(v.begin(), v.end()),
                      *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };
    std::printf("%-9s first start  median %6.2f s  (%s, %zu runs)\n", c.name.c_str(),
                median(c.firstStarts), range(c.firstStarts).c_str(), c.firstStarts.size());
    std::printf("%-9s second start median %6.2f s  (%s, %zu runs)\n", c.name.c_str(),
                median(c.secondStarts), range(c.secondStarts).c_str(), c.secondStarts.size());
    std::printf("%-9s prefix on disk %7.1f MB   bundle on disk %7.1f MB%s\n", c.name.c_str(),
                median(c.prefixBytes) / 1e6, diskUsage(c.bundle) / 1e6,
                c.failures ? "   (some starts failed)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 6;
    std::vector<Contender> others;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--also") == 0 && i + 1 < argc) {
            const std::string named = argv[++i];
            const std::size_t at = named.find('=');
            if (at == std::string::npos || at == 0 || at + 1 == named.size()) {
                std::fprintf(stderr, "--also takes NAME=BUNDLE, not %s\n", named.c_str());
                return 2;
            }
            others.push_back({named.substr(0, at), named.substr(at + 1), {}, {}, {}, 0});
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--also NAME=BUNDLE]...\n", argv[0]);
            return 2;
        }
    }
    if (rounds < 2) rounds = 2;
    rounds += rounds % 2;

    const std::string built = tovimar::testing::builtBundlePath();
    if (!fs::exists(built + "/Contents/Resources/wineprefix/version")) {
        std::fprintf(stderr, "the bundle is not built: %s\n", built.c_str());
        return 1;
    }
    TempDir work("tovimar-bench-first-start");
    const std::string baseline = work / "Baseline.app";
    const auto made = tovimar::testing::runChild(
        {std::string(tovimar::testing::sourceDir()) + "/bench/first_start/make_baseline_bundle.sh",
         tovimar::testing::sourceDir(), built, baseline},
        tovimar::testing::childEnvironment({}), 300s);

    std::vector<Contender> contenders = {{"template", built, {}, {}, {}, 0}};
    contenders.insert(contenders.end(), others.begin(), others.end());
    if (made.status == 0)
        contenders.push_back({"before", baseline, {}, {}, {}, 0});
    else
        std::printf("note: no bundle of before to compare with: %s\n", made.err.c_str());

    Xvfb x;
    if (!x.ok()) {
        std::fprintf(stderr, "no X server: %s\n", x.error().c_str());
        return 1;
    }
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d\n", round + 1);
        // Alternating order, so neither always finds the caches the other left.
        if (round % 2) std::reverse(contenders.begin(), contenders.end());
        for (Contender& c : contenders) runRound(x, c);
        if (round % 2) std::reverse(contenders.begin(), contenders.end());
    }

    std::printf("\n");
    for (const Contender& c : contenders) report(c);
    // The figures beside the bundle of before, the baseline; a judgement is
    // the reader's, with the targets of the day.
    const Contender& now = contenders.front();
    if (made.status == 0) {
        const Contender& before = contenders.back();
        std::printf("first start: %.2f of before; second start: %.2f of before\n",
                    median(now.firstStarts) / median(before.firstStarts),
                    median(now.secondStarts) / median(before.secondStarts));
    }
    return 0;
}
