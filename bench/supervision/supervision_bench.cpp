// What supervising a start costs, on a private X server (Xvfb) that also
// shows the launcher's window (Qt's xcb platform on that server).
//
//   tovimar_bench_supervision [--benchmark_...] [--wait-seconds=N]
//                             [--latency-runs=N] [--wine-runs=N]
//                             [--busy-indicator-only=1]
//                             [--kill-all-rounds=N] [--start-rounds=N]
//
// 1. The window check with 10, 200, 1,000 and 3,000 top-level windows on the
//    display: the program's one window at the bottom of the stack, off screen
//    (the whole list is walked) and on screen; the first check after
//    connecting apart. Target: at most 2 ms with 1,000 windows.
// 2. Waiting for the program's window, at the machine's own process count and
//    with 500 and 2,000 idle processes of the benchmark's own on top: the
//    program has been found and its window is not on screen, so every tick
//    does everything. For each count, side by side, the tick as it was (the
//    two shell pipelines over `ps`, run on the main thread; a copy of them is
//    kept in tests/support/shell_pipeline_table.h, and nowhere else) and as
//    it is (one look at /proc and the window check on the background queue):
//      - the main thread's time per tick (both halves of the tick as main-
//        queue items) and the whole tick (first half's start to second's end);
//        targets: at most 2 ms at the machine's count, 5 ms with 2,000 more;
//      - the CPU the launcher's process takes per minute of waiting (its
//        threads and the children it has reaped), beside the window with its
//        busy indicator alone, measured in the same run; target: at most 1%
//        of a core more than the window alone at the machine's count;
//      - the longest time the main thread takes to answer a ping (an event
//        posted from another thread every 10 ms); target: within 20 ms;
//      - the bare lists: the two pipelines without the launcher, and one look
//        at /proc for both.
//    The busy indicator's own cost: the window waiting with its indicator
//    stopped, then running as it was (every frame of the style's animation,
//    about 60 a second) and as it is (stepped, 8 frames a second):
//    the launcher's CPU and the X server's, and the frames painted. Target:
//    the indicator's own cost at most 1% of a core, the launcher waiting
//    with it at most 2% in all.
//    Kill All at the machine's count and with 2,000 idle processes more, its
//    look as it was (on the main thread) and as it is (on the background
//    queue): the main thread's time per Kill All and the longest ping answer;
//    target: the window answers within 20 ms.
//    The start at the same counts, its look at the system (the bundle's
//    processes, a copy of the program that runs already) as it was (in the
//    press, on the main thread) and as it is (on the background queue): the
//    main thread's time after a press and the longest ping answer; target:
//    the window answers within 20 ms.
// 3. The time from the program's window being mapped to the supervisor's
//    success decision, over several runs: first with an X client of the
//    benchmark's own that maps after a varying delay, then with the built
//    bundle's demo program under Wine (when the bundle is built; --wine-runs=0
//    skips it). It should stay within one tick interval (0.5 s) plus the
//    tick's own work.

#include "controller/program_configuration.h"
#include "platform/application.h"
#include "platform/background_queue.h"
#include "platform/diagnostic_output.h"
#include "platform/file_manager.h"
#include "platform/linux/background_queue_posix.h"
#include "platform/linux/process_table_proc.h"
#include "platform/linux/window_server_x11.h"
#include "platform/pipe.h"
#include "platform/process_info.h"
#include "platform/process_table.h"
#include "platform/qt/controls_qt.h"
#include "platform/qt/main_queue_qt.h"
#include "supervision/process_finder.h"
#include "supervision/window_detection.h"
#include "tests/support/controller_rig.h"
#include "tests/support/doubles.h"
#include "tests/support/qt_doubles.h"
#include "tests/support/shell_pipeline_table.h"
#include "tests/support/spawned_process.h"
#include "tests/support/system_doubles.h"
#include "tests/support/test_paths.h"
#include "tests/support/wine_fixture.h"
#include "tests/support/xvfb_fixture.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

namespace tovimar {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ShellPipelineTable;
using testing::SpawnedProcess;
using testing::TempDir;
using testing::TimedMainQueue;
using testing::TimingWindowServer;
using namespace std::chrono_literals;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double maximum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

// Standard output into /dev/null, so the cost of the writes stays in.
std::shared_ptr<DiagnosticOutput> nullOutput() {
    return std::make_shared<testing::NullOutput>(testing::NullOutput::Writes::toDevNull);
}

// Runs a command line through the shell with nothing of the launcher in
// between: spawn, read standard output to its end, reap.
std::string runBare(const std::string& commandLine) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, devNull, 2);
    const char* argv[] = {"/bin/bash", "-c", commandLine.c_str(), nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, "/bin/bash", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(devNull);
    std::string output;
    char buffer[65536];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return output;
}

