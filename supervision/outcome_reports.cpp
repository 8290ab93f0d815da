#include "controller/app_delegate.h"

#include "controller/background_look.h"
#include "controller/output_decoder.h"
#include "controller/program_configuration.h"
#include "platform/file_manager.h"
#include "platform/main_queue.h"
#include "platform/windows_program_file.h"
#include "supervision/likely_cause.h"
#include "supervision/start_script_variables.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

// The error log as the report reads it: at most its last kErrorLogCap
// bytes.
RegularFileContents readErrorLog(const FileManager& files, const std::string& path) {
    return files.contentsOfRegularFile(path, kErrorLogCap);
}

// The console texts of the error log section for the log at `path`, read
// as `log`.
std::vector<std::string> errorLogSection(const std::string& path, RegularFileContents log) {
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

// The likely causes in the run's console text and its error log (when it
// could be read).
std::vector<std::string> causesIn(std::string runOutput, const RegularFileContents& log) {
    if (log.outcome == RegularFileContents::Outcome::read) {
        runOutput += '\n';
        runOutput += log.contents;
    }
    return likelyCauses(runOutput);
}

// What the failure report takes from the error log.
struct ErrorLogReport {
    std::vector<std::string> causes;
    std::vector<std::string> section;
};

}  // namespace

void AppDelegate::reportWindowOnScreen() {
    resetStartButton();
    appendToConsole(kWindowOnScreen);
    finishScriptedRun(true);
}

void AppDelegate::appendEndMarker() { appendToConsole(kEndMarker); }

std::optional<std::uint16_t> AppDelegate::programMachine() {
    // Without a prefix there is no program to read; the report does not say why.
    const Result<std::string> prefix = prefixDirectory();
    if (!prefix) return std::nullopt;
    // The program as the start found it in the prefix; one that is not there
    // has no machine.
    const std::string program =
        programUnixPath(*prefix, "", wineProgramDirectory, wineProgramExeName);
    // Without a machine there is no cause to name; the report does not say why.
    const Result<std::uint16_t> machine = peMachineOfFile(program);
    if (!machine) return std::nullopt;
    return *machine;
}

std::string AppDelegate::runOutput() const {
    if (!textBox) return {};
    const std::size_t length = textBox->length();
    const std::size_t start = std::min(runOutputStart_, length);
    const std::size_t from =
        length - start > kRunOutputScanned ? length - kRunOutputScanned : start;
    return textBox->substring(from, length - from);
}

// The likely causes come first; they are looked for in the run's console text
// and, when there is one, its Wine error log. With debug output on the log
// has been followed into the console, so the console is all there is to read.
void AppDelegate::reportStartProblem() {
    if (debugOutputOn() || wineErrorPath.empty()) {
        std::vector<std::string> causes = likelyCauses(runOutput());
        completeStartProblemReport(
            std::move(causes),
            debugOutputOn() ? std::nullopt : std::optional(std::vector<std::string>{}));
        return;
    }
    // The log may be large or on a slow disk, so it is read on the
    // background queue; the report goes on on the main queue once it is in,
    // and not at all when the controller has gone meanwhile (a quit).
    lookInTheBackground(
        [files = services().fileManager, path = wineErrorPath, output = runOutput()]() mutable {
            RegularFileContents log = readErrorLog(*files, path);
            ErrorLogReport report;
            report.causes = causesIn(std::move(output), log);
            report.section = errorLogSection(path, std::move(log));
            return report;
        },
        [this](ErrorLogReport& report) {
            completeStartProblemReport(std::move(report.causes), std::move(report.section));
        });
}

void AppDelegate::completeStartProblemReport(std::vector<std::string> likelyCauses,
                                             std::optional<std::vector<std::string>> errorLog) {
    // What the program's own file says comes first: a program for another
    // processor fails however Wine words it.
    if (const std::string cause = otherProcessorCause(programMachine()); !cause.empty())
        likelyCauses.insert(likelyCauses.begin(), cause);
    resetStartButton();
    window->orderFront();
    // The causes begin a line of their own, after the end marker.
    if (!likelyCauses.empty()) appendToConsole("\n");
    for (const std::string& cause : likelyCauses) appendToConsole(cause);
    if (!errorLog) {
        appendToConsole(shareMessage(supportAddress()));
    } else {
        for (const std::string& text : *errorLog) appendToConsole(text);
        appendToConsole(tryAgainMessage(supportAddress()));
        setDebugOutputOn(true);
        clearConsoleOnReset = false;
    }
    finishScriptedRun(false, likelyCauses);
}

}  // namespace tovimar
