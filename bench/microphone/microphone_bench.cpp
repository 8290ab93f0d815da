// What the microphone check costs: the time of the whole check with a prefix
// in place, and how long the main thread is busy at a time while it runs.
//
//   tovimar_bench_microphone [--runs N]   (default 5)
//
// Set-up: a private X server, a private PulseAudio daemon whose default input
// is a test microphone (tests/support/pulse_fixture.h), the built bundle and a
// prefix made for the benchmark with the bundle's prefix builder, and the
// launcher's window on Qt's event loop. Each check is started from the menu
// action, as a user starts it, and ends when the label shows the verdict.
//
// Reported per kind of run:
// - whole check: from the action to the verdict;
// - longest main-queue item: the check's own work on the main thread (the
//   action itself included);
// - longest stall: the longest gap between two ticks of a 1 ms heartbeat
//   timer, i.e. everything the main thread did at a stretch (painting too),
//   and time it waited for a core on a loaded machine;
// - longest busy: the most CPU time the main thread used between two ticks,
//   which leaves out the waiting for a core.
// Kinds: "cold", the first check after every Wine process of the prefix has
// ended (Wine starts its server and services first); "warm", checks within a
// few seconds of each other (Wine's server still runs). Baseline: the same
// action without a sound server, i.e. the permission check alone, as the
// launcher had it before the device check.
//
// Targets: whole check under 3 s; main thread never busy over 20 ms at a time.

#include "platform/application.h"
#include "platform/linux/sound_server_pulse.h"
#include "tests/support/controller_rig.h"
#include "tests/support/doubles.h"
#include "tests/support/pulse_fixture.h"
#include "tests/support/qt_doubles.h"
#include "tests/support/test_paths.h"
#include "tests/support/wine_fixture.h"
#include "tests/support/wine_prefix.h"
#include "tests/support/xvfb_fixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The CPU time the calling thread has used.
Clock::duration threadCpuTime() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The longest time the main thread went without turning its event loop, and
// the most CPU time it used in such a gap.
class Heartbeat {
public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        longestGap = longestBusy = {};
        last_ = Clock::now();
        lastCpu_ = threadCpuTime();
        timer_.start();
    }
    void stop() {
        tick();
        timer_.stop();
    }
    Clock::duration longestGap = {};
    Clock::duration longestBusy = {};

private:
    void tick() {
        const Clock::time_point now = Clock::now();
        const Clock::duration cpu = threadCpuTime();
        longestGap = std::max(longestGap, now - last_);
        longestBusy = std::max(longestBusy, cpu - lastCpu_);
        last_ = now;
        lastCpu_ = cpu;
    }

    QTimer timer_;
    Clock::time_point last_;
    Clock::duration lastCpu_ = {};
};

struct Run {
    double wholeMs = 0;
    double longestItemMs = 0;
    double longestStallMs = 0;
    double longestBusyMs = 0;
    std::string label;
};

bool turnUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return tovimar::testing::pollUntil(done, timeout, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    });
}

// The window's Check Microphone item and microphone label, by the names the
// window layout gives them.
struct MicrophoneControls {
    QAction* check = nullptr;
    QLabel* label = nullptr;
};

std::optional<MicrophoneControls> microphoneControlsOf(tovimar::MainWindow& window) {
    MicrophoneControls controls{window.findChild<QAction*>("actionCheckMicrophone"),
                                window.findChild<QLabel*>("microphoneLabel")};
    if (!controls.check || !controls.label) {
        std::fprintf(stderr, "the window has no Check Microphone item or microphone label\n");
        return std::nullopt;
    }
    return controls;
}

Run checkOnce(tovimar::MainWindow& window, const MicrophoneControls& controls,
               tovimar::testing::TimedMainQueue& queue) {
    tovimar::AppDelegate& controller = window.controller();
    QCoreApplication::processEvents();
    Heartbeat heartbeat;
    heartbeat.start();
    queue.takeRuns();
    Run run;
    const Clock::time_point start = Clock::now();
    controls.check->trigger();
    const Clock::duration action = Clock::now() - start;
    turnUntil([&] { return !controller.microphoneCheck; }, 120s);
    run.wholeMs = millis(Clock::now() - start);
    heartbeat.stop();
    run.longestStallMs = millis(heartbeat.longestGap);
    run.longestBusyMs = millis(heartbeat.longestBusy);
    Clock::duration longestItem = action;
    for (const tovimar::testing::TimedMainQueue::Run& item : queue.takeRuns())
        longestItem = std::max(longestItem, item.end - item.start);
    run.longestItemMs = millis(longestItem);
    run.label = controls.label->text().toStdString();
    return run;
}