// A directory laid out as a bundle, holding copies of programs so that their
// processes' executables lie inside it.
struct BenchBundle {
    explicit BenchBundle(const TempDir& dir, const std::string& name)
        : path(dir / name), resources(path + "/Contents/Resources") {
        std::filesystem::create_directories(resources);
        std::filesystem::create_directories(path + "/Contents/MacOS");
    }
    std::string copy(const std::string& from, const std::string& name) const {
        const std::string to = resources + "/" + name;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        chmod(to.c_str(), 0755);
        return to;
    }
    std::string path;
    std::string resources;
};

// Everything the benchmarks share: the display, and a bundle with a running
// "script" and "program" (an X client with an unmapped window).
struct Bench {
    testing::Xvfb xvfb;
    TempDir dir{"tovimar-bench"};
    BenchBundle bundle{dir, "Bench.app"};
    std::shared_ptr<WindowServer> x11;
    std::unique_ptr<SpawnedProcess> script;
    std::unique_ptr<SpawnedProcess> program;

    bool setUp() {
        x11 = makeX11WindowServer();
        const std::string sleeper = bundle.copy("/bin/sleep", "wineserver");
        script = std::make_unique<SpawnedProcess>(std::vector<std::string>{sleeper, "3600"});
        program = startClient(bundle.copy(TOVIMAR_X_CLIENT, wineProgramExeName), {"unmap"});
        return program != nullptr;
    }

    static std::unique_ptr<SpawnedProcess> startClient(const std::string& path,
                                                       std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), path);
        auto client = std::make_unique<SpawnedProcess>(arguments);
        const auto line = client->readLine(60s);
        if (!line || line->rfind("ready", 0) != 0) {
            std::fprintf(stderr, "X client %s did not start\n", path.c_str());
            return nullptr;
        }
        return client;
    }
};

Bench* bench = nullptr;

// ---- 1. The window check ----

struct WindowScene {
    std::unique_ptr<SpawnedProcess> target, others;
    bool start(int windows, bool onScreen) {
        target = Bench::startClient(TOVIMAR_X_CLIENT, {onScreen ? "map" : "unmap"});
        others =
            Bench::startClient(TOVIMAR_X_CLIENT, {"map", "--count", std::to_string(windows - 1)});
        return target && others;
    }
};

// The window check with `range(0)` top-level windows: the program's one at
// the bottom, the others another client's. range(1): the program's window on
// screen. Steady state: the window server has seen the display before.
void BM_WindowCheck(benchmark::State& state) {
    const int windows = static_cast<int>(state.range(0));
    WindowScene scene;
    if (!scene.start(windows, state.range(1) != 0)) {
        state.SkipWithError("X clients did not start");
        return;
    }
    const int pid = scene.target->pid();
    auto server = makeX11WindowServer();
    for (auto _ : state) benchmark::DoNotOptimize(isWindowOnScreen(*server, pid));
    state.counters["windows"] = static_cast<double>(bench->xvfb.topLevelWindows().size());
}
BENCHMARK(BM_WindowCheck)
    ->ArgsProduct({{10, 200, 1000, 3000}, {0, 1}})
    ->ArgNames({"windows", "on_screen"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The first check of a window server that has not seen the display yet: what
// a tick pays once per connection.
void firstWindowChecks() {
    std::printf("\nThe window check, first call after connecting (median of 5):\n");
    for (int windows : {10, 200, 1000, 3000}) {
        WindowScene scene;
        if (!scene.start(windows, false)) return;
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            auto server = makeX11WindowServer();
            const auto start = Clock::now();
            benchmark::DoNotOptimize(isWindowOnScreen(*server, scene.target->pid()));
            times.push_back(millisecondsSince(start));
        }
        std::printf("  %5d windows  %8.2f ms\n", windows, median(times));
    }
}

// ---- 2. Waiting for the window ----

// Idle processes of the benchmark's own, ended and reaped when it goes.
class IdleProcesses {
public:
    explicit IdleProcesses(int count) {
        const char* argv[] = {"/bin/sleep", "3600", nullptr};
        for (int i = 0; i < count; ++i) {
            pid_t pid = -1;
            if (posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv),
                            environ) == 0)
                pids_.push_back(pid);
        }
    }
    ~IdleProcesses() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    IdleProcesses(const IdleProcesses&) = delete;
    IdleProcesses& operator=(const IdleProcesses&) = delete;

private:
    std::vector<pid_t> pids_;
};

int processCount() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit)) ++count;
    }
    return count;
}

