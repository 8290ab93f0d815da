#include "supervision/process_finder.h"

#include "controller/app_delegate.h"
#include "controller/output_decoder.h"
#include "platform/pipe.h"
#include "platform/process_listing.h"
#include "platform/task.h"

#include <memory>
#include <string>

namespace tovimar {

namespace {

constexpr const char* kShell = "/bin/bash";
constexpr const char* kExclusionSuffix = "/Contents/MacOS";

// The finder's output split into ids: at every "\n", without the one empty
// piece that a final "\n" (or an empty output) leaves at the end.
PIDList splitLines(const std::string& text) {
    PIDList pieces;
    std::string::size_type start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.back().empty()) pieces.pop_back();
    return pieces;
}

// A task that runs `commandLine` through the shell.
std::unique_ptr<Task> shellTask(const std::string& commandLine) {
    auto task = std::make_unique<Task>();
    task->setExecutable(kShell);
    task->setArguments({"-c", commandLine});
    return task;
}

}  // namespace

std::string shellSingleQuoted(const std::string& text) {
    std::string word = "'";
    for (char ch : text) {
        if (ch == '\'')
            word += "'\\''";  // end the quoted word, a quoted quote, start again
        else
            word += ch;
    }
    word += "'";
    return word;
}

// The pattern goes to grep after -e, so a pattern that begins with "-" is
// still a pattern and never an option. -a: in a UTF-8 locale GNU grep takes a
// line with bytes that are not UTF-8 (a command line in another encoding) for
// binary data, and then prints no further lines at all; every line of the
// listing is text here.
std::string findPIDsCommandLine(const std::string& pattern) {
    return std::string(processListingCommand()) + " | grep -a -e " + shellSingleQuoted(pattern) +
           " | grep -a -v -e " + shellSingleQuoted(pattern + kExclusionSuffix) +
           " | awk '{print $1}'";
}

std::string killPIDsCommandLine(const PIDList& pids) {
    std::string commandLine = "kill ";
    for (const std::string& id : pids) commandLine += id + " ";
    return commandLine;
}

PIDList ShellProcessTable::findPIDs(const std::string& pattern) {
    const std::unique_ptr<Task> task = shellTask(findPIDsCommandLine(pattern));
    const auto [output, error] = controller_.launchWithPipes(*task);
    if (!task->wasLaunched()) return {};

    // Read while the command runs: a listing larger than the pipe's buffer
    // would otherwise block the command and with it this wait. The end of
    // data comes when the pipeline's last process has closed the pipe.
    std::string bytes;
    FileHandle& reading = output->fileHandleForReading();
    while (true) {
        const std::string chunk = reading.availableData();
        if (chunk.empty()) break;
        bytes += chunk;
    }
    task->waitUntilExit();

    if (!isWellFormedUtf8(bytes)) return {};
    return splitLines(bytes);
}

void ShellProcessTable::killPIDs(const PIDList& pids) {
    const std::unique_ptr<Task> task = shellTask(killPIDsCommandLine(pids));
    const auto [output, error] = controller_.launchWithPipes(*task);
    if (!task->wasLaunched()) return;
    // The readers go on by themselves until their pipe ends; attached before
    // the wait, so no amount of complaint can fill a pipe and stall the kill.
    controller_.attachOutputReader(output, "", false);
    controller_.attachOutputReader(error, "ERROR: ", false);
    task->waitUntilExit();
}

PIDList AppDelegate::findPIDs(const std::string& pattern) {
    return processTable().findPIDs(pattern.empty() ? mainBundle.bundlePath() : pattern);
}

void AppDelegate::killPIDs(const PIDList& pids) { processTable().killPIDs(pids); }

ProcessTable& AppDelegate::processTable() {
    if (services().processTable) return *services().processTable;
    if (!shellProcessTable_) shellProcessTable_ = std::make_unique<ShellProcessTable>(*this);
    return *shellProcessTable_;
}

}  // namespace tovimar
