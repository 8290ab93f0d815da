#pragma once
// The launcher's window and controller for tests, on the real Qt main queue
// (off-screen), with real children, pipes and files.
//
// The bundle is a directory in a fresh temporary folder with an Info.plist and
// whatever start script a test writes; standard output goes to a file there.
// Main thread of the test only; needs the QApplication of qt_test_main.cpp.

#include "app/app_delegate.h"
#include "app/main_window.h"
#include "platform/alerts_qt.h"
#include "platform/application_qt.h"
#include "platform/diagnostic_output.h"
#include "platform/file_manager.h"
#include "platform/main_queue_qt.h"
#include "platform/process_info.h"
#include "platform/window_server.h"
#include "tests/support/test_paths.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tovimar::testing {

// Turns the Qt event loop of the calling (main) thread until `done` holds or
// `timeout` has passed; returns `done`'s last answer.
bool turnEventLoopUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

struct RigOptions {
    // Extra string keys of the bundle's Info.plist.
    std::map<std::string, std::string> infoStrings;
    // The start script's text (Contents/Resources/startwine.sh); none: no script.
    std::string startScript;
    LaunchOptions launchOptions;
};

class WindowRig {
public:
    explicit WindowRig(RigOptions options = {});
    ~WindowRig();

    MainWindow& window() { return *window_; }
    AppDelegate& controller() { return window_->controller(); }
    QtMainQueue& queue() { return queue_; }
    const std::string& bundlePath() const { return bundlePath_; }
    std::string scratch(const std::string& name) const { return dir_ / name; }

    // The console's text (the storage, with every append made so far).
    std::string console() { return controller().textBox->string(); }
    std::string standardOutput() const { return readFile(outputPath_); }

    // Turns the event loop until `done` holds or `timeout` has passed.
    bool turnUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Runs every item put on the main queue before this call.
    void drainQueue();
    // Waits until standard output holds `text` `count` times.
    bool waitForOutput(const std::string& text, int count = 1,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    TempDir dir_{"tovimar-app"};
    std::string bundlePath_;
    std::string outputPath_;
    int outputFd_ = -1;
    QtMainQueue queue_;
    FileDescriptorOutput output_{-1};
    QtApplication application_;
    QtAlerts alerts_;
    SystemFileManager files_;
    SystemProcessInfo processInfo_;
    std::unique_ptr<WindowServer> windowServer_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace tovimar::testing
