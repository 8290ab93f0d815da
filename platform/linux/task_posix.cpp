#include "platform/task.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/descriptors_posix.h"
#include "platform/pipe.h"

extern char** environ;

namespace tovimar {

// Shared between the Task object and the child's waiter thread, so the child
// is reaped even when the Task is gone before it.
//
// The waiter first waits with WNOWAIT, which leaves the child a zombie: its
// pid cannot be reused until it is reaped. It then reaps under `mutex`, so
// terminate(), which signals only under the same mutex and only before the
// reap, can never reach another process that got the same pid.
struct Task::State {
    enum class Phase { idle, spawning, running, exited, failed };

    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::idle;
    pid_t pid = 0;
    int status = 0;  // the raw wait status, once exited
};

namespace {

using State = Task::State;

int decodeWaitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

// Runs on the waiter thread: waits until launch() has either spawned the child
// or given up, then waits for the child and reaps it.
void waitForChild(const std::shared_ptr<State>& state) {
    pid_t pid;
    {
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, [&] { return state->phase != State::Phase::spawning; });
        if (state->phase != State::Phase::running) return;
        pid = state->pid;
    }

    siginfo_t info{};
    int rc;
    do {
        rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (rc == -1 && errno == EINTR);

    std::lock_guard lock(state->mutex);
    int status = 0;
    pid_t reaped;
    do {
        reaped = waitpid(pid, &status, 0);
    } while (reaped == -1 && errno == EINTR);
    // ECHILD: someone else reaped it (or SIGCHLD is ignored); the exit status
    // is lost, and -1 says so.
    state->status = reaped == pid ? status : -1;
    state->phase = State::Phase::exited;
    state->changed.notify_all();
}

// The description of a failed spawn. A chdir failure and a missing executable
// both come back as the same errno, so the working directory is named when it
// is the one that cannot be used.
std::string launchFailure(const std::string& executable,
                          const std::optional<std::string>& directory, int error) {
    if (directory) {
        struct stat st {};
        if (stat(directory->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            access(directory->c_str(), X_OK) != 0) {
            return "The working directory \"" + *directory +
                   "\" cannot be used: " + std::strerror(error);
        }
    }
    return "The file \"" + executable + "\" could not be launched: " + std::strerror(error);
}

// posix_spawn attributes and file actions, released on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawnattr_init(&attr_);
        posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

}  // namespace

Task::Task() : state_(std::make_shared<State>()) {}

// The waiter thread keeps the state alive; the child keeps running.
Task::~Task() = default;

void Task::setExecutable(const std::string& path) { executable_ = path; }
void Task::setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
void Task::setEnvironment(Environment environment) { environment_ = std::move(environment); }
void Task::setCurrentDirectory(const std::string& path) { currentDirectory_ = path; }
void Task::setStandardOutput(std::shared_ptr<Pipe> pipe) {
    wasGivenStandardOutput_ = pipe != nullptr;
    standardOutput_ = std::move(pipe);
}
void Task::setStandardError(std::shared_ptr<Pipe> pipe) { standardError_ = std::move(pipe); }
void Task::setAnnouncementPipe(std::shared_ptr<Pipe> pipe) { announcements_ = std::move(pipe); }

Result<void> Task::launch() {
    auto fail = [](std::string description) { return Failure{std::move(description)}; };
    // Whatever happens below, the launcher gives up its copies of the write
    // ends, so readers see the end of data once the child's copies are closed.
    struct ReleasePipes {
        Task& task;
        ~ReleasePipes() {
            if (task.standardOutput_) task.standardOutput_->closeWriteEnd();
            if (task.standardError_) task.standardError_->closeWriteEnd();
            if (task.announcements_) task.announcements_->closeWriteEnd();
            task.standardOutput_.reset();
            task.standardError_.reset();
            task.announcements_.reset();
        }
    } releasePipes{*this};

    {
        std::lock_guard lock(state_->mutex);
        if (state_->phase != State::Phase::idle) return fail("The task has already been launched");
        state_->phase = State::Phase::spawning;
    }
    auto setPhase = [&](State::Phase phase, pid_t pid) {
        std::lock_guard lock(state_->mutex);
        state_->phase = phase;
        state_->pid = pid;
        state_->changed.notify_all();
    };

    // The waiter exists before the child, so a child can never be left
    // without someone to reap it.
    try {
        std::thread(waitForChild, state_).detach();
    } catch (const std::system_error& e) {
        setPhase(State::Phase::failed, 0);
        return fail(std::string("The task could not be launched: ") + e.what());
    }

    SpawnSetup setup;
    // A clean signal state: the launcher's threads may block signals and the
    // launcher may ignore SIGPIPE; the child should see neither.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attr_, &empty);
    posix_spawnattr_setsigdefault(&setup.attr_, &defaults);
    posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    int rc = 0;
    // Every descriptor the launcher opens is close-on-exec; dup2 gives the
    // copies on 1 and 2 the flag cleared. Descriptors the launcher inherited or
    // a library opened without the flag are closed in the child as well, so
    // only 0, 1 and 2 reach it.
    if (standardOutput_)
        rc = posix_spawn_file_actions_adddup2(&setup.actions_, standardOutput_->writeDescriptor(),
                                              STDOUT_FILENO);
    if (rc == 0 && standardError_)
        rc = posix_spawn_file_actions_adddup2(&setup.actions_, standardError_->writeDescriptor(),
                                              STDERR_FILENO);
    constexpr int kAnnouncementDescriptor = 3;
    if (rc == 0 && announcements_)
        rc = posix_spawn_file_actions_adddup2(&setup.actions_, announcements_->writeDescriptor(),
                                              kAnnouncementDescriptor);
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(
            &setup.actions_, announcements_ ? kAnnouncementDescriptor + 1 : STDERR_FILENO + 1);
    if (rc == 0 && currentDirectory_)
        rc = posix_spawn_file_actions_addchdir_np(&setup.actions_, currentDirectory_->c_str());
    if (rc != 0) {
        setPhase(State::Phase::failed, 0);
        return fail(std::string("The task could not be prepared: ") + std::strerror(rc));
    }

    std::vector<std::string> storage;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable_.c_str()));
    for (const auto& argument : arguments_) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::vector<char*> envp;
    char** childEnvironment = environ;
    if (environment_) {
        storage.reserve(environment_->size());
        for (const auto& [name, value] : *environment_) storage.push_back(name + "=" + value);
        for (auto& entry : storage) envp.push_back(entry.data());
        envp.push_back(nullptr);
        childEnvironment = envp.data();
    }

