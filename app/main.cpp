// The launcher's entry point: the options, the platform services, the window
// and Qt's event loop.
//
// Usage: tovimar [--console-log PATH] [--quit-when-done]

#include "app/main_window.h"
#include "controller/app_delegate.h"
#include "platform/bundle.h"
#include "platform/process_setup.h"
#include "platform/system_services.h"

#include <QApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

namespace {

constexpr const char* kUsage = "usage: tovimar [--console-log PATH] [--quit-when-done]\n";

// The launcher's own options, after Qt has taken its own from argv.
std::optional<tovimar::LaunchOptions> parseOptions(int argc, char** argv, std::string& problem) {
    tovimar::LaunchOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--console-log") {
            if (i + 1 >= argc || std::string(argv[i + 1]).empty()) {
                problem = "--console-log needs a file path";
                return std::nullopt;
            }
            options.consoleLogPath = argv[++i];
        } else if (argument.rfind("--console-log=", 0) == 0 && argument.size() > 14) {
            options.consoleLogPath = argument.substr(14);
        } else if (argument == "--quit-when-done") {
            options.quitWhenDone = true;
        } else {
            problem = "unknown option " + argument;
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const tovimar::LauncherProcess launcherProcess;
    // A closed standard output or console log loses lines; it must not end
    // the launcher. Children get the default action back (Task).
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setApplicationName("Tovimar");
    QApplication::setApplicationDisplayName("Tovimar");

    std::string problem;
    const std::optional<tovimar::LaunchOptions> options = parseOptions(argc, argv, problem);
    if (!options) {
        std::fprintf(stderr, "tovimar: %s\n%s", problem.c_str(), kUsage);
        return 2;
    }

    // The pipe readers of children that keep running (the start script, the
    // error log follower, Wine) outlive the event loop and main() itself; they
    // share the main queue and standard output with the services.
    tovimar::SystemServices system;

    tovimar::MainWindow window(tovimar::Bundle::mainBundle(), system.services, *options);
    tovimar::AppDelegate& controller = window.controller();
    system.attachWindow(&window);

    // Closing the window quits; quitting ends no child.
    QApplication::setQuitOnLastWindowClosed(
        controller.applicationShouldTerminateAfterLastWindowClosed());
    QObject::connect(&app, &QCoreApplication::aboutToQuit,
                     [&controller] { controller.applicationWillTerminate(); });

    window.show();
    // The launch steps run once the event loop has started.
    QTimer::singleShot(0, &window, [&controller] { controller.applicationDidFinishLaunching(); });
    const int status = QApplication::exec();

    // From here on, work items of the readers are dropped.
    system.closeMainQueue();
    return status;
}
