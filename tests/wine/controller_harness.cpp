/*
 * Writes the Info.plist of test bundles and wires an AppDelegate to a Qt text view, a captured
 * output file and a queue that the test turns. The constructor opens the output file first, gives
 * its descriptor to the sinks, and then hands the controller pointers to those sinks and to the
 * harness's own members. From then on console() reads the text view, standardOutput() rereads the
 * file, and turnQueueUntil() runs the work that other threads have queued.
 */
#include "tests/wine/controller_harness.h"

#include "platform/controls_qt.h"

#include <QPlainTextEdit>

#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovimar::testing {

namespace {

// Escapes in one pass over the input, so the ampersand of an inserted entity is not escaped again.
// Quotes stay as they are, which suits element text but not attribute values.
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

}  // namespace

void writeBundle(const std::string& path, const BundleContents& contents) {
    std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n";
    // Takes the element as finished XML, so the callers escape their text before passing it in.
    auto add = [&](const std::string& key, const std::string& element) {
        plist += "\t<key>" + key + "</key>\n\t" + element + "\n";
    };
    if (contents.identifier)
        add("CFBundleIdentifier", "<string>" + xmlEscaped(*contents.identifier) + "</string>");
    if (contents.executable)
        add("CFBundleExecutable", "<string>" + xmlEscaped(*contents.executable) + "</string>");
    if (contents.wineProgramPath)
        add(kWineProgramPathKey, "<string>" + xmlEscaped(*contents.wineProgramPath) + "</string>");
    // Shares its key with the string form above, so a case sets at most one of the two.
    if (contents.wineProgramPathNumber)
        add(kWineProgramPathKey,
            "<integer>" + std::to_string(*contents.wineProgramPathNumber) + "</integer>");
    plist += "</dict>\n</plist>\n";
    writeFileAt(path + "/Contents/Info.plist", plist);
}

ControllerHarness::ControllerHarness(Bundle bundle)
    : ControllerHarness(std::move(bundle), Options{}) {}

ControllerHarness::ControllerHarness(Bundle bundle, Options options)
    : outputPath_(scratch_ / "stdout.txt"), edit_(std::make_unique<QPlainTextEdit>()) {
    // O_CLOEXEC keeps programs that the controller executes from inheriting this descriptor.
    const int fd = ::open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + outputPath_);
    sinks_ = new Sinks(fd);

    Outlets outlets;
    outlets.textBox = std::make_unique<QtTextView>(edit_.get());
    outlets.microphoneLabel = options.microphoneLabel;
    outlets.microphoneLevel = options.microphoneLevel;
    Services services;
    services.mainQueue = &sinks_->queue;
    services.fileManager = &files_;
    services.processInfo = options.processInfo ? options.processInfo : &systemInfo_;
    services.standardOutput = &sinks_->output;
    services.processTable = options.processTable;
    services.soundServer = options.soundServer;
    controller_ = std::make_unique<AppDelegate>(std::move(bundle), std::move(outlets), services);
}

// Defined here because unique_ptr needs the complete QPlainTextEdit to delete it, and the header
// just declares that class. controller_ is the last member and so is destroyed first, while the
// widget and services it points to still exist.
ControllerHarness::~ControllerHarness() = default;

std::string ControllerHarness::console() const { return controller_->textBox->string(); }

void ControllerHarness::setConsole(const std::string& text) {
    controller_->textBox->setString(text);
}

std::string ControllerHarness::standardOutput() const { return readFile(outputPath_); }

bool ControllerHarness::turnQueueUntil(const std::function<bool()>& done,
                                       std::chrono::milliseconds timeout) {
    return pollUntil(
        [&] {
            // Queued items run before the check, so done() sees their effects.
            sinks_->queue.runUntilIdle();
            return done();
        },
        timeout, [&] { sinks_->queue.waitForWork(std::chrono::milliseconds(20)); });
}

}  // namespace tovimar::testing
