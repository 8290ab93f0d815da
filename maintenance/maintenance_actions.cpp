// Maintenance actions of the menu: kill all, reset permissions, reset
// configuration. Main thread only. Kill all looks at the process table on the
// background queue and goes on from the main queue; the others run to their
// end (blocking for their short child process) before the main thread does
// anything else.

#include "controller/app_delegate.h"
#include "controller/bundle_identifier.h"
#include "controller/pid_list.h"
#include "platform/alerts.h"
#include "platform/diagnostic_output.h"
#include "platform/file_manager.h"
#include "platform/privacy_permissions.h"
#include "platform/window_server.h"

#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace tovimar {

namespace {

constexpr const char* kNoPermissionsKept =
    "This system keeps no privacy permissions for Tovimar: there is nothing to reset.\n";
constexpr const char* kKillAllQuestion =
    "Tovimar is running. Unsaved work in it will be lost. Kill all Tovimar processes?";

// Whether one of `pids` has a window on screen: the program is in use, and
// what is not saved in it would be lost. Only looks; brings nothing forward.
bool anyWindowOnScreen(WindowServer& windows, const PIDList& pids) {
    std::set<int> owners;
    for (const std::string& id : pids) {
        int pid = 0;
        const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), pid);
        if (error == std::errc() && end == id.data() + id.size() && pid > 0) owners.insert(pid);
    }
    bool onScreen = false;
    windows.visitWindowList([&](const WindowDescription& window) {
        onScreen = window.isOnscreen.value_or(false) && owners.count(window.ownerPID) > 0;
        return !onScreen;
    });
    return onScreen;
}

// Kill All ends the program at once; while its window is on screen the user
// is asked first, and a Cancel leaves everything (the console included) as
// it was.
bool killAllConfirmed(Alerts& alerts) {
    AlertContent question;
    question.messageText = kKillAllQuestion;
    question.style = AlertStyle::warning;
    question.buttons = {"Kill All", "Cancel"};
    // Return keeps the program and its unsaved work; only a click or Alt+K
    // kills.
    question.defaultButton = 1;
    return alerts.runModal(question) == kAlertFirstButtonReturn;
}

}  // namespace

void AppDelegate::killAll(Sender) {
    // Only the program's own processes (ProcessQuery::programProcess), this
    // user's of this launcher's prefix, with what they started: not a viewer
    // of a file in the bundle, not another user's or another prefix's copy.
    // The look and the wait for the end run on the background queue, so the
    // window answers meanwhile.
    findProgramPIDsInTheBackground([this](const PIDList& pids) {
        if (!killAllGoesAhead(pids)) return;
        resetConsole(textBox.get());
        killFoundProcesses(pids, true);
    });
}

void AppDelegate::killAllNow() {
    const PIDList pids = findProgramPIDs();
    if (!killAllGoesAhead(pids)) return;
    resetConsole(textBox.get());
    killFoundProcesses(pids);
}

std::optional<PIDList> AppDelegate::killAllLookAndAsk() {
    const PIDList pids = findProgramPIDs();
    // The installation ends the program whether or not its window is on
    // this screen: the question comes whenever it runs.
    if (!pids.empty() && !killAllConfirmed(*services().alerts)) return std::nullopt;
    return pids;
}

void AppDelegate::killAllFound(const PIDList& pids) {
    resetConsole(textBox.get());
    killFoundProcesses(pids);
}

bool AppDelegate::killAllGoesAhead(const PIDList& pids) {
    return pids.empty() || !services().windowServer ||
           !anyWindowOnScreen(*services().windowServer, pids) ||
           killAllConfirmed(*services().alerts);
}

void AppDelegate::killFoundProcesses(const PIDList& pids, bool inTheBackground) {
    if (pids.empty()) {
        appendToConsole("\n*** No Tovimar processes found...\n");
        return;
    }
    appendToConsole("\n*** Killing Tovimar processes(" + joinPIDs(pids, ", ") + ")...\n");
    // SIGTERM, a short wait, then SIGKILL for what is left.
    if (inTheBackground) {
        endProgramProcessesInTheBackground(
            pids, [this](const PIDList& left) { reportUnendedProcesses(left); });
        return;
    }
    reportUnendedProcesses(processTable().endProcesses(programProcesses(), pids));
}

void AppDelegate::reportUnendedProcesses(const PIDList& pids) {
    if (pids.empty()) return;
    appendToConsole("*** These Tovimar processes would not end: " + joinPIDs(pids, ", ") + "\n");
}

void AppDelegate::resetPermissions(Sender) {
    resetConsole(textBox.get());
    appendToConsole("\n*** Resetting permissions...\n");
    const std::string identifier = mainBundle.bundleIdentifier();
    // Without an identifier the tool would be told to reset every
    // application's permissions, not the launcher's.
    if (identifier.empty()) {
        services().standardOutput->writeLine("Error: the bundle has no identifier");
        return;
    }
    // macOS: tccutil reset All <identifier>. Elsewhere only a sandbox's
    // permission store keeps such permissions.
    const std::optional<PermissionResetTool> reset =
        services().privacyPermissions->resetTool(identifier);
    if (!reset) {
        appendToConsole(kNoPermissionsKept);
        return;
    }
    Task tool;
    tool.setExecutable(reset->executable);
    tool.setArguments(reset->arguments);
    auto [output, error] = launchWithPipes(tool);
    // A tool that could not start has been reported by the runner; there is
    // nothing to wait for and no output to read.
    if (!tool.wasLaunched()) return;
    tool.waitUntilExit();
    // Attached only now: the tool's few lines wait in the pipes meanwhile.
    attachOutputReader(output, "", false);
    attachOutputReader(error, "ERROR: ", false);
}

void AppDelegate::resetConfiguration(Sender) {
    // The prefix's place comes from the identifier: none that is not usable.
    if (const std::optional<std::string> problem =
            bundleIdentifierProblemMessage(mainBundle.bundleIdentifier())) {
        appendToConsole(*problem);
        return;
    }
    const Result<std::string> place = prefixDirectory();
    // Reached without an identifier or without a data folder; the line on
    // standard output is the reset's record of it, as it always was.
    if (!place) {
        services().standardOutput->writeLine("error making filename");
        return;
    }
    const std::string& prefix = *place;
    const std::string versionFile = prefix + "/version";
    // Without the file (no prefix yet, or a reset just before) the prefix is
    // already marked for rebuilding: nothing to delete, nothing went wrong.
    // Something else in the prefix's place is a failure, said below. (A path
    // that ends in "/" exists only as a directory.)
    FileManager& files = *services().fileManager;
    if (!files.fileExists(versionFile) &&
        (!files.fileExists(prefix) || files.fileExists(prefix + "/"))) {
        appendToConsole("\nConfiguration reset. Try Starting Tovimar again...\n");
        return;
    }
    services().standardOutput->writeLine("delete file " + versionFile);
    if (const Result<void> removed = files.removeItem(versionFile); !removed) {
        services().standardOutput->writeLine("error deleting file");
        services().standardOutput->writeLine("Error: " + removed.error());
        return;
    }
    appendToConsole("\nConfiguration reset. Try Starting Tovimar again...\n");
}

}  // namespace tovimar