// Posts an event to the main thread every 10 ms from a thread of its own and
// notes how long each took to be handled.
class Pinger final : public QObject {
public:
    Pinger() : thread_([this] { run(); }) {}
    ~Pinger() override {
        stop_ = true;
        thread_.join();
        QCoreApplication::removePostedEvents(this);
    }
    double longestMilliseconds() {
        std::lock_guard lock(mutex_);
        return longest_;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        longest_ = 0;
    }
    bool event(QEvent* event) override {
        if (event->type() != kPing) return QObject::event(event);
        const auto sent = static_cast<Ping*>(event)->sent;
        std::lock_guard lock(mutex_);
        longest_ = std::max(longest_, millisecondsSince(sent));
        return true;
    }

private:
    static constexpr QEvent::Type kPing = static_cast<QEvent::Type>(QEvent::User + 7);
    struct Ping final : QEvent {
        Ping() : QEvent(kPing), sent(Clock::now()) {}
        Clock::time_point sent;
    };
    void run() {
        while (!stop_) {
            QCoreApplication::postEvent(this, new Ping());
            std::this_thread::sleep_for(10ms);
        }
    }
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    double longest_ = 0;
    std::thread thread_;
};

double cpuSeconds() {
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
           seconds(children.ru_stime);
}

// Runs Qt's event loop for `d`, sleeping in it between events as the
// launcher's own loop does.
void turnFor(Clock::duration d) {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(d), &loop,
                       &QEventLoop::quit);
    loop.exec();
}

bool turnUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        turnFor(20ms);
    }
    return true;
}

// The CPU seconds process `pid` has taken (its user and system time).
double processCpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 3 to 15 follow the name; utime and stime are 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct WaitFigures {
    double mainPerTick = 0, mainPerTickMax = 0, mainCpuMax = 0, wholeTick = 0, cpuPercent = 0,
           pingMax = 0;
    int ticks = 0;
    // The X server's CPU meanwhile, and the busy indicator's frames a second.
    double serverCpuPercent = 0, framesPerSecond = 0;
};

// The launcher's window on Qt's event loop over the benchmark's bundle and
// display, its main-queue items timed by `queue`, its output dropped.
testing::RigOptions windowOnTheEventLoop(std::shared_ptr<TimedMainQueue> queue) {
    testing::RigOptions options;
    options.queue = testing::RigOptions::Queue::qt;
    options.bundlePath = bench->bundle.path;
    options.doubles.mainQueue = std::move(queue);
    options.doubles.application = std::make_shared<testing::RecordingApplication>();
    options.doubles.windowServer = bench->x11;
    options.doubles.standardOutput = nullOutput();
    return options;
}

// How the window's busy indicator runs while the launcher waits.
enum class Indicator { stopped, everyFrame, stepped };

enum class Finder { shellPipelines, procTable };

