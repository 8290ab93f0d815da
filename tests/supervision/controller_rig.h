#pragma once
// The launcher's window and controller for the supervision tests: the real
// window layout with its Qt controls (offscreen), a virtual-time main queue,
// a bundle of the test's own with a start script, and standard output going to
// a file. The process table and the window server are the test's choice: a
// scripted one, or none for the launcher's own shell pipelines.

#include "app/main_window.h"
#include "platform/application.h"
#include "platform/diagnostic_output.h"
#include "platform/virtual_main_queue.h"
#include "tests/support/test_paths.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovimar::testing {

// Records the launcher's requests to quit, with the virtual time they came at.
class RecordingApplication final : public Application {
public:
    explicit RecordingApplication(const VirtualMainQueue& queue) : queue_(queue) {}
    bool isActive() const override { return false; }
    void activateIgnoringOtherApps() override {}
    void terminate(int exitStatus) override { requests.push_back({exitStatus, queue_.now()}); }

    struct Request {
        int exitStatus;
        double time;
    };
    std::vector<Request> requests;

private:
    const VirtualMainQueue& queue_;
};

struct RigOptions {
    ProcessTable* processTable = nullptr;
    WindowServer* windowServer = nullptr;
    bool quitWhenDone = false;
    // The bundle's directory name; may hold any character a file name may.
    std::string bundleName = "Tovimar.app";
    // The start script's text; none means the bundle has no start script.
    std::optional<std::string> startScript = std::string("#!/bin/sh\nexit 0\n");
};

class ControllerRig {
public:
    explicit ControllerRig(RigOptions options = {});
    ~ControllerRig();

    AppDelegate& controller() { return window_->controller(); }
    MainWindow& window() { return *window_; }
    VirtualMainQueue& queue() { return queue_; }
    RecordingApplication& application() { return application_; }
    const std::string& bundlePath() const { return bundlePath_; }
    std::string resourcePath() const { return bundlePath_ + "/Contents/Resources"; }
    const TempDir& directory() const { return directory_; }

    // Presses the start button the way the launch start does (controller as
    // sender). Counts the script's two readers.
    void start();
    // Readers attached outside start() (the shell killer's two).
    void noteReaders(int count) { expectedReaders_ += count; }
    // Waits until every counted reader has met the end of its pipe.
    bool waitForReaders(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    std::string console() { return controller().textBox->string(); }
    std::string standardOutput() const;
    void setDebugOutput(bool on) { controller().debugOutput->setState(on ? 1 : 0); }
    std::string startButtonTitle() { return controller().startButton->title(); }

    // Turns the queue: runs what is due, and waits (real time) for items that
    // reader threads put, until `done` or `timeout`. Virtual time does not move.
    bool turnUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    TempDir directory_{"tovimar-rig"};
    std::string bundlePath_;
    VirtualMainQueue queue_;
    RecordingApplication application_{queue_};
    int standardOutputFd_ = -1;
    int expectedReaders_ = 0;
    std::unique_ptr<FileDescriptorOutput> standardOutput_;
    Services services_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace tovimar::testing
