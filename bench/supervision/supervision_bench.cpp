// What supervising a start costs, on a private X server (Xvfb).
//
//   tovimar_bench_supervision [--benchmark_...] [--latency-runs=N] [--wine-runs=N]
//
// 1. Per tick: a whole supervisor tick (both process listings through the
//    launcher's runner, the window check, the mark) beside the two shell
//    pipelines run bare, without the launcher (posix_spawn, read, wait). The
//    program is found and its window is not on screen, so every tick does
//    everything. Target: the launcher adds under 10% to the pipelines.
// 2. The window check with 10 and with 200 top-level windows on the display:
//    the program's one window at the bottom of the stack, off screen (the
//    whole list is walked) and on screen. Target: under 5 ms with 200.
// 3. The time from the program's window being mapped to the supervisor's
//    success decision, over several runs on Qt's real event loop: first with
//    an X client of the benchmark's own that maps after a varying delay, then
//    with the built bundle's demo program under Wine (when the bundle is
//    built; --wine-runs=0 skips it). It should stay within one tick interval
//    (0.5 s) plus the tick's own work.

#include "controller/program_configuration.h"
#include "platform/application.h"
#include "platform/diagnostic_output.h"
#include "platform/file_manager.h"
#include "platform/linux/diagnostic_output_posix.h"
#include "platform/linux/main_queue_qt.h"
#include "platform/linux/window_server_x11.h"
#include "platform/process_info.h"
#include "supervision/process_finder.h"
#include "tests/supervision/spawned_process.h"
#include "tests/support/controller_rig.h"
#include "tests/support/test_paths.h"
#include "tests/support/virtual_main_queue.h"
#include "tests/support/xvfb_fixture.h"

#include <QApplication>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

extern char** environ;

namespace tovimar {
namespace {

using Clock = std::chrono::steady_clock;
using testing::SpawnedProcess;
using testing::TempDir;
using namespace std::chrono_literals;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Standard output into /dev/null, so the cost of the writes stays in.
class NullOutput final : public DiagnosticOutput {
public:
    NullOutput() : fd_(open("/dev/null", O_WRONLY | O_CLOEXEC)), out_(fd_) {}
    ~NullOutput() override { close(fd_); }
    void writeLine(std::string_view line) override { out_.writeLine(line); }

private:
    int fd_;
    FileDescriptorOutput out_;
};

class QuietApplication final : public Application {
public:
    bool isActive() const override { return false; }
    void activateIgnoringOtherApps() override {}
    void terminate(int) override {}
};

// Runs a command line through the shell the way the finder does, but with
// nothing of the launcher in between: spawn, read standard output to its end,
// reap.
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

// The window server as the launcher has it, noting when it first answers
// that a given process has a window on screen.
class TimingWindowServer final : public WindowServer {
public:
    explicit TimingWindowServer(WindowServer& inner) : inner_(inner) {}
    // The process asked about is the one whose window counts.
    std::unique_ptr<RunningApplication> runningApplication(int pid) override {
        target = pid;
        return inner_.runningApplication(pid);
    }
    bool visitWindowList(const std::function<bool(const WindowDescription&)>& visit) override {
        bool sawTarget = false;
        const bool listed = inner_.visitWindowList([&](const WindowDescription& w) {
            if (w.ownerPID == target && w.isOnscreen.value_or(false)) sawTarget = true;
            return visit(w);
        });
        if (sawTarget && !decided) {
            decided = true;
            decisionTime = Clock::now();
        }
        return listed;
    }
    int target = 0;
    bool decided = false;
    Clock::time_point decisionTime;

private:
    WindowServer& inner_;
};

// Everything the benchmarks share: the display, a bundle with a running
// "script" and "program", and a controller on a virtual-time queue.
struct Bench {
    testing::Xvfb xvfb;
    TempDir dir{"tovimar-bench"};
    BenchBundle bundle{dir, "Bench.app"};
    std::shared_ptr<WindowServer> x11;
    std::unique_ptr<testing::ControllerRig> rig;
    std::unique_ptr<SpawnedProcess> script;
    std::unique_ptr<SpawnedProcess> program;
    std::string exeCopy;

    bool setUp() {
        if (!xvfb.ok()) {
            std::fprintf(stderr, "Xvfb: %s\n", xvfb.error().c_str());
            return false;
        }
        setenv("DISPLAY", xvfb.display().c_str(), 1);
        x11 = makeX11WindowServer();
        testing::RigOptions options;
        options.bundlePath = bundle.path;
        options.doubles.application = std::make_shared<QuietApplication>();
        options.doubles.windowServer = x11;
        options.doubles.standardOutput = std::make_shared<NullOutput>();
        rig = std::make_unique<testing::ControllerRig>(std::move(options));

        const std::string sleeper = bundle.copy("/bin/sleep", "wineserver");
        script = std::make_unique<SpawnedProcess>(std::vector<std::string>{sleeper, "3600"});
        exeCopy = bundle.copy(TOVIMAR_X_CLIENT, wineProgramExeName);
        program = startClient(exeCopy, {"unmap"});
        return program != nullptr;
    }