// The launcher's window, its busy indicator running, on Qt's event loop;
// with `finder`, supervising a start whose program is found and whose window
// is not on screen, for `seconds`.
WaitFigures waitForTheWindow(std::optional<Finder> finder, double seconds,
                             Indicator indicator = Indicator::stepped) {
    auto queue = std::make_shared<TimedMainQueue>();
    auto shell = std::make_shared<ShellPipelineTable>();
    testing::RigOptions options = windowOnTheEventLoop(queue);
    if (finder == Finder::shellPipelines) {
        // As it was: everything on the main thread.
        options.doubles.processTable = shell;
        options.doubles.backgroundQueue = std::make_shared<testing::InlineBackgroundQueue>();
    } else {
        options.doubles.processTable = std::make_shared<ProcProcessTable>(nullOutput());
        options.doubles.backgroundQueue = std::make_shared<ThreadBackgroundQueue>();
    }
    testing::ControllerRig rig(std::move(options));
    AppDelegate& c = rig.controller();
    shell->attach(c);
    rig.windowWidget().show();
    auto* bar = dynamic_cast<QtProgressIndicator*>(c.runningIndicator);
    if (bar && indicator == Indicator::everyFrame) bar->setFrameInterval(0ms);
    if (indicator != Indicator::stopped) c.runningIndicator->startAnimation();
    turnFor(500ms);

    Pinger pinger;
    if (finder) {
        c.existingWinePIDs = {};
        c.checkWineCount = 0;
        c.tovimarPID = 0;
        c.doingCancel = false;
        c.buttonAction = ButtonActionType::cancel;
        queue->asyncAfter(0.0, [&c] { c.checkWine(); });
        // Past the first sighting, into the steady wait.
        turnFor(1500ms);
    }
    queue->takeRuns();
    pinger.reset();
    const double cpuBefore = cpuSeconds();
    const double serverBefore = processCpuSeconds(bench->xvfb.serverPID());
    const long framesBefore = bar ? bar->framesShown() : 0;
    const auto start = Clock::now();
    turnFor(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    WaitFigures figures;
    figures.cpuPercent = 100.0 * (cpuSeconds() - cpuBefore) / wall;
    figures.serverCpuPercent =
        100.0 * (processCpuSeconds(bench->xvfb.serverPID()) - serverBefore) / wall;
    figures.framesPerSecond =
        bar ? static_cast<double>(bar->framesShown() - framesBefore) / wall : 0;
    figures.pingMax = pinger.longestMilliseconds();

    if (finder) {
        // The items alternate: a tick's first half (a delayed item), then its
        // second (put by the look). Pairs from the first whole tick on.
        const std::vector<TimedMainQueue::Run> runs = queue->takeRuns();
        std::vector<double> mains, mainCpus, wholes;
        for (size_t i = 0; i + 1 < runs.size(); i += 2) {
            mains.push_back(milliseconds(runs[i].end - runs[i].start) +
                            milliseconds(runs[i + 1].end - runs[i + 1].start));
            mainCpus.push_back(runs[i].cpuMilliseconds + runs[i + 1].cpuMilliseconds);
            wholes.push_back(milliseconds(runs[i + 1].end - runs[i].start));
        }
        figures.ticks = static_cast<int>(mains.size());
        figures.mainPerTick = median(mains);
        figures.mainPerTickMax = maximum(mains);
        figures.mainCpuMax = maximum(mainCpus);
        figures.wholeTick = median(wholes);
        // End the run: the next tick reports a cancel.
        c.checkWineCount = c.STARTPHASE_WAITING;
        c.doingCancel = true;
        turnUntil([&] { return c.buttonAction == ButtonActionType::start; }, 120s);
    }
    c.runningIndicator->stopAnimation();
    return figures;
}

struct BareLists {
    double pipelines = 0, procLook = 0;
};

BareLists bareLists(int rounds) {
    ProcProcessTable table(nullOutput());
    const std::vector<ProcessQuery> queries = {
        finderQuery(bench->bundle.path, ""), programQuery(bench->bundle.path, wineProgramExeName)};
    std::vector<double> pipelines, looks;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(runBare(testing::pipelineFor(bench->bundle.path)));
        benchmark::DoNotOptimize(runBare(testing::pipelineFor(wineProgramExeName)));
        pipelines.push_back(millisecondsSince(start));
        start = Clock::now();
        benchmark::DoNotOptimize(table.findPIDsForEach(queries));
        looks.push_back(millisecondsSince(start));
    }
    return {median(pipelines), median(looks)};
}

void busyIndicatorFigures(double seconds) {
    std::printf("\nThe busy indicator, the window waiting %.0f s each (CPU: %% of one core):\n",
                seconds);
    const WaitFigures stopped = waitForTheWindow(std::nullopt, seconds, Indicator::stopped);
    std::printf("  %-34s %9s %9s %10s %10s %8s\n", "indicator", "launcher", "X server", "own",
                "own+X", "frames/s");
    std::printf("  %-34s %8.2f%% %8.2f%%\n", "stopped", stopped.cpuPercent,
                stopped.serverCpuPercent);
    for (const Indicator mode : {Indicator::everyFrame, Indicator::stepped}) {
        const WaitFigures f = waitForTheWindow(std::nullopt, seconds, mode);
        const double own = f.cpuPercent - stopped.cpuPercent;
        const double server = f.serverCpuPercent - stopped.serverCpuPercent;
        std::printf("  %-34s %8.2f%% %8.2f%% %+9.2f%% %+9.2f%% %8.1f\n",
                    mode == Indicator::everyFrame ? "every frame of the style (as it was)"
                                                  : "stepped (as it is)",
                    f.cpuPercent, f.serverCpuPercent, own, own + server, f.framesPerSecond);
    }
    std::printf(
        "  own: the launcher's CPU beyond the stopped indicator;\n"
        "  own+X: with the X server's beyond it\n");
}

