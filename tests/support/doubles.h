#pragma once
// The test doubles of the platform services, one of each: what a test must
// control (the next alert's answer, quitting, which processes exist, the
// desktop's scale) or must keep away from the machine (the process table,
// the workspace, the sharing picker), and what a test or benchmark watches
// (standard output, the window list).
//
// Each is plain code over the interface it stands for. Main thread of the
// test, except where a class says otherwise. Doubles that wrap the system's
// own services are in system_doubles.h (no Qt) and qt_doubles.h; scripted
// process tables with window lists in scripted_system.h.

#include "controller/pid_list.h"
#include "controller/program_configuration.h"
#include "platform/alerts.h"
#include "platform/application.h"
#include "platform/background_queue.h"
#include "platform/desktop_scale.h"
#include "platform/diagnostic_output.h"
#include "platform/process_info.h"
#include "platform/process_table.h"
#include "platform/sharing.h"
#include "platform/window_server.h"
#include "platform/workspace.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

namespace tovimar::testing {

// A shared pointer to `object` that does not own it, for a double that the
// test keeps itself (and that outlives the controller).
template <typename T>
std::shared_ptr<T> borrowed(T& object) {
    return std::shared_ptr<T>(std::shared_ptr<T>(), &object);
}

// Answers alerts from a queue (the first button when it is empty) and records
// every alert it was asked to show. `onShow` runs as each alert comes up, for
// tests that look at the window at that moment.
class ScriptedAlerts final : public Alerts {
public:
    // An answer that is the Return key: the alert's default button.
    static constexpr long kReturnKey = -1;

    long runModal(const AlertContent& alert) override {
        shown.push_back(alert);
        if (onShow) onShow(alert);
        if (answers.empty()) return kAlertFirstButtonReturn;
        const long answer = answers.front();
        answers.pop_front();
        if (answer == kReturnKey)
            return kAlertFirstButtonReturn + static_cast<long>(alert.defaultButton);
        return answer;
    }
    std::deque<long> answers;
    std::vector<AlertContent> shown;
    std::function<void(const AlertContent&)> onShow;
};

// Notes the launcher's requests to quit, with the time `clock` tells (the
// virtual time of the rig's queue; 0 without one), and its activations.
class RecordingApplication final : public Application {
public:
    explicit RecordingApplication(std::function<double()> clock = {}) : clock_(std::move(clock)) {}
    bool isActive() const override { return false; }
    void activateIgnoringOtherApps() override { ++activations; }
    void terminate(int exitStatus) override {
        requests.push_back({exitStatus, clock_ ? clock_() : 0.0});
    }

