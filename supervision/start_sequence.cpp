#include "controller/app_delegate.h"
#include "controller/background_look.h"
#include "controller/bundle_identifier.h"
#include "controller/bundle_tools.h"
#include "controller/pid_list.h"
#include "controller/program_configuration.h"
#include "platform/desktop_scale.h"
#include "platform/file_manager.h"
#include "platform/main_queue.h"
#include "platform/pipe.h"
#include "platform/process_info.h"
#include "platform/process_table.h"
#include "platform/task.h"
#include "platform/window_server.h"
#include "supervision/process_finder.h"
#include "supervision/start_script_variables.h"
#include "supervision/window_detection.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace tovimar {

namespace {

constexpr const char* kStartScript = "/startwine.sh";
constexpr const char* kStarting = "Starting Tovimar... \n";
constexpr const char* kCancelTitle = "Cancel";
// The first supervisor tick comes this long after the script's launch.
constexpr double kFirstTickDelay = 1.0;
constexpr const char* kAlreadyRunning = "Tovimar is already running.\n";

// The start script's arguments with debug output: its debug switch, the Wine
// debug channels (WINEDEBUG syntax) and its verbose switch.
const std::vector<std::string>& debugArguments() {
    static const std::vector<std::string> arguments = {
        "-d", "+loaddll,+midi,warn+sound,+winedbg,warn-ntdll,+seh", "-v"};
    return arguments;
}

void endIfRunning(Task& task) {
    if (task.isRunning()) task.terminate();
}

// Runs on the background queue: touches nothing of the controller, only what
// it was handed. The bundle's processes are listed before the program is
// looked for, so that a program found is one of them.
AppDelegate::StartLook lookBeforeTheStart(ProcessTable& table, WindowServer* windows,
                                          const std::string& bundlePath,
                                          const std::string& programName,
                                          const std::string& prefix) {
    AppDelegate::StartLook look;
    look.insideBundle =
        table.findPIDsForEach({finderQuery(bundlePath, "").ofPrefix(prefix)}).front();
    look.runningProgram = findRunningProgram(table, bundlePath, programName, prefix);
    // Asking also brings it to the front.
    if (windows)
        for (const std::string& id : look.runningProgram)
            if ((look.windowOnScreen = isWindowOnScreen(*windows, static_cast<int>(pidValue(id)))))
                break;
    return look;
}

// Whether the bundle ships another version of the program's files than the
// prefix holds: the first two lines of the records (their format and digest)
// differ, as the start script compares them before it updates the prefix.
bool updateIsDue(const std::string& resourcePath, const std::string& prefix) {
    const auto head = [](const std::string& path) {
        std::ifstream file(path);
        std::string format, digest;
        std::getline(file, format);
        std::getline(file, digest);
        return std::pair(format, digest);
    };
    if (prefix.empty()) return false;
    const auto shipped = head(prefixTemplatePath(resourcePath) + "/program.manifest");
    return !shipped.second.empty() && head(prefix + "/program.manifest") != shipped;
}

constexpr const char* kUpdateWaits =
    "Tovimar is running; the new version is put in place at the next start after it ends.\n";
// The descriptor of the script's announcements, and the error log it writes.
constexpr const char* kAnnouncementsVariable = "TOVIMAR_ANNOUNCEMENTS";
constexpr const char* kErrorLogVariable = "TOVIMAR_WINE_ERROR_LOG";

// A new error log for this run in the launcher's logs folder (the state
// folder, the identifier, "logs"), which is made when missing; empty when
// there is none to make. Named by the time and the launcher's process, and a
// count, so that two runs never share one.
std::string nameErrorLog(const std::optional<std::string>& stateDirectory,
                         const std::string& identifier) {
    if (!stateDirectory || stateDirectory->empty() || stateDirectory->front() != '/' ||
        !isUsableBundleIdentifier(identifier))
        return "";
    const std::string logs = *stateDirectory + "/" + identifier + "/logs";
    std::error_code error;
    std::filesystem::create_directories(logs, error);
    if (!std::filesystem::is_directory(logs, error)) return "";
    static int runs = 0;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return logs + "/wine-" + stamp + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(++runs) + ".log";
}

// The start script makes the prefix's LogPixels follow the desktop's scale.
constexpr const char* kDesktopDpiVariable = "TOVIMAR_DESKTOP_DPI";

}  // namespace