// The built launcher itself, as a user runs it, waiting for a window that does
// not come: the bundle's demo program runs without one. Its own CPU (not its
// children's) and the X server's, from the program's sighting on.
void theLauncherWaiting(double seconds) {
    const std::string bundlePath = testing::builtBundlePath();
    if (!std::filesystem::exists(bundlePath + "/Contents/MacOS/tovimar")) {
        std::printf("  the launcher itself: skipped, the bundle is not built\n");
        return;
    }
    TempDir work("tovimar-bench-launcher");
    const std::string runtime = work / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::string log = work / "console.txt";
    const std::string prefix = work / "data/com.tovimar.launcher";
    double launcherPercent = 0, serverPercent = 0;
    bool measured = false;
    {
        SpawnedProcess launcher(
            {bundlePath + "/Contents/MacOS/tovimar", "--quit-when-done", "--console-log", log},
            {{"XDG_DATA_HOME", work / "data"},
             {"XDG_STATE_HOME", work / "state"},
             {"XDG_RUNTIME_DIR", runtime},
             {"QT_QPA_PLATFORM", "xcb"},
             {"TOVIMAR_DEMO_MODE", "nowindow"}});
        const bool sighted = turnUntil(
            [&] {
                return testing::readFile(log).find("Tovimar process has started") !=
                       std::string::npos;
            },
            120s);
        if (sighted) {
            turnFor(1s);
            const double before = processCpuSeconds(launcher.pid());
            const double serverBefore = processCpuSeconds(bench->xvfb.serverPID());
            const auto start = Clock::now();
            turnFor(std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(seconds)));
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            launcherPercent = 100.0 * (processCpuSeconds(launcher.pid()) - before) / wall;
            serverPercent =
                100.0 * (processCpuSeconds(bench->xvfb.serverPID()) - serverBefore) / wall;
            measured = true;
        }
        launcher.stop();
    }
    testing::stopWine(bundlePath, prefix);
    if (!measured) {
        std::printf("  the launcher itself: its program did not start\n");
        return;
    }
    std::printf(
        "  the launcher itself waiting %.0f s (the built bundle, its demo program without a\n"
        "  window): launcher %.2f%%, X server %.2f%%\n",
        seconds, launcherPercent, serverPercent);
}

void waitingFigures(double seconds) {
    std::printf("\nWaiting for the window, %.0f s each (medians per tick; CPU: %% of one core):\n",
                seconds);
    const WaitFigures alone = waitForTheWindow(std::nullopt, seconds);
    std::printf("  the window with its busy indicator alone: CPU %.2f%%, ping max %.1f ms\n",
                alone.cpuPercent, alone.pingMax);
    std::printf(
        "  main/tick: the main thread's wall time in the tick's two items (median), main max:\n"
        "  the longest, cpu max: the longest in the main thread's CPU time; whole: the tick\n"
        "  from its first item's start to its second's end; CPU-win: CPU beyond the window\n"
        "  alone; ping max: the longest answer to a ping from another thread\n");
    std::printf("\n  %-9s %-16s %9s %9s %9s %9s %8s %9s %8s %6s\n", "processes", "finder",
                "main/tick", "main max", "cpu max", "whole", "CPU", "CPU-win", "ping max", "ticks");
    for (int extra : {0, 500, 2000}) {
        IdleProcesses idle(extra);
        const int count = processCount();
        const BareLists bare = bareLists(extra >= 2000 ? 5 : 15);
        for (Finder finder : {Finder::shellPipelines, Finder::procTable}) {
            const WaitFigures f = waitForTheWindow(finder, seconds);
            std::printf(
                "  %-9d %-16s %6.2f ms %6.2f ms %6.2f ms %6.2f ms %7.2f%% %+8.2f%% %5.1f ms %6d\n",
                count, finder == Finder::shellPipelines ? "shell pipelines" : "/proc look",
                f.mainPerTick, f.mainPerTickMax, f.mainCpuMax, f.wholeTick, f.cpuPercent,
                f.cpuPercent - alone.cpuPercent, f.pingMax, f.ticks);
        }
        std::printf("  %-9d bare lists: two pipelines %.2f ms, one /proc look for both %.2f ms\n",
                    count, bare.pipelines, bare.procLook);
    }
}

// ---- Kill All's look ----

struct KillAllFigures {
    double mainMedian = 0, mainMax = 0, pingMax = 0;
};

// The main thread's wall time in the items `queue` ran since it was last asked.
double mainThreadMilliseconds(TimedMainQueue& queue) {
    double main = 0;
    for (const TimedMainQueue::Run& run : queue.takeRuns())
        main += milliseconds(run.end - run.start);
    return main;
}

// `figures` at the machine's process count and with 2,000 idle processes
// more, each with the look as it was (on the main thread) and as it is (on
// the background queue).
void lookTable(int rounds, KillAllFigures (*figures)(bool inTheBackground, int rounds)) {
    std::printf("  %-9s %-22s %9s %9s %9s\n", "processes", "look", "main", "main max", "ping max");
    for (int extra : {0, 2000}) {
        IdleProcesses idle(extra);
        const int count = processCount();
        for (bool inTheBackground : {false, true}) {
            const KillAllFigures f = figures(inTheBackground, rounds);
            std::printf("  %-9d %-22s %6.2f ms %6.2f ms %6.1f ms\n", count,
                        inTheBackground ? "background queue" : "main thread (as it was)",
                        f.mainMedian, f.mainMax, f.pingMax);
        }
    }
}

