#include "platform/linux/workspace_xdg.h"

#include "platform/bundle.h"
#include "platform/task.h"

#include <memory>

namespace tovimar {

namespace {

// Starts `path` with `arguments` and drops the task: it is reaped without
// anybody waiting for it.
Result<void> startDetached(const std::string& path, std::vector<std::string> arguments) {
    const Result<std::shared_ptr<Task>> task = Task::launchedTask(path, std::move(arguments));
    if (!task) return Failure{task.error()};
    return success();
}

}  // namespace

Result<void> XdgWorkspace::openURL(const std::string& link) {
    return startDetached(linkOpener_, {link});
}

Result<void> XdgWorkspace::openApplication(const std::string& bundlePath) {
    const std::optional<Bundle> bundle = Bundle::atPath(bundlePath);
    if (!bundle) return Failure{"there is no bundle there"};
    const std::optional<std::string> executable = bundle->executablePath();
    if (!executable) return Failure{"the bundle has no executable"};
    // "--" so that no path is ever taken for an option of setsid.
    return startDetached(kSetsidPath, {"--", *executable});
}

}  // namespace tovimar