// The start button's action: starts the Windows program through the start
// script and hands the run to the supervisor, or, during a run, cancels it.
// A cancel only marks the run; the supervisor's next tick ends it.
//
// A start comes in two halves on the main queue: this one readies the run
// and hands the look at the system (the bundle's processes, and whether the
// program runs already) to the background queue, so that the window never
// waits for the process table; the answer comes back as a main-queue item
// that launches the script (startAfterTheLook). The button is Cancel from
// the press on; a Cancel while the look is out launches nothing, and the
// first tick reports it as it reports any cancel before a tick.
void AppDelegate::startWineScript(Sender) {
    endIfRunning(*tailProcess);

    if (buttonAction == ButtonActionType::cancel) {
        // The script ends what it started with it, the program too.
        endIfRunning(*scriptProcess);
        checkWineCount = STARTPHASE_WAITING;
        doingCancel = true;
        return;
    }

    resetConsole(textBox.get());
    loadBundleConfiguration();
    appendToConsole(kStarting);

    // The script of a finished run may still run: it goes when a new one is
    // started (not while its program runs on, which this start leaves alone).
    std::shared_ptr<Task> previousScript = scriptProcess;
    scriptProcess = std::make_shared<Task>();
    scriptProcess->setExecutable(mainBundle.resourcePath() + kStartScript);
    runningIndicator->stopAnimation();
    if (debugOutputOn()) scriptProcess->setArguments(debugArguments());
    // The launcher's environment as it is, with what the launcher has
    // resolved for the script (supervision/start_script_variables.h) and the
    // desktop's scale added. The script and all it starts carry the prefix
    // from the start on, so they are the prefix's processes for the
    // supervisor.
    // Without a place for the prefix the run's prefix is "", which no process
    // matches, so the supervisor finds none of it; the script is told why
    // there is none and refuses the start with that reason.
    const Result<std::string> prefix = prefixDirectory();
    runPrefix_ = prefix.valueOr("");
    watchingRunningCopy_ = false;
    {
        Environment environment = services().processInfo->environment();
        if (!runPrefix_.empty()) environment["WINEPREFIX"] = runPrefix_;
        setStartScriptVariables(environment, resolveStartScriptValues(*this, prefix));
        // The script announces on descriptor 3, which nothing it starts
        // for the program inherits, and writes Wine's errors where the
        // launcher says.
        environment[kAnnouncementsVariable] = "3";
        namedErrorLog = nameErrorLog(
            services().fileManager ? services().fileManager->stateDirectory() : std::nullopt,
            mainBundle.bundleIdentifier());
        if (!namedErrorLog.empty())
            environment[kErrorLogVariable] = namedErrorLog;
        else
            environment.erase(kErrorLogVariable);
        if (DesktopScale* scale = services().desktopScale.get())
            environment[kDesktopDpiVariable] =
                std::to_string(desktopDpi(scale->desktopDpiSetting(), scale->devicePixelRatio()));
        scriptProcess->setEnvironment(std::move(environment));
    }

    checkWineCount = 0;
    // The first tick forgets the previous run's program only while the count
    // is still 0; a cancel before that tick must not find the old id and
    // report the new run's program as ended.
    tovimarPID = 0;
    programMissedOnce_ = false;
    wineErrorPath = "";
    prefixPhase = PrefixPhase::none;
    startButton->setTitle(kCancelTitle);
    startButton->setEnabled(true);
    buttonAction = ButtonActionType::cancel;
    doingCancel = false;

    // Wine cannot run from a bundle with a path that long, and there is no
    // prefix to form from an identifier that cannot name a folder: the run
    // ends at once, as a failed one.
    std::optional<std::string> tooLong = bundlePathTooLongMessage(mainBundle.bundlePath());
    if (!tooLong) tooLong = bundleIdentifierProblemMessage(mainBundle.bundleIdentifier());
    if (tooLong) {
        endIfRunning(*previousScript);
        appendToConsole(*tooLong);
        endFailedRun({});
        return;
    }

    startLookPending_ = true;
    lookInTheBackground(
        [table = services().processTable, windows = services().windowServer,
         bundlePath = mainBundle.bundlePath(), programName = wineProgramExeName,
         prefix = runPrefix_] {
            return lookBeforeTheStart(*table, windows.get(), bundlePath, programName, prefix);
        },
        [this, previousScript = std::move(previousScript)](const StartLook& look) {
            startAfterTheLook(look, *previousScript);
        });
}

// The rest of the start, with what its look found.
void AppDelegate::startAfterTheLook(const StartLook& look, Task& previousScript) {
    startLookPending_ = false;
    // The supervisor counts only what came after the look.
    existingWinePIDs = look.insideBundle;
    if (doingCancel) {
        // Cancelled while the look was out: nothing is launched, and the
        // first tick reports the cancel.
        services().mainQueue->asyncAfter(kFirstTickDelay, [this] { checkWine(); });
        return;
    }
    // One copy of the program per prefix: one that runs already, from this
    // bundle or another, is brought to the front, or, while it has no window
    // yet, watched in place of a new one; it is never stopped. Its files are
    // not updated under it: the script that would do so is not started.
    if (!look.runningProgram.empty()) {
        appendToConsole(kAlreadyRunning);
        if (updateIsDue(mainBundle.resourcePath(), runPrefix_)) appendToConsole(kUpdateWaits);
        if (look.windowOnScreen) {
            tovimarPID = pidValue(look.runningProgram.front());
            reportWindowOnScreen();
            return;
        }
        watchingRunningCopy_ = true;
        runningIndicator->startAnimation();
    } else {
        endIfRunning(previousScript);
        // Without a pipe for them (out of descriptors) the script finds no
        // descriptor 3 and announces nothing.
        const std::shared_ptr<Pipe> announcements = Pipe::make().valueOr(nullptr);
        if (announcements) scriptProcess->setAnnouncementPipe(announcements);
        const auto [output, error] = launchWithPipes(*scriptProcess);
        if (scriptProcess->isRunning()) runningIndicator->startAnimation();
        attachOutputReader(output, "", true);
        attachOutputReader(error, "ERR: ", true);
        if (scriptProcess->wasLaunched()) attachAnnouncementReader(announcements);
    }
    // The rest of this turn sets what the first tick relies on.
    services().mainQueue->asyncAfter(kFirstTickDelay, [this] { checkWine(); });
}

}  // namespace tovimar
