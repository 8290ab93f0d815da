// A helper program of the bundle run under the bundled Wine, the way the
// program itself is run: the launcher's prefix and Wine environment. Main
// thread only.

#include "controller/app_delegate.h"
#include "platform/process_info.h"
#include "wine/wine_environment.h"

namespace tovimar {

std::unique_ptr<Task> AppDelegate::makeWineHelperTask(const std::string& wineUsrPath,
                                                      const std::string& prefix,
                                                      const std::string& programPath,
                                                      std::vector<std::string> arguments) {
    auto task = std::make_unique<Task>();
    // Unlike a start of the program, the environment is not listed in the
    // console: a helper's run is one step of a check, not a start to support.
    task->setEnvironment(
        wineEnvironment(processInfo->environment(), wineUsrPath, prefix, processInfo->hostName()));
    // Drive C: of the prefix, which every complete prefix has.
    task->setCurrentDirectory(wineWorkingDirectory(prefix, ""));
    task->setExecutable(wineUsrPath + "/bin/wine");
    arguments.insert(arguments.begin(), programPath);
    task->setArguments(std::move(arguments));
    return task;
}

}  // namespace tovimar
