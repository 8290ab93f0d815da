#include "platform/linux/workspace_xdg.h"

#include "platform/bundle.h"
#include "platform/task.h"

#include <memory>

namespace tovimar {

namespace {

// Starts `path` with `arguments` and drops the task: it is reaped without
// anybody waiting for it.
bool startDetached(const std::string& path, std::vector<std::string> arguments) {
    std::shared_ptr<Task> task = Task::launchedTask(path, std::move(arguments));
    return task && task->processIdentifier() != 0;
}

}  // namespace

bool XdgWorkspace::openURL(const std::string& link) { return startDetached(linkOpener_, {link}); }

bool XdgWorkspace::openApplication(const std::string& bundlePath) {
    const std::optional<Bundle> bundle = Bundle::atPath(bundlePath);
    if (!bundle) return false;
    const std::optional<std::string> executable = bundle->executablePath();
    if (!executable) return false;
    // "--" so that no path is ever taken for an option of setsid.
    return startDetached(kSetsidPath, {"--", *executable});
}

}  // namespace tovimar
