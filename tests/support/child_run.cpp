#include "tests/support/child_run.h"

#include "tests/support/test_paths.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovimar::testing {
namespace {

bool isLeftOut(const std::string& entry) {
    for (const char* prefix : {"WINE", "XDG_", "TOVIMAR_DEMO_MODE=", "DISPLAY=", "HOME="}) {
        if (entry.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (isLeftOut(text) || overrides.count(text.substr(0, equals))) continue;
        environment.push_back(text);
    }
    for (const auto& [name, value] : overrides) environment.push_back(name + "=" + value);
    return environment;
}

ChildRun::ChildRun(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment,
                   const std::string& workingDirectory) {
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return;
    }
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) stopPipe_[0] = stopPipe_[1] = -1;

    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    auto argp = pointersTo(args);
    auto envp = pointersTo(env);

    const pid_t pid = fork();
    if (pid == 0) {
        // The child: only async-signal-safe calls until exec.
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) dup2(devNull, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return;
    }
    pid_ = pid;
    reader_ =
        std::thread([this, outFd = outPipe[0], errFd = errPipe[0]] { readLoop(outFd, errFd); });
}

ChildRun::~ChildRun() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        waitForExit(std::chrono::seconds(30));
    }
    if (stopPipe_[1] >= 0) {
        const char stop = 's';
        (void)!write(stopPipe_[1], &stop, 1);
    }
    if (reader_.joinable()) reader_.join();
    for (int fd : stopPipe_) {
        if (fd >= 0) close(fd);
    }
}

void ChildRun::readLoop(int outFd, int errFd) {
    pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        const int ready = poll(fds, stopPipe_[0] >= 0 ? 3 : 2, 200);
        if (ready < 0 && errno != EINTR) break;
        if (fds[2].revents) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            std::lock_guard lock(mutex_);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else if (i == 0) {
                out_.append(buffer, static_cast<size_t>(n));
                outChunks_.emplace_back(buffer, static_cast<size_t>(n));
            } else {
                err_.append(buffer, static_cast<size_t>(n));
            }
            changed_.notify_all();
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd >= 0) close(fds[i].fd);
    }
    std::lock_guard lock(mutex_);
    outputEnded_ = open == 0;
    changed_.notify_all();
}

std::string ChildRun::out() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string ChildRun::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

std::vector<std::string> ChildRun::outChunks() const {
    std::lock_guard lock(mutex_);
    return outChunks_;
}

bool ChildRun::waitForOutput(
    const std::function<bool(const std::string&, const std::string&)>& condition,
    std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition(out_, err_); });
}

std::optional<int> ChildRun::waitForExit(std::chrono::milliseconds timeout) {
    if (status_ || pid_ <= 0) return status_;
    pollUntil(
        [&] {
            int status = 0;
            pid_t done;
            do done = ::waitpid(pid_, &status, WNOHANG);
            while (done < 0 && errno == EINTR);
            if (done == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            return status_.has_value() || done < 0;
        },
        timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    return status_;
}

bool ChildRun::waitForEndOfOutput(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return outputEnded_; });
}

ChildResult runChild(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment, std::chrono::milliseconds timeout,
                     const std::string& workingDirectory) {
    ChildRun child(argv, environment, workingDirectory);
    ChildResult result;
    if (!child.started()) return result;
    const auto status = child.waitForExit(timeout);
    // The output is complete once every holder of the pipes has let go; a
    // script's helpers may hold them a moment longer than the script.
    child.waitForEndOfOutput(std::chrono::seconds(10));
    result.status = status.value_or(-1);
    result.out = child.out();
    result.err = child.err();
    return result;
}

std::map<std::string, std::string> startScriptVariables(const std::string& prefix,
                                                        const std::vector<std::string>& arguments) {
    std::map<std::string, std::string> variables = {
        {"TOVIMAR_WINEPREFIX", prefix},
        {"TOVIMAR_BUNDLE_IDENTIFIER", kBundleIdentifier},
        {"TOVIMAR_WINE_RUNTIME", kWineRuntime},
        {"TOVIMAR_PREFIX_TEMPLATE", kTemplate},
        {"TOVIMAR_PREFIX_BUILDER", kBuilder},
        {"TOVIMAR_REGISTRY_TOOL", kRegistryTool},
        {"TOVIMAR_PROGRAM", prefix + kProgramInPrefix},
        {"TOVIMAR_PROGRAM_DIRECTORY",
         prefix + kProgramInPrefix.substr(0, kProgramInPrefix.rfind('/'))},
        {"TOVIMAR_PROGRAM_ARGUMENT_COUNT", std::to_string(arguments.size())}};
    for (std::size_t i = 0; i < arguments.size(); ++i)
        variables["TOVIMAR_PROGRAM_ARGUMENT_" + std::to_string(i + 1)] = arguments[i];
    return variables;
}

std::vector<std::string> startScriptEnvironment(const std::map<std::string, std::string>& variables,
                                                std::map<std::string, std::string> overrides) {
    for (const auto& [name, value] : variables) overrides[name] = value;
    return childEnvironment(overrides);
}

std::vector<std::string> builderEnvironment(std::map<std::string, std::string> overrides) {
    overrides.emplace("TOVIMAR_WINE_RUNTIME", kWineRuntime);
    overrides.emplace("TOVIMAR_REGISTRY_TOOL", kRegistryTool);
    return childEnvironment(overrides);
}

}  // namespace tovimar::testing
