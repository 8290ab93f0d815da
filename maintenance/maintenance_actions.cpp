// Maintenance actions of the menu: kill all, reset permissions, reset
// configuration. Main thread only. Kill all looks at the process table on the
// background queue and goes on from the main queue; the others run to their
// end (blocking for their short child process) before the main thread does
// anything else.

#include "controller/app_delegate.h"
#include "controller/pid_list.h"
#include "platform/diagnostic_output.h"
#include "platform/file_manager.h"
#include "platform/privacy_permissions.h"

#include <optional>

namespace tovimar {

namespace {

constexpr const char* kProgramProcessPattern = "Tovimar.*app";
constexpr const char* kNoPermissionsKept =
    "This system keeps no privacy permissions for Tovimar: there is nothing to reset.\n";

}  // namespace

void AppDelegate::killAll(Sender) {
    resetConsole(textBox.get());
    // Only the program's own processes, and only this user's: the pattern
    // alone also takes in a viewer of "/home/u/Tovimar notes/app.txt" and,
    // for root, every user's copy of the program. The look runs on the
    // background queue, so the window answers while it reads the table.
    findProgramPIDsInTheBackground(kProgramProcessPattern,
                                   [this](const PIDList& pids) { killFoundProcesses(pids); });
}

void AppDelegate::killAllNow() {
    resetConsole(textBox.get());
    killFoundProcesses(findProgramPIDs(kProgramProcessPattern));
}

void AppDelegate::killFoundProcesses(const PIDList& pids) {
    if (pids.empty()) {
        appendToConsole("\n*** No Tovimar processes found...\n");
        return;
    }
    appendToConsole("\n*** Killing Tovimar processes(" + joinPIDs(pids, ", ") + ")...\n");
    killPIDs(pids);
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
    const std::string prefix = prefixDirectory();
    if (prefix.empty()) {
        services().standardOutput->writeLine("error making filename");
        return;
    }
    const std::string versionFile = prefix + "/version";
    services().standardOutput->writeLine("delete file " + versionFile);
    std::string error;
    if (!services().fileManager->removeItem(versionFile, &error)) {
        services().standardOutput->writeLine("error deleting file");
        return;
    }
    appendToConsole("\nConfiguration reset. Try Starting Tovimar again...\n");
}

}  // namespace tovimar
