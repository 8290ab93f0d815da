// The direct start of Wine: no start script, no supervision, no reference kept
// to the started process. A missing prefix is made first, without holding up
// the window. Main thread only.

#include "controller/app_delegate.h"
#include "controller/bundle_identifier.h"
#include "controller/output_decoder.h"
#include "controller/pid_list.h"
#include "controller/program_configuration.h"
#include "platform/path.h"
#include "platform/process_info.h"
#include "platform/windows_program_file.h"
#include "wine/bundle_configuration.h"
#include "wine/wine_environment.h"

#include <optional>

namespace tovimar {

void AppDelegate::startWine(Sender) {
    // One direct start at a time makes the prefix; the console keeps its
    // steps.
    if (prefixBuilderProcess) {
        appendToConsole("The Wine prefix is still being made; Wine starts when it is ready.\n");
        return;
    }
    // A new start ends the error log follower of the one before.
    if (tailProcess->isRunning()) tailProcess->terminate();
    resetConsole(textBox.get());
    loadBundleConfiguration();
    // Wine, the prefix builder's among them, cannot run from here.
    if (const std::optional<std::string> tooLong =
            bundlePathTooLongMessage(mainBundle.bundlePath())) {
        appendToConsole(*tooLong);
        return;
    }
    // Nothing is made or started for a prefix outside the user's data folder.
    if (const std::optional<std::string> problem =
            bundleIdentifierProblemMessage(mainBundle.bundleIdentifier())) {
        appendToConsole(*problem);
        return;
    }
    // One copy per prefix: a program that runs already is brought forward.
    if (const PIDList running = findRunningProgramPIDs(); !running.empty()) {
        appendToConsole("Tovimar is already running.\n");
        if (services().windowServer)
            for (const std::string& id : running)
                if (isWindowOnScreen(static_cast<int>(pidValue(id)))) break;
        return;
    }
    const Result<std::string> place = prefixDirectory();
    if (!place) appendToConsole("Error: no place for the Wine prefix: " + place.error() + "\n");
    // Without a place the checks below say there is no prefix, and the
    // builder is not started (makePrefix); the start ends there.
    const std::string prefix = place.valueOr("");
    if (prefixExists(prefix)) {
        startWineInPrefix(prefix);
        return;
    }
    // The start goes on when the builder is done, from the main queue.
    makePrefix(prefix, [this, prefix] {
        if (!prefixExists(prefix)) {
            appendToConsole("Prefix STILL doesn't exist!\n");
            return;
        }
        startWineInPrefix(prefix);
    });
}

void AppDelegate::startWineInPrefix(const std::string& prefix) {
    const std::optional<std::string> wineUsrPath = findWineUsrPath();
    if (!wineUsrPath) {
        appendToConsole("WINEUSRPATH = nil \n");
        return;
    }
    appendToConsole("WINEUSRPATH: " + *wineUsrPath + "\n");
    const std::unique_ptr<Task> task = makeWineTask(*wineUsrPath, prefix);
    appendToConsole("\n*** starting Wine...\n");
    if (!wineProgramArguments.empty()) {
        std::string line = "arguments:";
        for (const std::string& argument : wineProgramArguments)
            line += " \"" + escapedControlCharacters(argument) + "\"";
        appendToConsole(line + "\n");
    }
    auto [output, error] = launchWithPipes(*task);
    // Wine's output goes to the launcher's standard output only; the readers
    // still act on an announced error log.
    attachOutputReader(output, "", false);
    attachOutputReader(error, "ERROR: ", false);
}

std::unique_ptr<Task> AppDelegate::makeWineTask(const std::string& wineUsrPath,
                                                const std::string& prefix) {
    auto task = std::make_unique<Task>();
    Environment environment =
        wineEnvironment(processInfo->environment(), wineUsrPath, prefix, processInfo->hostName());

    // The console is sent to support: secrets are listed masked, while Wine
    // gets their real values.
    appendToConsole("environment: \n");
    for (const auto& [name, value] : environment)
        appendToConsole(environmentListingLine(name, value));
    task->setEnvironment(std::move(environment));

    // Windows names are found without regard to case: the program's folder
    // and file as they are on the disk, when they differ only in that.
    const std::string workingDirectory =
        findPathIgnoringCase(wineWorkingDirectory(prefix, ""), wineProgramDirectory)
            .value_or(wineWorkingDirectory(prefix, wineProgramDirectory));
    const std::optional<std::string> exe =
        wineProgramExeName.empty() ? std::nullopt
                                   : findPathIgnoringCase(workingDirectory, wineProgramExeName);
    const std::string exeName = exe ? lastPathComponent(*exe) : wineProgramExeName;
    task->setCurrentDirectory(workingDirectory);
    task->setExecutable(wineUsrPath + "/bin/wine");
    std::vector<std::string> arguments{wineProgramArgument(workingDirectory, exeName)};
    arguments.insert(arguments.end(), wineProgramArguments.begin(), wineProgramArguments.end());
    task->setArguments(std::move(arguments));
    return task;
}

}  // namespace tovimar
