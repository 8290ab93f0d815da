#pragma once
// The test doubles of the platform services, one of each: what a test must
// control (the next alert's answer, quitting, which processes exist) or must
// keep away from the machine (the process table).
//
// Each is plain code over the interface it stands for. Main thread of the
// test, except where a member says otherwise.

#include "controller/pid_list.h"
#include "platform/alerts.h"
#include "platform/application.h"
#include "platform/background_queue.h"
#include "platform/diagnostic_output.h"
#include "platform/process_info.h"
#include "platform/process_table.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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
    long runModal(const AlertContent& alert) override {
        shown.push_back(alert);
        if (onShow) onShow(alert);
        if (answers.empty()) return kAlertFirstButtonReturn;
        const long answer = answers.front();
        answers.pop_front();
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

// Lists no process and kills none, so nothing of the machine is ever reached
// (tests run in parallel, and some run launchers from the built bundle); notes
// what it was asked.
class EmptyProcessTable final : public ProcessTable {
public:
    PIDList findPIDs(const std::string& pattern) override {
        patterns.push_back(pattern);
        return {};
    }
    void killPIDs(const PIDList&) override { ++kills; }
    std::vector<std::string> patterns;
    int kills = 0;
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