void print(const char* kind, const std::vector<Run>& runs) {
    if (runs.empty()) return;
    std::vector<double> whole;
    double item = 0, stall = 0, busy = 0;
    for (const Run& r : runs) {
        whole.push_back(r.wholeMs);
        item = std::max(item, r.longestItemMs);
        stall = std::max(stall, r.longestStallMs);
        busy = std::max(busy, r.longestBusyMs);
    }
    std::sort(whole.begin(), whole.end());
    std::printf("%-9s %4zu  %7.0f  %7.0f  %7.0f  %8.2f  %8.1f  %8.1f  %s\n", kind, runs.size(),
                whole.front(), whole[whole.size() / 2], whole.back(), item, busy, stall,
                runs.back().label.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));

    namespace testing = tovimar::testing;
    const std::string bundlePath = testing::builtBundlePath();
    testing::Xvfb xvfb;
    if (!xvfb.ok()) {
        std::fprintf(stderr, "Xvfb: %s\n", xvfb.error().c_str());
        return 1;
    }
    // Wine, the prefix builder and the daemon's clients get private places.
    testing::TempDir dir("tovimar-bench-mic");
    const std::string data = dir / "data";
    testing::ScopedEnv home("HOME", dir / "home");
    testing::ScopedEnv dataHome("XDG_DATA_HOME", data);
    testing::ScopedEnv display("DISPLAY", xvfb.display());
    testing::ScopedEnv wineDebug("WINEDEBUG", "-all");
    const std::optional<tovimar::Bundle> bundle = tovimar::Bundle::atPath(bundlePath);
    if (!bundle) {
        std::fprintf(stderr, "the bundle is not built: %s\n", bundlePath.c_str());
        return 1;
    }
    const std::string prefix = data + "/" + bundle->bundleIdentifier();
    std::printf("Making the prefix...\n");
    std::fflush(stdout);
    const testing::PrefixBuild build = testing::buildWinePrefix(bundlePath, prefix, dir / "home");
    if (!build.ok) {
        std::fprintf(stderr, "no prefix: %s\n", build.output.c_str());
        return 1;
    }
    testing::WineCleanup cleanup(bundlePath, prefix);
    testing::PulseDaemon daemon(testing::SoundSetup::microphone);
    if (!daemon.ok()) {
        std::fprintf(stderr, "pulseaudio: %s\n", daemon.error().c_str());
        return 1;
    }

    QApplication app(argc, argv);
    // The window as the launcher has it, on a queue that times its items.
    auto queue = std::make_shared<testing::TimedMainQueue>();
    const auto rigOptions = [&](bool withSoundServer) {
        testing::RigOptions options = testing::RigOptions::eventLoop();
        options.bundlePath = bundlePath;
        options.doubles.mainQueue = queue;
        options.doubles.application = std::make_shared<testing::RecordingApplication>();
        options.soundServer = withSoundServer;
        return options;
    };
    tovimar::PulseSoundServer soundServer;

    // The sound server's answer alone.
    std::vector<double> asks;
    for (int i = 0; i < 20; ++i) {
        const Clock::time_point start = Clock::now();
        soundServer.inputStatus(500ms);
        asks.push_back(millis(Clock::now() - start));
    }
    std::sort(asks.begin(), asks.end());

    std::vector<Run> baseline, cold, warm;
    {
        testing::ControllerRig rig(rigOptions(false));
        tovimar::MainWindow& window = rig.window();
        window.show();
        const std::optional<MicrophoneControls> controls = microphoneControlsOf(window);
        if (!controls) return 1;
        for (int i = 0; i < runs; ++i) baseline.push_back(checkOnce(window, *controls, *queue));
    }
    {
        testing::ControllerRig rig(rigOptions(true));
        tovimar::MainWindow& window = rig.window();
        window.show();
        const std::optional<MicrophoneControls> controls = microphoneControlsOf(window);
        if (!controls) return 1;
        testing::stopWine(bundlePath, prefix);
        cold.push_back(checkOnce(window, *controls, *queue));
        for (int i = 0; i < runs; ++i) warm.push_back(checkOnce(window, *controls, *queue));
        testing::stopWine(bundlePath, prefix);
        // More cold runs, each after Wine has ended.
        for (int i = 1; i < std::min(runs, 3); ++i) {
            cold.push_back(checkOnce(window, *controls, *queue));
            testing::stopWine(bundlePath, prefix);
        }
    }
    queue->close();

    std::printf(
        "\nSound server's answer (libpulse, 20 asks): min %.1f ms, median %.1f ms, max "
        "%.1f ms\n\n",
        asks.front(), asks[asks.size() / 2], asks.back());
    std::printf("%-9s %4s  %7s  %7s  %7s  %8s  %8s  %8s  %s\n", "check", "runs", "min", "median",
                "max", "item", "busy", "stall", "label");
    std::printf("%-9s %4s  %7s  %7s  %7s  %8s  %8s  %8s\n", "", "", "ms", "ms", "ms", "ms", "ms",
                "ms");
    print("baseline", baseline);
    print("cold", cold);
    print("warm", warm);
    std::printf("\nTargets: whole check < 3000 ms; main thread busy < 20 ms at a time.\n");
    return 0;
}
