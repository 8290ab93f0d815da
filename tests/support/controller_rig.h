#pragma once
// The one way tests build the launcher's controller.
//
// A rig lays out a bundle of the test's own (or takes an existing one), makes
// the platform services the way the launcher does (SystemServices), puts the
// test's doubles in place of the services it scripts, and builds the
// controller: inside the real window layout (off-screen), or over bare Qt
// controls without a window. Standard output goes to a file in the rig's
// folder. The main queue is the test's choice: virtual time that the test
// turns itself (a supervision of 120 ticks runs in milliseconds), or Qt's
// event loop.
//
// Main thread of the test only; needs the QApplication of qt_test_main.cpp.
// Pipe readers share the queue and standard output with the rig, so a reader
// that outlives the rig (a child that keeps running) never writes into
// something gone; items it puts after that never run.

#include "app/main_window.h"
#include "controller/app_delegate.h"
#include "controller/pid_list.h"
#include "platform/bundle.h"
#include "platform/qt/controls_qt.h"
#include "platform/services.h"
#include "tests/support/doubles.h"
#include "tests/support/event_loop.h"
#include "tests/support/test_paths.h"
#include "tests/support/virtual_main_queue.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovimar {
class SystemServices;
}  // namespace tovimar

namespace tovimar::testing {

// What a test bundle's Info.plist holds. WineProgramPath is written as a
// string, as an integer, or left out.
struct BundleContents {
    std::optional<std::string> identifier = "com.tovimar.test";
    std::optional<std::string> wineProgramPath;
    std::optional<long> wineProgramPathNumber;
    std::optional<std::string> executable;
    // Further string keys.
    std::map<std::string, std::string> strings;
    // WineProgramArguments, an array of strings.
    std::optional<std::vector<std::string>> wineProgramArguments;
};

// Creates `path` as a bundle directory with Contents/Info.plist.
void writeBundle(const std::string& path, const BundleContents& contents);

struct RigOptions {
    enum class Queue { virtualTime, qt };
    Queue queue = Queue::virtualTime;
    // The real window layout around the controller; without it the controller
    // gets a console, start button, check box, label and indicator of their
    // own, and no window.
    bool window = true;

    // The bundle: an existing one, or one the rig lays out in its folder under
    // `bundleName` (any character a file name may hold), with
    // Contents/Resources and Contents/MacOS, the Info.plist of `info` (none:
    // no Info.plist) and the start script `startScript` (none: no script).
    std::optional<std::string> bundlePath;
    std::string bundleName = "Tovimar.app";
    std::optional<BundleContents> info;
    std::optional<std::string> startScript = std::string("#!/bin/sh\nexit 0\n");

    LaunchOptions launchOptions;
    // Without a window: the level meter beside the microphone label, given by
    // the test (none: no meter).
    LevelIndicator* microphoneLevel = nullptr;

    // The services the test scripts; every member left null is the system's.
    // The application is a RecordingApplication on virtual time and the real
    // one on Qt's queue, and the background queue runs its items at once on
    // virtual time (InlineBackgroundQueue), unless given here.
    Services doubles;
    // Whether the controller gets a sound server (the doubles' or the
    // system's); without one the microphone check is the permission check
    // alone.
    bool soundServer = true;

    // A controller over the bundle at `bundlePath`, without a window, on
    // virtual time.
    static RigOptions withoutWindow(std::string bundlePath) {
        RigOptions options;
        options.window = false;
        options.bundlePath = std::move(bundlePath);
        return options;
    }

    // The launcher as it runs: the window on Qt's event loop with the
    // system's services, a bundle with an Info.plist and no start script.
    static RigOptions eventLoop() {
        RigOptions options;
        options.queue = Queue::qt;
        options.info = BundleContents{.identifier = "com.tovimar.apptest"};
        options.startScript.reset();
        return options;
    }
};

class ControllerRig {
public:
    explicit ControllerRig(RigOptions options = {});
    ~ControllerRig();
    ControllerRig(const ControllerRig&) = delete;
    ControllerRig& operator=(const ControllerRig&) = delete;

    AppDelegate& controller() { return *controller_; }
    // The window layout; only for rigs with a window.
    MainWindow& window();
    // The same window as a plain widget (for code that needs no layout).
    QWidget& windowWidget();
    // The console's Qt view.
    QtTextView& consoleView() { return *console_; }
    // The virtual-time queue; only for rigs on virtual time.
    VirtualMainQueue& queue();
    // The recording application; only where the rig made one.
    RecordingApplication& application();
    const Services& services() const { return services_; }

    const std::string& bundlePath() const { return bundlePath_; }
    std::string resourcePath() const { return bundlePath_ + "/Contents/Resources"; }
    const TempDir& directory() const { return directory_; }
    std::string scratch(const std::string& name) const { return directory_ / name; }

    // The console's text (the storage, with every append made so far).
    std::string console();
    void setConsole(const std::string& text);
    // Everything written to the controller's standard output so far.
    std::string standardOutput() const;
    std::vector<std::string> standardOutputLines() const;
    void setDebugOutput(bool on);
    std::string startButtonTitle();
    // The processes the controller's process table lists for the finder's
    // question for `pattern` (finderQuery, supervision/process_finder.h): a
    // pattern, or for "" the processes inside the rig's bundle. Of any
    // prefix.
    PIDList findPIDs(const std::string& pattern);

    // Presses the start button the way the launch start does (controller as
    // sender) and turns the queue until the start's look is in. Counts the
    // script's three readers.
    void start();
    // Readers attached outside start() (the shell killer's two).
    void noteReaders(int count) { expectedReaders_ += count; }
    // Waits until every counted reader has met the end of its pipe.
    bool waitForReaders(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Turns the queue until `done` holds or `timeout` has passed: on virtual
    // time it runs what is due and waits (real time) for items that reader
    // threads put, without moving virtual time; on Qt's queue it turns the
    // event loop.
    bool turnUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Runs every item put on the main queue before this call.
    void drainQueue();
    // Waits until standard output holds `text` `count` times.
    bool waitForOutput(const std::string& text, int count = 1,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    class Controls;

    RigOptions::Queue queueKind_;
    // Its bundle's start scripts announce paths below it, which must be
    // plain wherever the build lies.
    TempDir directory_{"tovimar-rig", TempDir::Where::tmp};
    // The launcher's state folder (the console's spooled text) lies in the
    // rig's folder unless the test chose one.
    std::unique_ptr<ScopedEnv> stateHome_;
    std::string bundlePath_;
    std::string outputPath_;
    int expectedReaders_ = 0;
    std::unique_ptr<SystemServices> system_;
    std::shared_ptr<VirtualMainQueue> virtualQueue_;
    std::shared_ptr<RecordingApplication> application_;
    Services services_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<Controls> controls_;
    std::unique_ptr<AppDelegate> ownController_;
    AppDelegate* controller_ = nullptr;
    QtTextView* console_ = nullptr;
};

}  // namespace tovimar::testing