    static std::unique_ptr<SpawnedProcess> startClient(const std::string& path,
                                                       std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), path);
        auto client = std::make_unique<SpawnedProcess>(arguments);
        const auto line = client->readLine(30s);
        if (!line || line->rfind("ready", 0) != 0) {
            std::fprintf(stderr, "X client %s did not start\n", path.c_str());
            return nullptr;
        }
        return client;
    }

    AppDelegate& controller() { return rig->controller(); }

    // One tick in the state "program found, window not on screen yet".
    void tick() {
        AppDelegate& c = controller();
        c.checkWineCount = 1;
        c.tovimarPID = program->pid();
        c.doingCancel = false;
        c.checkWine();
    }

    void pipelinesBare() {
        benchmark::DoNotOptimize(runBare(findPIDsCommandLine(bundle.path)));
        benchmark::DoNotOptimize(runBare(findPIDsCommandLine(wineProgramExeName)));
    }
};

Bench* bench = nullptr;

void BM_ShellPipelinesBare(benchmark::State& state) {
    for (auto _ : state) bench->pipelinesBare();
}
BENCHMARK(BM_ShellPipelinesBare)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_SupervisorTick(benchmark::State& state) {
    for (auto _ : state) bench->tick();
    state.counters["console_bytes"] =
        static_cast<double>(bench->controller().textBox->string().size());
}
BENCHMARK(BM_SupervisorTick)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The window check with `range(0)` top-level windows: the program's one at
// the bottom, the others another client's. range(1): the program's window on
// screen.
void BM_WindowCheck(benchmark::State& state) {
    const int windows = static_cast<int>(state.range(0));
    const bool onScreen = state.range(1) != 0;
    auto target = Bench::startClient(TOVIMAR_X_CLIENT, {onScreen ? "map" : "unmap"});
    auto others =
        Bench::startClient(TOVIMAR_X_CLIENT, {"map", "--count", std::to_string(windows - 1)});
    if (!target || !others) {
        state.SkipWithError("X clients did not start");
        return;
    }
    const int pid = target->pid();
    for (auto _ : state) benchmark::DoNotOptimize(bench->controller().isWindowOnScreen(pid));
    state.counters["windows"] = static_cast<double>(bench->xvfb.topLevelWindows().size());
}
BENCHMARK(BM_WindowCheck)
    ->ArgsProduct({{10, 200}, {0, 1}})
    ->ArgNames({"windows", "on_screen"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The tick against the bare pipelines, interleaved so that both see the same
// load of the machine.
void compareTickWithPipelines(int rounds) {
    std::vector<double> ticks, bare;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        bench->tick();
        ticks.push_back(millisecondsSince(start));
        start = Clock::now();
        bench->pipelinesBare();
        bare.push_back(millisecondsSince(start));
    }
    const double t = median(ticks), b = median(bare);
    std::printf("\nPer tick, interleaved over %d rounds (medians):\n", rounds);
    std::printf("  two shell pipelines, bare        %8.2f ms\n", b);
    std::printf("  supervisor tick, whole           %8.2f ms\n", t);
    std::printf(
        "  launcher's own share             %8.2f ms (%+.1f%% of the pipelines; target < 10%%)\n",
        t - b, b > 0 ? 100.0 * (t - b) / b : 0.0);
}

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
        options.doubles.application = std::make_shared<QuietApplication>();
        options.doubles.windowServer = timing;
        options.doubles.standardOutput = std::make_shared<NullOutput>();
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
        c.existingWinePIDs = c.findPIDs("");
        c.checkWineCount = 0;
        c.tovimarPID = 0;
        c.doingCancel = false;
        c.buttonAction = ButtonActionType::cancel;
        rt.timing->decided = false;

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
        rt.turnUntil([&] { return rt.timing->decided && mapped; }, 60s);
        watcher.join();
        if (rt.timing->decided && mapped) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(rt.timing->decisionTime - mapTime)
                    .count());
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
            c_, xcb_intern_atom(c_, 0, std::strlen(atomName), atomName), nullptr);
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
        rt.timing->decided = false;
        c.startWineScript(&c);
        const bool done =
            rt.turnUntil([&] { return c.buttonAction == ButtonActionType::start; }, 300s);
        if (done && run > 0 && rt.timing->decided && watcher.seen()) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(rt.timing->decisionTime - watcher.time())
                    .count());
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
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int latencyRuns = intOption(argc, argv, "latency-runs", 8);
    const int wineRuns = intOption(argc, argv, "wine-runs", 4);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    Bench shared;
    if (!shared.setUp()) return 1;
    bench = &shared;
    benchmark::RunSpecifiedBenchmarks();

    compareTickWithPipelines(100);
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
