#pragma once
// A controller for tests that drive its actions without a window: a real
// console (the Qt text view over an off-screen widget), the real file manager
// and process information, standard output captured in a file, and a main
// queue on virtual time that the test turns itself.
//
// Main thread of the test only. Needs a QApplication (see controller_test_main.cpp).

#include "app/app_delegate.h"
#include "platform/bundle.h"
#include "platform/diagnostic_output.h"
#include "platform/file_manager.h"
#include "platform/process_info.h"
#include "platform/virtual_main_queue.h"
#include "tests/support/test_paths.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class QPlainTextEdit;

namespace tovimar::testing {

// What a test bundle's Info.plist holds. WineProgramPath is written as a
// string, as an integer, or left out.
struct BundleContents {
    std::optional<std::string> identifier = "com.tovimar.test";
    std::optional<std::string> wineProgramPath;
    std::optional<long> wineProgramPathNumber;
    std::optional<std::string> executable;
};

// Creates `path` as a bundle directory with Contents/Info.plist.
void writeBundle(const std::string& path, const BundleContents& contents);
// Process information whose environment a test sets; the host name is the
// real one.
class ScriptedProcessInfo final : public ProcessInfo {
public:
    explicit ScriptedProcessInfo(Environment environment) : environment_(std::move(environment)) {}
    Environment environment() const override { return environment_; }
    std::string hostName() const override { return SystemProcessInfo().hostName(); }

private:
    Environment environment_;
};

class ControllerHarness {
public:
    struct Options {
        // Null: the real process information of the test process.
        ProcessInfo* processInfo = nullptr;
        // Null: the controller's own shell pipelines.
        ProcessTable* processTable = nullptr;
        // The microphone check's outlets and sound server; null: none.
        TextField* microphoneLabel = nullptr;
        LevelIndicator* microphoneLevel = nullptr;
        SoundServer* soundServer = nullptr;
    };
    explicit ControllerHarness(Bundle bundle);
    ControllerHarness(Bundle bundle, Options options);
    ~ControllerHarness();

    AppDelegate& controller() { return *controller_; }
    std::string console() const;
    void setConsole(const std::string& text);
    // Everything written to the controller's standard output so far.
    std::string standardOutput() const;
    // Runs queued items (those put by pipe readers from their threads) until
    // `done` holds or `timeout` of real time has passed; returns done().
    bool turnQueueUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));
    VirtualMainQueue& queue() { return sinks_->queue; }

private:
    // Where pipe readers write from their threads. A reader lives until its
    // pipe ends, which may be after the test (a killed shell's readers, Wine's
    // server), so these are never freed; items left in the queue never run.
    struct Sinks {
        explicit Sinks(int fd) : outputFd(fd), output(fd) {}
        VirtualMainQueue queue;
        int outputFd;
        FileDescriptorOutput output;
    };

    TempDir scratch_{"tovimar-controller"};
    std::string outputPath_;
    std::unique_ptr<QPlainTextEdit> edit_;
    Sinks* sinks_ = nullptr;
    SystemFileManager files_;
    SystemProcessInfo systemInfo_;
    std::unique_ptr<AppDelegate> controller_;
};

}  // namespace tovimar::testing
