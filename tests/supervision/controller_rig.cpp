#include "tests/supervision/controller_rig.h"

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovimar::testing {

ControllerRig::ControllerRig(RigOptions options) {
    bundlePath_ = directory_ / options.bundleName;
    std::filesystem::create_directories(bundlePath_ + "/Contents/Resources");
    std::filesystem::create_directories(bundlePath_ + "/Contents/MacOS");
    if (options.startScript) {
        const std::string script = resourcePath() + "/startwine.sh";
        writeFileAt(script, *options.startScript, true);
    }
    standardOutputFd_ =
        open((directory_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    standardOutput_ = std::make_unique<FileDescriptorOutput>(standardOutputFd_);

    services_.mainQueue = &queue_;
    services_.application = &application_;
    services_.standardOutput = standardOutput_.get();
    services_.processTable = options.processTable;
    services_.windowServer = options.windowServer;
    LaunchOptions launchOptions;
    launchOptions.quitWhenDone = options.quitWhenDone;
    window_ = std::make_unique<MainWindow>(*Bundle::atPath(bundlePath_), services_, launchOptions);
    // The flag is process-wide; every rig begins as a freshly started launcher.
    clearConsoleOnReset = true;
}

ControllerRig::~ControllerRig() {
    // Readers of children write to standard output until their pipe ends;
    // they must be done before it goes.
    waitForReaders();
    window_.reset();
    if (standardOutputFd_ >= 0) close(standardOutputFd_);
    clearConsoleOnReset = true;
}

void ControllerRig::start() {
    controller().startWineScript(&controller());
    // Both readers are attached whether the script launched or not; after a
    // failed launch they meet the end of data at once.
    expectedReaders_ += 2;
}

bool ControllerRig::waitForReaders(std::chrono::milliseconds timeout) {
    return pollUntil([this] { return occurrences(standardOutput(), " EOF\n") >= expectedReaders_; },
                     timeout);
}

std::string ControllerRig::standardOutput() const { return readFile(directory_ / "stdout.txt"); }

bool ControllerRig::turnUntil(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
    return pollUntil(done, timeout, [this] {
        queue_.waitForWork(std::chrono::milliseconds(20));
        queue_.runUntilIdle();
    });
}

}  // namespace tovimar::testing
