// The translocation gate and the self-installation of the controller: copy
// the launcher into the Applications folder, clean the copy, start it and quit.
// Everything runs on the main thread during launch, before the first start.

#include "controller/app_delegate.h"
#include "install/translocation.h"
#include "platform/alerts.h"
#include "platform/application.h"
#include "platform/desktop_integration.h"
#include "platform/diagnostic_output.h"
#include "platform/file_manager.h"
#include "platform/path.h"
#include "platform/task.h"
#include "platform/workspace.h"

#include <optional>
#include <string>

namespace tovimar {

namespace {

constexpr const char* kScriptedRunNoOfferText =
    "Not offering to install Tovimar: a scripted run (--quit-when-done) asks nothing and starts "
    "Tovimar from where it is.";

constexpr const char* kInstallingText = "\n*** Installing Tovimar...\n";
constexpr const char* kTargetText = "Application should be at ";
constexpr const char* kNotWritableText = "..\n";
constexpr const char* kAlreadyExistsText = "Already exists\n";
constexpr const char* kReplacingText = "Replacing previous Tovimar...\n";
constexpr const char* kRemoveOldText = "Remove old version...\n";
constexpr const char* kCopyNewText = "Copy new version...\n";
constexpr const char* kFirstCopyText = "Copy new version to Application folder...\n";

// The replacement copy's name inside the item-replacement directory.
constexpr const char* kReplacementItemName = "temp";

// Copies `source` into the Applications folder, writing its progress to the
// console. Returns the installed copy's path, or why the copy could not be
// made. A copy that already exists is replaced in one swap, so a failure
// before the swap leaves it untouched; a swap that fails is written to
// standard output and done again by removing, then copying.
Result<std::string> copyIntoApplications(AppDelegate& controller, FileManager& files,
                                         const std::string& source) {
    const std::optional<std::string> applications = files.applicationsDirectory();
    if (!applications)
        return Failure{"the home folder, which holds the Applications folder, is not known"};
    // A home folder need not have an Applications folder yet; without it
    // every first installation would fail.
    if (!files.fileExists(*applications))
        if (Result<void> made = files.createDirectory(*applications); !made)
            return Failure{made.error()};
    // The installed copy keeps the bundle's own directory name; a name that
    // would lead out of the Applications folder is never used.
    const std::string name = lastPathComponent(source);
    if (name.empty() || name == "." || name == "..")
        return Failure{"the bundle path \"" + source + "\" names no folder to install"};
    const std::string destination = appendingPathComponent(*applications, name);

    controller.appendToConsole(kTargetText + destination + "\n");
    // Only a note: a folder that really is not writable makes the copy fail.
    if (!files.isWritable(*applications)) controller.appendToConsole(kNotWritableText);

    if (!files.fileExists(destination)) {
        controller.appendToConsole(kFirstCopyText);
        if (Result<void> copied = files.copyItem(source, destination); !copied)
            return Failure{copied.error()};
        return destination;
    }

    controller.appendToConsole(kAlreadyExistsText);
    if (!files.isWritable(destination)) controller.appendToConsole(kNotWritableText);
    const Result<std::string> replacementDirectory = files.itemReplacementDirectory(destination);
    if (!replacementDirectory) return Failure{replacementDirectory.error()};
    const std::string replacement =
        appendingPathComponent(*replacementDirectory, kReplacementItemName);
    if (Result<void> copied = files.copyItem(source, replacement); !copied) {
        // The directory was made for this copy only; nothing else is in it,
        // and what is left of it is no reason of the failure.
        [[maybe_unused]] const Result<void> removed = files.removeItem(*replacementDirectory);
        return Failure{copied.error()};
    }

    controller.appendToConsole(kReplacingText);
    // The clean-up removes the replacement directory with whatever the swap
    // left in it: the earlier installation, where the swap did not remove it
    // itself. The directory was made for this replacement only.
    Result<void> swapped = files.replaceItem(destination, replacement);
    if (swapped) swapped = files.removeItem(*replacementDirectory);
    if (swapped) return destination;
    // Not a failure of the installation: the fallback below makes the copy.
    controller.services().standardOutput->writeLine(
        "Error: could not replace the earlier copy in place: " + swapped.error());

    controller.appendToConsole(kRemoveOldText);
    if (Result<void> removed = files.removeItem(destination); !removed)
        return Failure{removed.error()};
    controller.appendToConsole(kCopyNewText);
    if (Result<void> copied = files.copyItem(source, destination); !copied)
        return Failure{copied.error()};
    return destination;
}

}  // namespace

bool AppDelegate::checkAppTranslocation() {
    const std::string& bundlePath = mainBundle.bundlePath();
    services().standardOutput->writeLine("Bundle path " + bundlePath);

    Application& application = *services().application;
    if (!application.isActive()) application.activateIgnoringOtherApps();

    const FileManager& files = *services().fileManager;
    if (!isRunFromDownload(bundlePath, isReleasedBundle(bundlePath), files.downloadDirectories(),
                           files.applicationsDirectory()))
        return true;
    // Nobody is there to answer the offer; the run goes on where it is.
    if (options().quitWhenDone) {
        services().standardOutput->writeLine(kScriptedRunNoOfferText);
        return true;
    }

    // The texts are the desktop's: where installed applications are listed
    // differs between systems.
    const InstallationWording wording = services().desktopIntegration->installationWording();
    AlertContent offer;
    offer.messageText = wording.offerTitle;
    offer.informativeText = wording.offerText;
    offer.style = AlertStyle::informational;
    offer.buttons = {wording.installButton, wording.quitButton};
    const long answer = services().alerts->runModal(offer);
    // The offer's window is already off the screen, so it is gone while the
    // copy runs.
    if (answer == kAlertFirstButtonReturn) installInApplications();

    application.terminate();
    return false;
}

void AppDelegate::installInApplications() {
    const InstallationWording wording = services().desktopIntegration->installationWording();
    AlertContent result;
    result.messageText = wording.offerTitle;
    result.style = AlertStyle::informational;

    // The installed copy's program may be running from the folder the copy
    // replaces: the user is asked before anything changes, and a Cancel
    // leaves everything as it was (the launcher then quits).
    const std::optional<PIDList> running = killAllLookAndAsk();
    if (!running) return;

    appendToConsole(kInstallingText);
    const Result<std::string> destination =
        copyIntoApplications(*this, *services().fileManager, mainBundle.bundlePath());
    // The alert says only that it failed; the cause goes to standard output.
    if (!destination)
        services().standardOutput->writeLine("Error: could not install Tovimar: " +
                                             destination.error());

    // Only a copy in place resets the configuration and ends the program;
    // after a failure the installed copy goes on as it was.
    if (destination) {
        clearExtendedAttributes(*destination);
        registerWithDesktop(*destination);
        services().standardOutput->writeLine("Installed Tovimar in " + *destination +
                                             "; the downloaded copy " + mainBundle.bundlePath() +
                                             " is no longer needed and can be removed.");
        resetConfiguration(this);
        killAllFound(*running);
    }
    result.informativeText = destination ? wording.successText : wording.failureText;
    services().alerts->runModal(result);
    if (destination) relaunchInstalledCopy(*destination);
}

void AppDelegate::clearExtendedAttributes(const std::string& destination) {
    // Only where the system marks downloads; elsewhere nothing runs and the
    // console says nothing of it.
    const std::optional<InstalledCopyTool> tool =
        services().desktopIntegration->downloadMarkRemover(destination);
    if (!tool) return;
    Task task;
    task.setExecutable(tool->executable);
    // The path is one argument of its own; no shell sees it.
    task.setArguments(tool->arguments);
    auto [output, error] = launchWithPipes(task);
    std::string line = tool->executable;
    for (const std::string& argument : tool->arguments)
        line += argument == destination ? " \"" + argument + "\"" : " " + argument;
    appendToConsole(line + "\n");
    // launchWithPipes has reported a failed launch; there is nothing to read
    // or wait for.
    if (!task.wasLaunched()) return;
    attachOutputReader(output, "", false);
    attachOutputReader(error, "ERROR: ", false);
    task.waitUntilExit();
}

void AppDelegate::registerWithDesktop(const std::string& bundlePath) {
    const std::optional<Bundle> bundle = Bundle::atPath(bundlePath);
    const Result<DesktopIntegration::Registration> registration =
        bundle ? services().desktopIntegration->registerApplication(*bundle)
               : Failure{"there is no bundle at " + bundlePath};
    if (!registration) {
        // The installation stands without it; the program starts as well.
        services().standardOutput->writeLine(
            "Error: could not add Tovimar to the desktop's applications: " + registration.error());
        return;
    }
    switch (*registration) {
        case DesktopIntegration::Registration::written:
            services().standardOutput->writeLine("Added to the desktop's applications: " +
                                                 bundlePath);
            break;
        case DesktopIntegration::Registration::unchanged:
            break;
    }
}

void AppDelegate::registerInstalledCopy() {
    const std::optional<std::string> applications = services().fileManager->applicationsDirectory();
    const std::string& bundlePath = mainBundle.bundlePath();
    if (!applications || !isSameDirectory(parentDirectory(bundlePath), *applications)) return;
    registerWithDesktop(bundlePath);
}

void AppDelegate::relaunchInstalledCopy(const std::string& path) {
    if (const Result<void> opened = services().workspace->openApplication(path); !opened) {
        // The launcher quits all the same; the user can start the copy from
        // the Applications folder.
        services().standardOutput->writeLine("Error: could not start " + path + ": " +
                                             opened.error());
    }
    services().application->terminate();
}

}  // namespace tovimar