    // glibc spawns with CLONE_VFORK and reports a failed chdir or exec through
    // the return value, so the failure is known here.
    pid_t pid = 0;
    {
        // The child starts with the open-file limit the launcher was started
        // with, not the launcher's raised one.
        const posix::ChildOpenFileLimit usualLimit;
        rc = posix_spawn(&pid, executable_.c_str(), &setup.actions_, &setup.attr_, argv.data(),
                         childEnvironment);
    }
    if (rc != 0) {
        setPhase(State::Phase::failed, 0);
        return fail(launchFailure(executable_, currentDirectory_, rc));
    }
    setPhase(State::Phase::running, pid);
    if (standardOutput_) standardOutput_->setWriterProcessIdentifier(pid);
    if (standardError_) standardError_->setWriterProcessIdentifier(pid);
    if (announcements_) announcements_->setWriterProcessIdentifier(pid);
    return success();
}

bool Task::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->phase == State::Phase::running;
}

void Task::terminate() {
    std::lock_guard lock(state_->mutex);
    // Until the waiter has reaped (under this mutex) the pid is still ours.
    if (state_->phase == State::Phase::running) kill(state_->pid, SIGTERM);
}

void Task::waitUntilExit() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] {
        return state_->phase != State::Phase::running && state_->phase != State::Phase::spawning;
    });
}

int Task::processIdentifier() const {
    std::lock_guard lock(state_->mutex);
    return state_->pid;
}

bool Task::wasLaunched() const { return processIdentifier() != 0; }

int Task::terminationStatus() const {
    std::lock_guard lock(state_->mutex);
    if (state_->phase != State::Phase::exited || state_->status == -1) return state_->status;
    return decodeWaitStatus(state_->status);
}

Result<std::shared_ptr<Task>> Task::launchedTask(const std::string& path,
                                                 std::vector<std::string> arguments) {
    auto task = std::make_shared<Task>();
    task->setExecutable(path);
    task->setArguments(std::move(arguments));
    if (Result<void> launched = task->launch(); !launched) return Failure{launched.error()};
    return task;
}

}  // namespace tovimar
