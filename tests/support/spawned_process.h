#pragma once
// A child process that a test starts directly, with its standard output on a
// pipe the test reads line by line with a deadline. The destructor stops the
// child (SIGTERM) and reaps it, so no child outlives its test.

#include <sys/types.h>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovimar::testing {

class SpawnedProcess {
public:
    // Starts `argv[0]` (looked up in PATH when it has no slash) with `argv`
    // and the launcher's environment plus `extraEnvironment`.
    SpawnedProcess(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& extraEnvironment = {});
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The next line of standard output without its "\n", or nothing at the
    // end of output or when `timeout` passes first.
    std::optional<std::string> readLine(
        std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits for the child to end by itself and reaps it; its wait status, or
    // nothing when `timeout` passes first. Reads its output meanwhile, so a
    // talkative child never blocks on a full pipe.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Everything read from standard output and not yet taken by readLine().
    const std::string& unreadOutput() const { return buffered_; }
    // Sends SIGTERM and reaps the child; returns its wait status. Idempotent.
    int stop();

private:
    // Reads what is there within `timeout`; false at the end of output.
    bool readSome(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffered_;
    int status_ = 0;
};

}  // namespace tovimar::testing
