#include "tests/support/controller_rig.h"

#include "app/main_window.h"
#include "platform/linux/process_table_proc.h"
#include "platform/qt/controls_qt.h"
#include "platform/system_services.h"
#include "supervision/process_finder.h"
#include "tests/support/virtual_main_queue.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace tovimar::testing {

namespace {

std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Standard output into a file the output owns: it closes the file when the
// last reader that writes to it is gone, so no late write lands on a reused
// descriptor.
class FileOutput final : public DiagnosticOutput {
public:
    explicit FileOutput(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    }
    ~FileOutput() override { ::close(fd_); }
    void writeLine(std::string_view line) override {
        std::string text(line);
        text += '\n';
        // O_APPEND and one write per line: lines of different threads never
        // interleave.
        const char* data = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(fd_, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
};

template <typename T>
void replaceWhenGiven(std::shared_ptr<T>& member, const std::shared_ptr<T>& given) {
    if (given) member = given;
}

}  // namespace

void writeBundle(const std::string& path, const BundleContents& contents) {
    std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n";
    auto add = [&](const std::string& key, const std::string& element) {
        plist += "\t<key>" + key + "</key>\n\t" + element + "\n";
    };
    if (contents.identifier)
        add("CFBundleIdentifier", "<string>" + xmlEscaped(*contents.identifier) + "</string>");
    if (contents.executable)
        add("CFBundleExecutable", "<string>" + xmlEscaped(*contents.executable) + "</string>");
    if (contents.wineProgramPath)
        add(kWineProgramPathKey, "<string>" + xmlEscaped(*contents.wineProgramPath) + "</string>");
    if (contents.wineProgramPathNumber)
        add(kWineProgramPathKey,
            "<integer>" + std::to_string(*contents.wineProgramPathNumber) + "</integer>");
    for (const auto& [key, value] : contents.strings)
        add(xmlEscaped(key), "<string>" + xmlEscaped(value) + "</string>");
    if (contents.wineProgramArguments) {
        std::string array = "<array>";
        for (const std::string& argument : *contents.wineProgramArguments)
            array += "<string>" + xmlEscaped(argument) + "</string>";
        add("WineProgramArguments", array + "</array>");
    }
    plist += "</dict>\n</plist>\n";
    writeFileAt(path + "/Contents/Info.plist", plist);
}

// The controls of a rig without a window, each a widget of its own.
class ControllerRig::Controls {
public:
    QPlainTextEdit edit;
    QPushButton startWidget{"(as the layout made it)"};
    QCheckBox debugWidget{"Display debug output"};
    QLabel labelWidget;
    QProgressBar barWidget;
    QtButton startButton{&startWidget};
    QtButton debugOutput{&debugWidget};
    QtTextField microphoneLabel{&labelWidget};
    QtProgressIndicator runningIndicator{&barWidget};
};

ControllerRig::ControllerRig(RigOptions options) : queueKind_(options.queue) {
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    if (!stateHome || !*stateHome)
        stateHome_ = std::make_unique<ScopedEnv>("XDG_STATE_HOME", directory_ / "state");
    if (options.bundlePath) {
        bundlePath_ = *options.bundlePath;
    } else {
        bundlePath_ = directory_ / options.bundleName;
        std::filesystem::create_directories(resourcePath());
        std::filesystem::create_directories(bundlePath_ + "/Contents/MacOS");
        if (options.info) writeBundle(bundlePath_, *options.info);
        if (options.startScript)
            writeFileAt(resourcePath() + "/startwine.sh", *options.startScript, true);
    }
    std::optional<Bundle> bundle = Bundle::atPath(bundlePath_);
    if (!bundle) throw std::runtime_error("no bundle at " + bundlePath_);

    outputPath_ = directory_ / "stdout.txt";
    system_ = std::make_unique<SystemServices>();
    services_ = system_->services;
    services_.standardOutput = std::make_shared<FileOutput>(outputPath_);
    // The system's table, reporting on the rig's standard output.
    services_.processTable = std::make_shared<ProcProcessTable>(services_.standardOutput);
    if (queueKind_ == RigOptions::Queue::virtualTime) {
        virtualQueue_ = std::make_shared<VirtualMainQueue>();
        services_.mainQueue = virtualQueue_;
        // Nothing may run behind the test's back while it turns virtual
        // time: work for the background runs at once, on the test's thread.
        services_.backgroundQueue = std::make_shared<InlineBackgroundQueue>();
        application_ = std::make_shared<RecordingApplication>(
            [queue = virtualQueue_.get()] { return queue->now(); });
        services_.application = application_;
    }
    const Services& d = options.doubles;
    replaceWhenGiven(services_.mainQueue, d.mainQueue);
    replaceWhenGiven(services_.application, d.application);
    replaceWhenGiven(services_.alerts, d.alerts);
    replaceWhenGiven(services_.windowServer, d.windowServer);
    replaceWhenGiven(services_.microphone, d.microphone);
    replaceWhenGiven(services_.sharing, d.sharing);
    replaceWhenGiven(services_.workspace, d.workspace);
    replaceWhenGiven(services_.fileManager, d.fileManager);
    replaceWhenGiven(services_.processInfo, d.processInfo);
    replaceWhenGiven(services_.standardOutput, d.standardOutput);
    replaceWhenGiven(services_.processTable, d.processTable);
    replaceWhenGiven(services_.soundServer, d.soundServer);
    if (!options.soundServer) services_.soundServer.reset();
    replaceWhenGiven(services_.desktopIntegration, d.desktopIntegration);
    replaceWhenGiven(services_.privacyPermissions, d.privacyPermissions);
    replaceWhenGiven(services_.backgroundQueue, d.backgroundQueue);
    replaceWhenGiven(services_.desktopScale, d.desktopScale);
    if (d.application)
        application_ = std::dynamic_pointer_cast<RecordingApplication>(d.application);

    // The flag is process-wide; every rig begins as a freshly started launcher.
    clearConsoleOnReset = true;
    if (options.window) {
        window_ = std::make_unique<MainWindow>(std::move(*bundle), services_,
                                               std::move(options.launchOptions));
        system_->attachWindow(window_->windowControl());
        controller_ = &window_->controller();
        console_ = &window_->console();
    } else {
        controls_ = std::make_unique<Controls>();
        Outlets outlets;
        auto console = std::make_unique<QtTextView>(&controls_->edit);
        console_ = console.get();
        outlets.textBox = std::move(console);
        outlets.startButton = &controls_->startButton;
        outlets.debugOutput = &controls_->debugOutput;
        outlets.microphoneLabel = &controls_->microphoneLabel;
        outlets.runningIndicator = &controls_->runningIndicator;
        outlets.microphoneLevel = options.microphoneLevel;
        ownController_ = std::make_unique<AppDelegate>(std::move(*bundle), std::move(outlets),
                                                       services_, std::move(options.launchOptions));
        controller_ = ownController_.get();
    }
}

ControllerRig::~ControllerRig() {
    // Readers of children the test counted must be done with the console
    // before it goes.
    waitForReaders();
    ownController_.reset();
    window_.reset();
    controls_.reset();
    // Items that readers of children still running put from now on never run.
    system_->closeMainQueue();
    clearConsoleOnReset = true;
}

MainWindow& ControllerRig::window() {
    if (!window_) throw std::logic_error("this rig has no window");
    return *window_;
}

QWidget& ControllerRig::windowWidget() { return window(); }

VirtualMainQueue& ControllerRig::queue() {
    if (!virtualQueue_) throw std::logic_error("this rig runs on Qt's queue");
    return *virtualQueue_;
}

RecordingApplication& ControllerRig::application() {
    if (!application_) throw std::logic_error("this rig has the real application");
    return *application_;
}

std::string ControllerRig::console() { return controller_->textBox->string(); }

void ControllerRig::setConsole(const std::string& text) { controller_->textBox->setString(text); }

std::string ControllerRig::standardOutput() const { return readFile(outputPath_); }

std::vector<std::string> ControllerRig::standardOutputLines() const {
    std::vector<std::string> lines;
    std::istringstream in(standardOutput());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void ControllerRig::setDebugOutput(bool on) { controller_->setDebugOutputOn(on); }

std::string ControllerRig::startButtonTitle() { return controller_->startButton->title(); }

PIDList ControllerRig::findPIDs(const std::string& pattern) {
    ProcessTable& table = *controller_->services().processTable;
    return table.findPIDsForEach({finderQuery(controller_->mainBundle.bundlePath(), pattern)})
        .front();
}

void ControllerRig::start() {
    controller_->startWineScript(controller_);
    // The script is launched once the start's look at the system is in.
    turnUntil([this] { return !controller_->startLookPending(); });
    // Both readers are attached when the script's pipes were made, whether it
    // launched or not; after a failed launch they meet the end of data at
    // once. A start that launches nothing (the program runs already, the
    // bundle cannot run Wine) makes no pipes and attaches none.
    // Its output and its errors, and its announcements once it was launched.
    if (controller_->scriptProcess->wasGivenStandardOutput())
        expectedReaders_ += controller_->scriptProcess->wasLaunched() ? 3 : 2;
}

bool ControllerRig::waitForReaders(std::chrono::milliseconds timeout) {
    return pollUntil([this] { return occurrences(standardOutput(), " EOF\n") >= expectedReaders_; },
                     timeout);
}

bool ControllerRig::turnUntil(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
    if (!virtualQueue_) return turnEventLoopUntil(done, timeout);
    return pollUntil(
        [&] {
            virtualQueue_->runUntilIdle();
            return done();
        },
        timeout, [this] { virtualQueue_->waitForWork(std::chrono::milliseconds(20)); });
}

void ControllerRig::drainQueue() {
    bool reached = false;
    services_.mainQueue->async([&] { reached = true; });
    turnUntil([&] { return reached; });
}

bool ControllerRig::waitForOutput(const std::string& text, int count,
                                  std::chrono::milliseconds timeout) {
    return turnUntil([&] { return occurrences(standardOutput(), text) >= count; }, timeout);
}

}  // namespace tovimar::testing