    struct Request {
        int exitStatus;
        double time;
    };
    std::vector<Request> requests;
    int activations = 0;
    int terminations() const { return static_cast<int>(requests.size()); }

private:
    std::function<double()> clock_;
};

// Lists the same processes for every question but the program's (none of
// them is the program; no process at all unless given) and kills none, so
// nothing of the machine is ever reached (tests run in parallel, and some run
// launchers from the built bundle); notes the questions and the kill requests.
class FixedProcessTable final : public ProcessTable {
public:
    explicit FixedProcessTable(PIDList ids = {}) : ids_(std::move(ids)) {}
    PIDList findPIDs(const std::string& pattern) override {
        patterns.push_back(pattern);
        return pattern == wineProgramExeName ? PIDList{} : ids_;
    }
    void killPIDs(const PIDList& pids) override { kills.push_back(pids); }
    std::vector<std::string> patterns;
    std::vector<PIDList> kills;

private:
    PIDList ids_;
};

// A background queue that runs each item at once, on the thread that puts
// it: for the rig on virtual time, where the test's thread must see every
// step of a tick in order.
class InlineBackgroundQueue final : public BackgroundQueue {
public:
    void async(WorkItem item) override {
        if (item) item();
    }
};

// A background queue that keeps its items until the test runs them: for
// seeing what the main thread does while a look is still out.
class HeldBackgroundQueue final : public BackgroundQueue {
public:
    void async(WorkItem item) override {
        if (item) items.push_back(std::move(item));
    }
    // Runs the items held now, in order.
    void runHeld() {
        std::vector<WorkItem> held = std::exchange(items, {});
        for (WorkItem& item : held) item();
    }
    std::vector<WorkItem> items;
};

// Standard output kept as lines. Any thread.
class CapturedOutput final : public DiagnosticOutput {
public:
    void writeLine(std::string_view line) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Standard output that keeps nothing. Its lines go nowhere, or with
// `Writes::toDevNull` through the launcher's own writer into /dev/null (for
// benchmarks, so the cost of the writes stays in). Counts the ends of data
// the readers report (their line ending in " EOF"). Any thread.
class NullOutput final : public DiagnosticOutput {
public:
    enum class Writes { none, toDevNull };
    explicit NullOutput(Writes writes = Writes::none);
    ~NullOutput() override;
    NullOutput(const NullOutput&) = delete;
    NullOutput& operator=(const NullOutput&) = delete;
    void writeLine(std::string_view line) override;
    std::atomic<int> ends{0};

private:
    int devNull_ = -1;
    std::unique_ptr<DiagnosticOutput> writer_;
};

// Shows no picker: keeps the items it was last asked to share.
class RecordingSharing final : public SharingServices {
public:
    void showPicker(std::vector<std::string> items, const MailHeader&, Button&, RectEdge) override {
        shared = std::move(items);
    }
    std::vector<std::string> shared;
};

// Opens nothing: notes each link and application it is asked to open, and
// answers that it opened them. `onOpenURL` and `onOpenApplication` run as
// each is asked for, for tests that look at the window at that moment.
class RecordingWorkspace final : public Workspace {
public:
    explicit RecordingWorkspace(std::string settingsLink = "settings://test-privacy")
        : settingsLink_(std::move(settingsLink)) {}
    std::string privacySettingsLink() const override { return settingsLink_; }
    Result<void> openURL(const std::string& link) override {
        openedURLs.push_back(link);
        if (onOpenURL) onOpenURL(link);
        return success();
    }
    Result<void> openApplication(const std::string& bundlePath) override {
        openedApplications.push_back(bundlePath);
        if (onOpenApplication) onOpenApplication(bundlePath);
        return success();
    }
    std::vector<std::string> openedURLs;
    std::vector<std::string> openedApplications;
    std::function<void(const std::string&)> onOpenURL;
    std::function<void(const std::string&)> onOpenApplication;

private:
    std::string settingsLink_;
};

// The desktop's scale, as a test sets it.
class FixedDesktopScale final : public DesktopScale {
public:
    FixedDesktopScale(std::optional<double> setting, double ratio)
        : setting_(setting), ratio_(ratio) {}
    std::optional<double> desktopDpiSetting() override { return setting_; }
    double devicePixelRatio() override { return ratio_; }

private:
    std::optional<double> setting_;
    double ratio_;
};

// A window server (the system's, say) whose answers pass through unchanged,
// noting the moment it first lists a window on screen of the process it was
// last asked about (runningApplication): when the supervisor can decide that
// the program's window came. Any thread; `inner` outlives it.
class TimingWindowServer final : public WindowServer {
public:
    using Clock = std::chrono::steady_clock;
    explicit TimingWindowServer(WindowServer& inner) : inner_(inner) {}
    std::unique_ptr<RunningApplication> runningApplication(int pid) override {
        target_ = pid;
        return inner_.runningApplication(pid);
    }
    bool visitWindowList(const std::function<bool(const WindowDescription&)>& visit) override {
        const int target = target_;
        bool sawTarget = false;
        const bool listed = inner_.visitWindowList([&](const WindowDescription& w) {
            if (w.ownerPID == target && w.isOnscreen.value_or(false)) sawTarget = true;
            return visit(w);
        });
        if (sawTarget) {
            std::lock_guard lock(mutex_);
            if (!decision_) decision_ = Clock::now();
        }
        return listed;
    }
    // When the window was first seen on screen since the last reset(), if it was.
    std::optional<Clock::time_point> decision() const {
        std::lock_guard lock(mutex_);
        return decision_;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        decision_.reset();
    }

private:
    WindowServer& inner_;
    std::atomic<int> target_{0};
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> decision_;
};

// This machine's host name.
inline std::string realHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// Process information whose environment a test sets; the host name is the
// real one unless given.
class ScriptedProcessInfo final : public ProcessInfo {
public:
    explicit ScriptedProcessInfo(Environment environment, std::string hostName = realHostName())
        : environment_(std::move(environment)), hostName_(std::move(hostName)) {}
    Environment environment() const override { return environment_; }
    std::string hostName() const override { return hostName_; }

private:
    Environment environment_;
    std::string hostName_;
};

}  // namespace tovimar::testing
