#include "controller/app_delegate.h"

#include "controller/output_decoder.h"
#include "platform/file_manager.h"
#include "platform/main_queue.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tovimar {

namespace {

constexpr const char* kWindowOnScreen =
    "\nTovimar window is now on screen. You can close this Launcher.\n";
constexpr const char* kEndMarker = "##";
constexpr const char* kErrorInformation = "\n***Error Information***\n";
constexpr const char* kErrorLogEnd = "\n**** end ****\n";
constexpr const char* kUnreadableLogEnd = "***\n";

std::string shareMessage(const std::string& address) {
    return "\n\nPlease click on the share button above to email the contents of this window to " +
           address + " for assistance\n\n";
}

std::string tryAgainMessage(const std::string& address) {
    return "\n\nThere was a problem starting Tovimar.\nPlease click [Start Tovimar] above with "
           "'Display debug output' selected to try again.\nIf the problem continues, you can "
           "email the debug output to " +
           address + " for assistance.\n\n";
}

// The launcher shows at most this much of the error log, the end of a longer
// one (the start script keeps its logs to the same size).
constexpr std::size_t kErrorLogCap = 32 * 1024 * 1024;

// The console texts of the error log section for the log at `path`.
std::vector<std::string> errorLogSection(const FileManager& files, const std::string& path) {
    RegularFileContents log = files.contentsOfRegularFile(path, kErrorLogCap);
    if (log.outcome == RegularFileContents::Outcome::notRegularFile)
        return {"The error log " + path + " is not a regular file and was not read.\n"};
    if (log.outcome != RegularFileContents::Outcome::read) return {path + kUnreadableLogEnd};
    if (log.cut) {
        // The last part begins where the cut fell: from the next line on.
        const std::size_t lineEnd = log.contents.find('\n');
        if (lineEnd != std::string::npos) {
            log.contents.erase(0, lineEnd + 1);
        } else {
            std::size_t start = 0;
            while (start < 3 && start < log.contents.size() &&
                   (static_cast<unsigned char>(log.contents[start]) & 0xC0) == 0x80)
                ++start;
            log.contents.erase(0, start);
        }
    }
    if (!isWellFormedUtf8(log.contents)) return {path + kUnreadableLogEnd};
    return {kErrorInformation, log.contents + kErrorLogEnd};
}

}  // namespace

void AppDelegate::reportWindowOnScreen() {
    resetStartButton();
    appendToConsole(kWindowOnScreen);
    finishScriptedRun(true);
}

void AppDelegate::appendEndMarker() { appendToConsole(kEndMarker); }

void AppDelegate::reportStartProblem() {
    if (debugOutputOn()) {
        completeStartProblemReport(std::nullopt);
        return;
    }
    if (wineErrorPath.empty()) {
        completeStartProblemReport(std::vector<std::string>{});
        return;
    }
    // The log may be large or on a slow disk, so it is read on a thread of
    // its own; the report goes on on the main queue once it is in.
    const std::shared_ptr<FileManager> files = services().fileManager;
    const std::shared_ptr<MainQueue> queue = services().mainQueue;
    try {
        std::thread([this, files, queue, path = wineErrorPath] {
            std::vector<std::string> section = errorLogSection(*files, path);
            queue->async([this, section = std::move(section)]() mutable {
                completeStartProblemReport(std::move(section));
            });
        }).detach();
    } catch (const std::system_error&) {
        completeStartProblemReport(errorLogSection(*files, wineErrorPath));
    }
}

void AppDelegate::completeStartProblemReport(std::optional<std::vector<std::string>> errorLog) {
    resetStartButton();
    window->orderFront();
    if (!errorLog) {
        appendToConsole(shareMessage(supportAddress()));
    } else {
        for (const std::string& text : *errorLog) appendToConsole(text);
        appendToConsole(tryAgainMessage(supportAddress()));
        setDebugOutputOn(true);
        clearConsoleOnReset = false;
    }
    finishScriptedRun(false);
}

void AppDelegate::showWineErrorLog() {
    if (wineErrorPath.empty()) return;
    for (const std::string& text : errorLogSection(*services().fileManager, wineErrorPath))
        appendToConsole(text);
}

}  // namespace tovimar
