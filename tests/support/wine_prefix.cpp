#include "tests/support/wine_prefix.h"

#include "platform/bundle.h"
#include "tests/support/test_paths.h"
#include "tests/support/wine_fixture.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovimar::testing {

PrefixBuild buildWinePrefix(const std::string& bundlePath, const std::string& prefix,
                            const std::string& home, std::chrono::milliseconds timeout) {
    PrefixBuild build;
    const std::optional<Bundle> bundle = Bundle::atPath(bundlePath);
    if (!bundle) {
        build.output = "no bundle at " + bundlePath;
        return build;
    }
    const std::string builder =
        bundlePath + "/Contents/Frameworks/Winetricks.bundle/Contents/MacOS/makeprefix";
    std::vector<std::string> args = {builder, bundle->resourcePath() + "/wineprefix", prefix,
                                     bundle->bundleIdentifier()};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("HOME=", 0) != 0 && text.rfind("WINEPREFIX=", 0) != 0)
            environment.push_back(text);
    }
    environment.push_back("HOME=" + home);
    std::filesystem::create_directories(home);

    TempDir scratch("tovimar-prefix-build");
    const std::string logPath = scratch / "builder.log";
    std::vector<char*> argp;
    for (auto& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        build.output = "cannot start " + builder;
        return build;
    }
    int status = 0;
    const bool finished = pollUntil(
        [&] {
            pid_t done;
            do done = ::waitpid(pid, &status, WNOHANG);
            while (done < 0 && errno == EINTR);
            return done == pid;
        },
        timeout);
    if (!finished) {
        ::kill(pid, SIGTERM);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    build.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    build.output = readFile(logPath);
    stopWine(bundlePath, prefix);
    build.ok = finished && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               std::filesystem::exists(prefix + "/system.reg");
    if (!build.ok) build.output += finished ? "\n(the builder failed)" : "\n(the builder hung)";
    return build;
}

}  // namespace tovimar::testing
