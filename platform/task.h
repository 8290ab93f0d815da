#pragma once
// A child process: prepared, launched once, watched and reaped.
//
// Contract (what the launcher relies on):
// - launch() never throws: a failure (missing file, not executable, bad
//   working directory) is a result with the system's description.
// - Standard input is inherited; standard output and error go to the pipes set
//   before launch, or are inherited when none is set.
// - No descriptor of the launcher reaches the child except 0, 1 and 2, and 3
//   when an announcement pipe was given.
// - The child starts with the open-file limit the launcher was started with
//   (LauncherProcess raises the launcher's own), SIGPIPE at its default action
//   and no signal blocked.
// - Every child is reaped, also when nobody waits for it and the Task object is
//   gone; no zombie is left behind.
// - Dropping a Task never stops its process.

#include "platform/result.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovimar {

class Pipe;

using Environment = std::map<std::string, std::string>;

class Task {
public:
    Task();
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    void setExecutable(const std::string& path);
    const std::string& executable() const { return executable_; }
    void setArguments(std::vector<std::string> arguments);
    const std::vector<std::string>& arguments() const { return arguments_; }
    // Without an environment the child inherits the launcher's.
    void setEnvironment(Environment environment);
    const std::optional<Environment>& environment() const { return environment_; }
    // Without a working directory the child inherits the launcher's.
    void setCurrentDirectory(const std::string& path);
    const std::optional<std::string>& currentDirectory() const { return currentDirectory_; }
    void setStandardOutput(std::shared_ptr<Pipe> pipe);
    void setStandardError(std::shared_ptr<Pipe> pipe);
    // A pipe the child finds as its descriptor 3: a channel of its own to the
    // launcher, apart from the output that what it starts inherits.
    void setAnnouncementPipe(std::shared_ptr<Pipe> pipe);
    // Whether a pipe was given for standard output (the launch gives up the
    // launcher's hold on it, so the pipe itself is gone by then).
    bool wasGivenStandardOutput() const { return wasGivenStandardOutput_; }

    // Starts the child; fails with the description of what went wrong. A task
    // is launched at most once; a second call fails.
    Result<void> launch();

    bool isRunning() const;
    // Sends SIGTERM when the child is running; does nothing otherwise.
    void terminate();
    // Blocks until the child has exited. Returns at once for a task that never
    // launched.
    void waitUntilExit();
    // Process id, 0 before a successful launch.
    int processIdentifier() const;
    // Whether launch() has succeeded: there is (or was) a process to read from
    // and wait for.
    bool wasLaunched() const;
    // Exit code, or 128 + signal number for a child ended by a signal; only
    // meaningful once isRunning() is false after a launch.
    int terminationStatus() const;

    // Prepares and launches in one step (NSTask launchedTaskWithLaunchPath:):
    // the launched task, or why it could not be launched.
    static Result<std::shared_ptr<Task>> launchedTask(const std::string& path,
                                                      std::vector<std::string> arguments);

    struct State;  // shared with the reaper

private:
    std::string executable_;
    std::vector<std::string> arguments_;
    std::optional<Environment> environment_;
    std::optional<std::string> currentDirectory_;
    std::shared_ptr<Pipe> standardOutput_;
    bool wasGivenStandardOutput_ = false;
    std::shared_ptr<Pipe> standardError_;
    std::shared_ptr<Pipe> announcements_;
    std::shared_ptr<State> state_;
};

}  // namespace tovimar
