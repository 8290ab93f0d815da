#include "app/app_delegate.h"

#include "app/output_decoder.h"

#include <cerrno>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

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
std::optional<std::string> readTextFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[64 * 1024];
    bool failed = false;
    while (true) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (failed) return std::nullopt;
    if (!isWellFormedUtf8(content)) return std::nullopt;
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
    if (debugOutput->state() != ControlStateOff) {
        appendToConsole(shareMessage(supportAddress()));
    } else {
        showWineErrorLog();
        appendToConsole(tryAgainMessage(supportAddress()));
        debugOutput->setState(ControlStateOn);
        clearConsoleOnReset = false;
    }
    finishScriptedRun(false);
}

void AppDelegate::showWineErrorLog() {
    if (wineErrorPath.empty()) return;
    const std::optional<std::string> log = readTextFile(wineErrorPath);
    if (!log) {
        appendToConsole(wineErrorPath + kUnreadableLogEnd);
        return;
    }
    appendToConsole(kErrorInformation);
    appendToConsole(*log + kErrorLogEnd);
}

}  // namespace tovimar