// The launcher's window on Qt's event loop with `options`, shown; then
// `rounds` times: `press` as one main-queue item, 100 ms of the event loop
// whose main-thread time is kept, and `after` (not timed). The main thread's
// time per round (median, max) and the longest answer to a ping over all.
KillAllFigures pressedRounds(testing::RigOptions options, TimedMainQueue& queue, int rounds,
                             const std::function<void(AppDelegate&)>& press,
                             const std::function<void(AppDelegate&)>& after = {}) {
    testing::ControllerRig rig(std::move(options));
    AppDelegate& c = rig.controller();
    rig.windowWidget().show();
    turnFor(300ms);

    Pinger pinger;
    queue.takeRuns();
    pinger.reset();
    std::vector<double> mains;
    for (int i = 0; i < rounds; ++i) {
        queue.async([&c, &press] { press(c); });
        turnFor(100ms);
        mains.push_back(mainThreadMilliseconds(queue));
        if (after) after(c);
    }
    return {median(mains), maximum(mains), pinger.longestMilliseconds()};
}

// Kill All `rounds` times, 100 ms apart, from the launcher's window on Qt's
// event loop: the main thread's wall time per Kill All (all its main-queue
// items) and the longest answer to a ping meanwhile. `inTheBackground`: as it
// is (the look on the background queue); else as it was (the look in the
// action itself, on the main thread).
KillAllFigures killAllFigures(bool inTheBackground, int rounds) {
    auto queue = std::make_shared<TimedMainQueue>();
    testing::RigOptions options = windowOnTheEventLoop(queue);
    options.doubles.processTable = std::make_shared<testing::LookOnlyProcessTable>();
    options.doubles.backgroundQueue = std::make_shared<ThreadBackgroundQueue>();
    return pressedRounds(std::move(options), *queue, rounds, [inTheBackground](AppDelegate& c) {
        if (inTheBackground) {
            c.killAll(nullptr);
        } else {
            c.killAllNow();
        }
    });
}

void killAllTable(int rounds) {
    std::printf(
        "\nKill All, %d times each (main: the main thread's wall time per Kill All; ping max:\n"
        "the longest answer to a ping from another thread):\n",
        rounds);
    lookTable(rounds, killAllFigures);
}

// ---- The start's look ----

// `rounds` presses of the start button in the launcher's window, each
// cancelled 100 ms later and run to its report: the main thread's wall time
// in the 100 ms after the press (the press and its continuation, the
// script's launch and its first output) and the longest answer to a ping
// over the whole. `inTheBackground`: the start's look at the system as it is
// (on the background queue); else as it was (run at once, in the press).
KillAllFigures startFigures(bool inTheBackground, int rounds) {
    auto queue = std::make_shared<TimedMainQueue>();
    testing::RigOptions options = windowOnTheEventLoop(queue);
    // A bundle of the rig's own, whose start script ends at once.
    options.bundlePath.reset();
    options.doubles.processTable = std::make_shared<testing::LookOnlyProcessTable>();
    if (inTheBackground) {
        options.doubles.backgroundQueue = std::make_shared<ThreadBackgroundQueue>();
    } else {
        options.doubles.backgroundQueue = std::make_shared<testing::InlineBackgroundQueue>();
    }
    return pressedRounds(
        std::move(options), *queue, rounds, [](AppDelegate& c) { c.startWineScript(&c); },
        [&queue](AppDelegate& c) {
            c.startWineScript(nullptr);  // Cancel
            turnUntil([&c] { return c.buttonAction == ButtonActionType::start; }, 30s);
            queue->takeRuns();
        });
}

void startTable(int rounds) {
    std::printf(
        "\nStart, %d times each (main: the main thread's wall time in the 100 ms after the\n"
        "press; ping max: the longest answer to a ping from another thread over the runs):\n",
        rounds);
    lookTable(rounds, startFigures);
}

// ---- 3. From the window being mapped to the decision ----

void printLatencies(const char* what, const std::vector<double>& values) {
    if (values.empty()) return;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::printf("  %s: %zu runs, min %.0f ms, median %.0f ms, max %.0f ms (each:", what,
                values.size(), sorted.front(), median(values), sorted.back());
    for (double v : values) std::printf(" %.0f", v);
    std::printf(")\n");
}

