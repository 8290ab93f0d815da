#pragma once
// Running the bundle's scripts from the tests: where the built bundle keeps
// them, and a child with its own environment whose standard output and
// standard error are read through real pipes, each read of standard output
// kept as one chunk (the way the launcher sees it).

#include "tests/support/test_paths.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace tovimar::testing {

// The bundle this build assembled, its start script, its prefix builder and
// the prefix template the builder copies.
inline const std::string kBundle = builtBundlePath();
inline const std::string kStartScript = kBundle + "/Contents/Resources/startwine.sh";
inline const std::string kBuilder =
    kBundle + "/Contents/Frameworks/Winetricks.bundle/Contents/MacOS/makeprefix";
inline const std::string kTemplate = kBundle + "/Contents/Resources/wineprefix";
// The Wine runtime's version record, which a finished prefix repeats.
inline const std::string kRuntimeVersionFile =
    kBundle + "/Contents/Frameworks/Wine.bundle/Contents/Resources/version";
// The built bundle's identifier: the name of its prefix and of its state directory.
inline const std::string kBundleIdentifier = "com.tovimar.launcher";
// The built bundle's Wine runtime, its registry tool, and its program below
// a prefix.
inline const std::string kWineRuntime =
    kBundle + "/Contents/Frameworks/Wine.bundle/Contents/Resources";
inline const std::string kRegistryTool = kBundle + "/Contents/MacOS/tovimar-registry";
inline const std::string kProgramInPrefix = "/drive_c/tovimar/tovimar-demo.exe";

// The variables the launcher hands the start script (the launcher's
// supervision/start_script_variables.h) for a start of the built bundle in
// `prefix`, its program getting `arguments`; a case changes what it needs.
std::map<std::string, std::string> startScriptVariables(
    const std::string& prefix, const std::vector<std::string>& arguments = {});

// The start script's environment: childEnvironment(overrides) with the
// variables on top of `overrides`.
std::vector<std::string> startScriptEnvironment(const std::map<std::string, std::string>& variables,
                                                std::map<std::string, std::string> overrides);

// The prefix builder's environment: childEnvironment(overrides), with the
// built bundle's Wine runtime as TOVIMAR_WINE_RUNTIME and its registry tool
// as TOVIMAR_REGISTRY_TOOL unless `overrides` names others (the launcher
// and the start script name theirs).
std::vector<std::string> builderEnvironment(std::map<std::string, std::string> overrides);

// Environment for a child: this process's own, with HOME, DISPLAY, WINE*,
// XDG_* and TOVIMAR_DEMO_MODE left out so nothing of the caller's setup (or
// the user's home) leaks into a test, then `overrides` set on top.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& overrides);

class ChildRun {
public:
    // Starts `argv` (argv[0] a path) in `workingDirectory` (empty: ours) with
    // standard input from /dev/null. started() says whether it ran.
    ChildRun(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::string& workingDirectory = {});
    // Kills the child if it still runs, reaps it and stops reading, even when
    // processes the child left behind still hold the pipes.
    ~ChildRun();
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    std::string out() const;
    std::string err() const;
    std::vector<std::string> outChunks() const;

    // Waits until `condition(out, err)` holds or `timeout` has passed.
    bool waitForOutput(const std::function<bool(const std::string&, const std::string&)>& condition,
                       std::chrono::milliseconds timeout);
    // The exit status (128 + signal for a signalled child) once the child has
    // ended, or nothing when it still runs after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // Waits until both pipes are closed by every process holding them.
    bool waitForEndOfOutput(std::chrono::milliseconds timeout);

private:
    void readLoop(int outFd, int errFd);

    pid_t pid_ = -1;
    std::optional<int> status_;
    int stopPipe_[2] = {-1, -1};
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    std::vector<std::string> outChunks_;
    bool outputEnded_ = false;
};

// Runs `argv` to its end (killed after `timeout`) and returns its status and
// output.
struct ChildResult {
    int status = -1;
    std::string out;
    std::string err;
};
ChildResult runChild(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment,
                     std::chrono::milliseconds timeout = std::chrono::seconds(120),
                     const std::string& workingDirectory = {});

}  // namespace tovimar::testing
