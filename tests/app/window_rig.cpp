/*
 * Builds a temporary app bundle and runs a real main window on it under Qt's event loop. The
 * constructor writes the bundle, opens the output file, then hands the window pointers to the
 * rig's own members as its services. Work posted to the queue runs only while a test turns the
 * loop, so the waiting methods all go through turnEventLoopUntil.
 */
#include "tests/app/window_rig.h"

#include "platform/bundle.h"
#include "platform/window_server_x11.h"

#include <QCoreApplication>

#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovimar::testing {

namespace {

// Keys and values go in unescaped, so a caller must pass text that is already valid inside XML.
std::string plist(const std::map<std::string, std::string>& strings) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>CFBundleIdentifier</key>\n\t<string>com.tovimar.apptest</string>\n";
    for (const auto& [key, value] : strings)
        text += "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
    return text + "</dict>\n</plist>\n";
}

}  // namespace

WindowRig::WindowRig(RigOptions options) : bundlePath_(dir_ / "Tovimar.app") {
    std::filesystem::create_directories(bundlePath_ + "/Contents/Resources");
    writeFile(bundlePath_ + "/Contents/Info.plist", plist(options.infoStrings));
    if (!options.startScript.empty()) {
        const std::string script = bundlePath_ + "/Contents/Resources/startwine.sh";
        writeFileAt(script, options.startScript, true);
    }

    outputPath_ = dir_ / "stdout.txt";
    outputFd_ = ::open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outputFd_ < 0) throw std::runtime_error("cannot open " + outputPath_);
    output_ = FileDescriptorOutput(outputFd_);
    windowServer_ = makeX11WindowServer();

    Services services;
    services.mainQueue = &queue_;
    services.application = &application_;
    services.alerts = &alerts_;
    services.windowServer = windowServer_.get();
    services.fileManager = &files_;
    services.processInfo = &processInfo_;
    services.standardOutput = &output_;
    std::optional<Bundle> bundle = Bundle::atPath(bundlePath_);
    if (!bundle) throw std::runtime_error("no bundle at " + bundlePath_);
    window_ = std::make_unique<MainWindow>(std::move(*bundle), services, options.launchOptions);
    application_.setMainWindow(window_.get());
}

WindowRig::~WindowRig() {
    // The window goes first because it was given pointers to the queue and the other services.
    window_.reset();
    queue_.close();
    if (outputFd_ >= 0) ::close(outputFd_);
}

bool turnEventLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // The 20 caps one round in milliseconds, so a steady stream of events cannot keep `done` from
    // being asked.
    return pollUntil(done, timeout,
                     [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
}

bool WindowRig::turnUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return turnEventLoopUntil(done, timeout);
}

void WindowRig::drainQueue() {
    bool reached = false;
    // A marker queued behind the pending items: once it has run, they have too.
    queue_.async([&] { reached = true; });
    turnUntil([&] { return reached; });
}

bool WindowRig::waitForOutput(const std::string& text, int count,
                              std::chrono::milliseconds timeout) {
    // More than `count` occurrences also pass.
    return turnUntil([&] { return occurrences(standardOutput(), text) >= count; }, timeout);
}

}  // namespace tovimar::testing