// A controller on Qt's event loop with the launcher's own services, its
// window server timed.
struct RealTimeController {
    RealTimeController(const std::string& bundlePath, WindowServer& x11)
        : timing(std::make_shared<TimingWindowServer>(x11)) {
        testing::RigOptions options = testing::RigOptions::eventLoop();
        options.bundlePath = bundlePath;
        options.doubles.application = std::make_shared<testing::RecordingApplication>();
        options.doubles.windowServer = timing;
        options.doubles.standardOutput = nullOutput();
        rig = std::make_unique<testing::ControllerRig>(std::move(options));
    }
    AppDelegate& controller() { return rig->controller(); }
    MainQueue& queue() { return *rig->services().mainQueue; }

    // Turns the event loop until `done` or the deadline.
    bool turnUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
        return testing::pollUntil(
            done, timeout, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
    }

    std::shared_ptr<TimingWindowServer> timing;
    std::unique_ptr<testing::ControllerRig> rig;
};

// Map-to-decision with the benchmark's own X client as the program: the
// supervision is set up as a start does it, then the program maps its window
// after a delay that moves the map across the phases of a tick.
void mapToDecisionWithXClient(int runs) {
    BenchBundle bundle(bench->dir, "Latency.app");
    const std::string exe = bundle.copy(TOVIMAR_X_CLIENT, wineProgramExeName);
    RealTimeController rt(bundle.path, *bench->x11);
    AppDelegate& c = rt.controller();
    std::vector<double> latencies;
    for (int run = 0; run < runs; ++run) {
        c.existingWinePIDs = rt.rig->findPIDs("");
        c.checkWineCount = 0;
        c.tovimarPID = 0;
        c.doingCancel = false;
        c.buttonAction = ButtonActionType::cancel;
        rt.timing->reset();

        const long delayMs = 1200 + (run * 173) % 500;
        auto program = Bench::startClient(exe, {"map-after", std::to_string(delayMs)});
        if (!program) return;
        std::atomic<bool> mapped{false};
        Clock::time_point mapTime;
        std::thread watcher([&] {
            const auto line = program->readLine(30s);
            mapTime = Clock::now();
            mapped = line && *line == "mapped";
        });
        rt.queue().asyncAfter(1.0, [&c] { c.checkWine(); });
        rt.turnUntil([&] { return rt.timing->decision() && mapped; }, 60s);
        watcher.join();
        const std::optional<Clock::time_point> decision = rt.timing->decision();
        if (decision && mapped) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(*decision - mapTime).count());
        }
        // Let the run end (its report) before the next one.
        rt.turnUntil([&] { return c.buttonAction == ButtonActionType::start; }, 30s);
        program->stop();
    }
    printLatencies("own X client", latencies);
}

// The X server's word on when a window titled `title` was first mapped.
class MapWatcher {
public:
    MapWatcher(const std::string& display, std::string title) : title_(std::move(title)) {
        c_ = xcb_connect(display.c_str(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
        thread_ = std::thread([this] { watch(); });
    }
    ~MapWatcher() {
        stop_ = true;
        // Wakes the watcher with an event of its own.
        xcb_client_message_event_t wake{};
        wake.response_type = XCB_CLIENT_MESSAGE;
        wake.format = 32;
        wake.window = root_;
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        xcb_send_event(other, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&wake));
        xcb_flush(other);
        thread_.join();
        xcb_disconnect(other);
        xcb_disconnect(c_);
    }
    bool seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    Clock::time_point time() {
        std::lock_guard lock(mutex_);
        return time_;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        seen_ = false;
    }

private:
    void watch() {
        const char* name = "_NET_WM_NAME";
        while (!stop_) {
            xcb_generic_event_t* event = xcb_wait_for_event(c_);
            if (!event) return;
            const auto at = Clock::now();
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (titleOf(map->window, name) == title_) {
                    std::lock_guard lock(mutex_);
                    if (!seen_) {
                        seen_ = true;
                        time_ = at;
                    }
                }
            }
            std::free(event);
        }
    }
    std::string titleOf(xcb_window_t window, const char* atomName) {
        auto* atom = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(atomName)), atomName),
            nullptr);
        const xcb_atom_t property = atom ? atom->atom : xcb_atom_t{XCB_ATOM_WM_NAME};
        std::free(atom);
        for (xcb_atom_t p : {property, xcb_atom_t{XCB_ATOM_WM_NAME}}) {
            auto* reply = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, window, p, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
            std::string value;
            if (reply && reply->format == 8)
                value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                             static_cast<size_t>(xcb_get_property_value_length(reply)));
            std::free(reply);
            if (!value.empty()) return value;
        }
        return {};
    }

    std::string title_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    bool seen_ = false;
    Clock::time_point time_;
};

