// Where the Wine runtime and the Wine prefix live, and how a missing prefix is
// made. Main thread only; nothing is cached, every call looks again.

#include "controller/app_delegate.h"
#include "controller/bundle_identifier.h"
#include "controller/bundle_tools.h"
#include "platform/file_manager.h"
#include "platform/path.h"
#include "platform/process_info.h"
#include "platform/result.h"
#include "platform/task.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace tovimar {

namespace {

// Whether something can be reached at `path` (links followed). When not, the
// reason is the system's description, the error number and the path, e.g.
// "No such file or directory (errno 2) for /home/u/.local/share/x".
Result<void> isReachable(const std::string& path) {
    if (path.empty()) return Failure{"no location given"};
    std::error_code code;
    const auto status = std::filesystem::status(path, code);
    if (!code && std::filesystem::exists(status)) return success();
    if (!code) code = std::make_error_code(std::errc::no_such_file_or_directory);
    return Failure{code.message() + " (errno " + std::to_string(code.value()) + ") for " + path};
}

}  // namespace

Result<std::string> AppDelegate::prefixDirectory() {
    const std::string identifier = mainBundle.bundleIdentifier();
    // An identifier such as "", "." or "../x" would make the prefix the data
    // folder itself or put it outside. It is the bundle's fault and is said
    // first, whatever the data folder.
    if (identifier.empty()) return Failure{"the bundle has no identifier (CFBundleIdentifier)"};
    if (!isUsableBundleIdentifier(identifier))
        return Failure{"the bundle identifier (CFBundleIdentifier) cannot name a folder: " +
                       identifier};
    const std::optional<std::string> support =
        services().fileManager ? services().fileManager->applicationSupportDirectory()
                               : std::nullopt;
    if (!support || support->empty()) return Failure{"there is no data folder for the prefix"};
    return appendingPathComponent(*support, identifier);
}

bool AppDelegate::prefixExists(const std::string& prefix) {
    const Result<void> reachable = isReachable(prefix);
    if (reachable) {
        appendToConsole("prefix exists: " + (prefix.empty() ? std::string("-") : prefix) + "\n");
        return true;
    }
    appendToConsole("Error: " + reachable.error() + "\n");
    appendToConsole("prefix doesn't exist: " +
                    (prefix.empty() ? std::string("(no prefix given)") : prefix) + "\n");
    return false;
}

void AppDelegate::makePrefix(const std::string& prefix, WorkItem whenDone) {
    const std::string identifier = mainBundle.bundleIdentifier();
    // No prefix to make (prefixDirectory() found no place for one; its caller
    // has said why).
    if (prefix.empty() || !isUsableBundleIdentifier(identifier)) {
        whenDone();
        return;
    }
    // The template is a prefix the build has booted, shipped as a directory;
    // an archive of one is taken only where there is no directory.
    const std::string directoryTemplate = prefixTemplatePath(mainBundle.resourcePath());
    const std::string templatePath =
        services().fileManager->fileExists(directoryTemplate)
            ? directoryTemplate
            : mainBundle.pathForResource("wineprefix", "zip").value_or(directoryTemplate);
    const std::string builderBundlePath = mainBundle.privateFrameworksPath() + "/Winetricks.bundle";
    const std::string builder = prefixBuilderPath(mainBundle.privateFrameworksPath());
    if (builder.empty()) {
        // Nothing to run; the caller's second check reports the missing prefix.
        appendToConsole("ERROR: prefix builder doesn't exist in : " + builderBundlePath + "\n");
        whenDone();
        return;
    }

    appendToConsole("MAKING PREFIX:\n" + builder + "\n" + templatePath + "\n" + prefix + "\n");
    // The builder's steps show in the console as it goes; the window is not
    // held up meanwhile. It is done when both its pipes have ended.
    auto task = std::make_shared<Task>();
    task->setExecutable(builder);
    task->setArguments({templatePath, prefix, identifier});
    // The builder runs the runtime the launcher finds, and the bundle's
    // registry tool beside the launcher (makeprefix's header).
    Environment environment = processInfo->environment();
    environment["TOVIMAR_WINE_RUNTIME"] = findWineUsrPath(SearchNotes::withheld).value_or("");
    environment["TOVIMAR_REGISTRY_TOOL"] = registryToolPath(mainBundle.bundlePath());
    task->setEnvironment(std::move(environment));
    const auto [output, error] = launchWithPipes(*task);
    if (!task->wasLaunched()) {
        whenDone();
        return;
    }
    prefixBuilderProcess = task;
    auto openPipes = std::make_shared<int>(2);
    auto atEnd = [this, alive = std::weak_ptr<const bool>(alive_), task, openPipes, whenDone] {
        if (alive.expired() || --*openPipes > 0) return;
        if (prefixBuilderProcess == task) prefixBuilderProcess.reset();
        whenDone();
    };
    attachOutputReader(output, "", true, atEnd);
    attachOutputReader(error, "ERR: ", true, atEnd);
}

bool AppDelegate::wineExists(const std::string& directory, SearchNotes notes) {
    const std::string loader = directory + "/bin/wine";
    if (!services().fileManager->fileExists(loader)) return false;
    if (notes == SearchNotes::shown) appendToConsole("wine exists: " + loader + "\n");
    return true;
}

std::optional<std::string> AppDelegate::findWineUsrPath(SearchNotes notes) {
    const auto note = [&](const std::string& text) {
        if (notes == SearchNotes::shown) appendToConsole(text);
    };
    const std::string frameworks = mainBundle.privateFrameworksPath();
    std::optional<Bundle> wineBundle = Bundle::atPath(frameworks + "/Wine.bundle");
    if (!wineBundle) {
        note("ERROR: Wine bundle doesn't exist in : " + frameworks + "\n");
        const std::string helpers = mainBundle.bundlePath() + "/Contents/Helpers";
        wineBundle = Bundle::atPath(helpers + "/Wine.bundle");
        if (!wineBundle) {
            note("ERROR: Wine bundle also doesn't exist in : " + helpers + "\n");
            return std::nullopt;
        }
    }
    // A bundle found in the first place ends the search, with or without a loader.
    for (const std::string& directory :
         {wineBundle->privateFrameworksPath(), wineBundle->resourcePath()})
        if (wineExists(directory, notes)) return directory;
    note("ERROR: wine Doesn't exist in bundle: " + wineBundle->bundlePath() + "\n");
    return std::nullopt;
}

}  // namespace tovimar
