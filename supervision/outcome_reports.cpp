#include "controller/app_delegate.h"

#include "controller/output_decoder.h"
#include "platform/file_manager.h"

#include <optional>
#include <string>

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

// The whole file as text; nothing when it cannot be read (missing, no
// permission, a directory) or is not UTF-8.
std::optional<std::string> readTextFile(const FileManager& files, const std::string& path) {
    std::optional<std::string> content = files.contentsAtPath(path);
    if (!content || !isWellFormedUtf8(*content)) return std::nullopt;
    return content;
}

}  // namespace

void AppDelegate::reportWindowOnScreen() {
    resetStartButton();
    appendToConsole(kWindowOnScreen);
    finishScriptedRun(true);
}

void AppDelegate::appendEndMarker() { appendToConsole(kEndMarker); }

void AppDelegate::reportStartProblem() {
    resetStartButton();
    window->orderFront();
    if (debugOutputOn()) {
        appendToConsole(shareMessage(supportAddress()));
    } else {
        showWineErrorLog();
        appendToConsole(tryAgainMessage(supportAddress()));
        setDebugOutputOn(true);
        clearConsoleOnReset = false;
    }
    finishScriptedRun(false);
}

void AppDelegate::showWineErrorLog() {
    if (wineErrorPath.empty()) return;
    const std::optional<std::string> log = readTextFile(*services().fileManager, wineErrorPath);
    if (!log) {
        appendToConsole(wineErrorPath + kUnreadableLogEnd);
        return;
    }
    appendToConsole(kErrorInformation);
    appendToConsole(*log + kErrorLogEnd);
}

}  // namespace tovimar
