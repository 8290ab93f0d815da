// The launcher's entry point: the command line, one launcher per user and
// bundle, the platform services, the window and Qt's event loop.
//
// Usage: tovimar [--console-log PATH] [--quit-when-done] | --uninstall [--purge] |
//        --help | --help-all | --version
//
// Exit status: 0 (and with --quit-when-done: the program's window came on
// screen), 1 (--quit-when-done: it did not; or a running launcher of the
// bundle did not answer; --uninstall: something could not be removed), 2 (a usage error, or no
// display), 3 (--quit-when-done while another launcher of the same bundle runs).

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/toolkit_start.h"
#include "controller/app_delegate.h"
#include "install/uninstallation.h"
#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/diagnostic_output.h"
#include "platform/file_manager.h"
#include "platform/process_info.h"
#include "platform/process_setup.h"
#include "platform/single_instance.h"
#include "platform/system_services.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* kLauncherName = "Tovimar Launcher";

std::vector<std::string> argumentsOf(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

int usageError(const std::string& problem) {
    std::fprintf(stderr, "tovimar: %s\n%s\n%s\n", problem.c_str(), tovimar::kUsage,
                 tovimar::kTryHelp);
    return 2;
}

std::string versionLine(const tovimar::Bundle& bundle) {
    const std::optional<std::string> version =
        bundle.stringForInfoKey("CFBundleShortVersionString");
    return std::string(kLauncherName) + " " +
           (version && !version->empty() ? *version : std::string("(version unknown)"));
}

// Settles what another launcher of the bundle means for this one: true when
// this one goes on; otherwise `status` is the exit status.
bool claimInstance(tovimar::SingleInstance& instance, bool scripted, int& status) {
    using Outcome = tovimar::SingleInstance::Outcome;
    const tovimar::SingleInstance::Claim claim = instance.claim(!scripted);
    const std::string other =
        claim.otherProcess > 0 ? " (process " + std::to_string(claim.otherProcess) + ")" : "";
    switch (claim.outcome) {
        case Outcome::first:
            if (!claim.problem.empty())
                std::fprintf(stderr, "tovimar: %s\n", claim.problem.c_str());
            return true;
        case Outcome::unavailable:
            std::fprintf(stderr, "tovimar: cannot make sure that only one launcher runs: %s\n",
                         claim.problem.c_str());
            return true;
        case Outcome::handedOver: {
            using Answer = tovimar::SingleInstance::Claim::Answer;
            const char* window = claim.answer == Answer::inFront ? "its window is now in front."
                                 : claim.answer == Answer::notInFront
                                     ? "its window could not be brought forward."
                                     : "its window comes to the front once it is free.";
            std::printf("%s is already running%s; %s\n", kLauncherName, other.c_str(), window);
            status = 0;
            return false;
        }
        case Outcome::otherRunning:
            std::fprintf(stderr,
                         "tovimar: %s is already running for this bundle%s; a scripted run does "
                         "not start a second one.\n",
                         kLauncherName, other.c_str());
            status = 3;
            return false;
        case Outcome::otherUnanswered:
            std::fprintf(stderr,
                         "tovimar: %s is already running for this bundle%s but does not answer.\n",
                         kLauncherName, other.c_str());
            status = 1;
            return false;
    }
    return true;
}

// --uninstall: one line for each thing removed, kept or not removable.
int uninstall(const tovimar::Bundle& bundle, bool purge) {
    const std::unique_ptr<tovimar::FileManager> files = tovimar::makeFileManager();
    const tovimar::UninstallPlaces places =
        tovimar::uninstallPlaces(bundle.bundlePath(), bundle.bundleIdentifier(), *files,
                                 tovimar::makeProcessInfo()->environment());
    const tovimar::UninstallReport report =
        tovimar::carryOutUninstall(tovimar::planUninstall(places, purge), *files);
    for (const std::string& path : report.removed) std::printf("Removed: %s\n", path.c_str());
    for (const std::string& path : report.kept) std::printf("Kept: %s\n", path.c_str());
    for (const std::string& problem : report.problems)
        std::printf("Error: could not remove %s\n", problem.c_str());
    if (report.removed.empty() && report.problems.empty())
        std::printf("Nothing of %s was there to remove.\n", kLauncherName);
    return report.problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const tovimar::LauncherProcess launcherProcess;
    // A closed standard output or console log loses lines; it must not end
    // the launcher. Children get the default action back (Task).
    std::signal(SIGPIPE, SIG_IGN);

    // Everything up to the display works without one.
    const tovimar::Bundle bundle = tovimar::Bundle::mainBundle();
    const std::vector<std::string> arguments = argumentsOf(argc, argv);
    const tovimar::CommandLine early = tovimar::parseCommandLine(arguments);
    if (early.action == tovimar::CommandLine::Action::help) {
        std::fputs(tovimar::helpText().c_str(), stdout);
        return 0;
    }
    if (early.action == tovimar::CommandLine::Action::helpAll)
        return tovimar::printHelpWithQtOptions();
    if (early.action == tovimar::CommandLine::Action::uninstall)
        return uninstall(bundle, early.purge);
    if (early.action == tovimar::CommandLine::Action::version) {
        std::printf("%s\n", versionLine(bundle).c_str());
        return 0;
    }
    tovimar::DisplayCheck display =
        tovimar::checkDisplay(tovimar::makeProcessInfo()->environment(), arguments);
    if (display.problem) {
        // Without a display no Qt option but -platform can be in play, so
        // a usage error without it is the launcher's own.
        if (early.action == tovimar::CommandLine::Action::usageError && !display.platformOption)
            return usageError(early.problem);
        std::fprintf(stderr, "tovimar: %s\n", display.problem->c_str());
        return 2;
    }

    // Ends the launcher with status 2 and one line when Qt cannot open a
    // display after all.
    const std::unique_ptr<QApplication> application = tovimar::makeApplication(argc, argv);
    // Qt's own connection is open: the check's may go.
    display.connection.reset();
    QApplication::setApplicationName("Tovimar");
    // Equal to the window's title, so Qt adds no " — Tovimar" to it.
    QApplication::setApplicationDisplayName(kLauncherName);
    // The desktop matches the windows to their entry by the application id.
    QGuiApplication::setDesktopFileName(QString::fromStdString(bundle.bundleIdentifier()));
    QApplication::setWindowIcon(tovimar::bundleIcon(bundle));

    // Qt has taken its own options (-platform, ...) out of argv by now.
    const tovimar::CommandLine line = tovimar::parseCommandLine(argumentsOf(argc, argv));
    if (line.action != tovimar::CommandLine::Action::run) return usageError(line.problem);

    tovimar::SingleInstance instance(bundle.bundlePath());
    int status = 0;
    if (!claimInstance(instance, line.options.quitWhenDone, status)) return status;

    // The pipe readers of children that keep running (the start script, the
    // error log follower, Wine) outlive the event loop and main() itself; they
    // share the main queue and standard output with the services.
    tovimar::SystemServices system;

    tovimar::MainWindow window(bundle, system.services, line.options);
    tovimar::AppDelegate& controller = window.controller();
    system.attachWindow(window.windowControl());

    // A later launch of the bundle brings this window to the front.
    instance.onHandOver(
        [&window, &system] {
            if (window.isMinimized()) window.showNormal();
            system.services.application->activateIgnoringOtherApps();
        },
        [&system](bool inFront) {
            system.services.standardOutput->writeLine(
                inFront ? "Brought to the front by a later launch"
                        : "A later launch could not bring this window to the front");
        });

    // Closing the window quits; quitting ends no child.
    QApplication::setQuitOnLastWindowClosed(
        controller.applicationShouldTerminateAfterLastWindowClosed());
    QObject::connect(application.get(), &QCoreApplication::aboutToQuit,
                     [&controller] { controller.applicationWillTerminate(); });

    window.show();
    // The launch steps run once the event loop has started.
    QTimer::singleShot(0, &window, [&controller] { controller.applicationDidFinishLaunching(); });
    status = QApplication::exec();

    // From here on, work items of the readers are dropped.
    system.closeMainQueue();
    return status;
}