void stopWine(const std::string& bundlePath, const std::string& prefix) {
    const std::string server =
        bundlePath + "/Contents/Frameworks/Wine.bundle/Contents/Resources/bin/wineserver";
    for (const char* option : {"-k", "-w"}) {
        SpawnedProcess p({server, option}, {{"WINEPREFIX", prefix}});
        p.waitForExit(60s);
    }
}

// Map-to-decision with the built bundle's demo program under Wine, started
// through the start button as a user would.
void mapToDecisionWithWine(int runs) {
    const std::string bundlePath = testing::builtBundlePath();
    if (runs <= 0) return;
    if (!std::filesystem::exists(bundlePath + "/Contents/Resources/startwine.sh")) {
        std::printf("  demo under Wine: skipped, the bundle is not built\n");
        return;
    }
    TempDir data("tovimar-bench-wine");
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    unsetenv("TOVIMAR_DEMO_MODE");
    const std::string prefix = data / "com.tovimar.launcher";
    RealTimeController rt(bundlePath, *bench->x11);
    AppDelegate& c = rt.controller();
    MapWatcher watcher(bench->xvfb.display(), "Tovimar");
    std::vector<double> latencies;
    std::vector<int> marksAfterSighting;
    // The first run makes the prefix and is not counted.
    for (int run = 0; run <= runs; ++run) {
        watcher.reset();
        rt.timing->reset();
        c.startWineScript(&c);
        const bool done =
            rt.turnUntil([&] { return c.buttonAction == ButtonActionType::start; }, 300s);
        const std::optional<Clock::time_point> decision = rt.timing->decision();
        if (done && run > 0 && decision && watcher.seen()) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(*decision - watcher.time()).count());
            // How many ticks passed between the program's sighting and the
            // decision: none when the window came during the sighting tick.
            const std::string text = c.textBox->string();
            const auto started = text.find("Please wait for window to appear.\n");
            const auto success = text.find("\nTovimar window is now on screen.");
            if (started != std::string::npos && success != std::string::npos) {
                const std::string between = text.substr(started + 34, success - started - 34);
                marksAfterSighting.push_back(
                    static_cast<int>(std::count(between.begin(), between.end(), '.')));
            }
        }
        c.tailProcess->terminate();
        stopWine(bundlePath, prefix);
    }
    printLatencies("demo under Wine", latencies);
    std::printf("    ticks between the program's sighting and the decision:");
    for (int marks : marksAfterSighting) std::printf(" %d", marks);
    std::printf("\n");
}

int intOption(int& argc, char** argv, const char* name, int fallback) {
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            const int value = std::atoi(argv[i] + prefix.size());
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            return value;
        }
    }
    return fallback;
}

}  // namespace
}  // namespace tovimar

int main(int argc, char** argv) {
    using namespace tovimar;
    const int waitSeconds = intOption(argc, argv, "wait-seconds", 12);
    const int latencyRuns = intOption(argc, argv, "latency-runs", 8);
    const int wineRuns = intOption(argc, argv, "wine-runs", 4);
    // --busy-indicator-only=1: the busy indicator's figures and the launcher
    // itself waiting, nothing else.
    const bool busyIndicatorOnly = intOption(argc, argv, "busy-indicator-only", 0) != 0;
    const int killAllRounds = intOption(argc, argv, "kill-all-rounds", 20);
    const int startRounds = intOption(argc, argv, "start-rounds", 5);

    // The display first: the launcher's window is shown on it, as a user
    // would see it, so that its painting counts.
    Bench shared;
    if (!shared.xvfb.ok()) {
        std::fprintf(stderr, "Xvfb: %s\n", shared.xvfb.error().c_str());
        return 1;
    }
    setenv("DISPLAY", shared.xvfb.display().c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!shared.setUp()) return 1;
    bench = &shared;

    if (busyIndicatorOnly) {
        busyIndicatorFigures(waitSeconds);
        theLauncherWaiting(std::min(waitSeconds, 40));
        shared.program->stop();
        shared.script->stop();
        bench = nullptr;
        benchmark::Shutdown();
        return 0;
    }
    std::printf("The window check, steady (the window server has seen the display before):\n");
    benchmark::RunSpecifiedBenchmarks();
    firstWindowChecks();
    busyIndicatorFigures(waitSeconds);
    theLauncherWaiting(std::min(waitSeconds, 40));
    waitingFigures(waitSeconds);
    killAllTable(killAllRounds);
    startTable(startRounds);
    std::printf(
        "\nFrom the window being mapped to the success decision (bound: 500 ms + a tick):\n");
    mapToDecisionWithXClient(latencyRuns);
    mapToDecisionWithWine(wineRuns);

    shared.program->stop();
    shared.script->stop();
    bench = nullptr;
    benchmark::Shutdown();
    return 0;
}
