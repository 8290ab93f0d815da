#pragma once
// Small helpers shared by the tests: temporary directories, whole files and
// polling with a deadline.

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovimar::testing {

// A fresh directory in the build's scratch folder, removed with its contents
// when the object goes away. Not in /tmp or $TMPDIR, which are download
// places for a released bundle. The scratch folder lies wherever the build
// does, so its path may be long or hold spaces; a folder whose path must be
// short and plain is made in /tmp instead (`Where::tmp`): one for a socket
// (PULSE_SERVER is a list split at spaces), or for files the start script
// announces (an announcement splits at spaces, and the script keeps no log
// in a folder whose path has one).
class TempDir {
public:
    enum class Where { scratch, tmp };
    explicit TempDir(const std::string& tag = "tovimar", Where where = Where::scratch);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
// Whether the process `pid` runs: /proc lists it, and not as a zombie (one
// that has ended and waits to be reaped counts as gone).
bool processRuns(long pid);
// The names of the entries of `directory` (none when it cannot be read), in
// the order the directory lists them.
std::vector<std::string> entriesOf(const std::string& directory);
void writeFile(const std::string& path, const std::string& content);
void removeTree(const std::string& path);
// Creates the parent directories of `path` and writes the file, with mode
// 0755 when `executable`.
void writeFileAt(const std::string& path, const std::string& content, bool executable = false);

// How often `needle` occurs in `text` (occurrences that do not overlap).
int occurrences(const std::string& text, const std::string& needle);

// The room the regular files below `root` take, each file counted once
// however many names it has there, and the names (relative to `root`,
// sorted) each file has there.
struct TreeRoom {
    long long blocks = 0;
    std::set<std::vector<std::string>> namesOfEachFile;
};
TreeRoom roomOf(const std::string& root);

// Sets (or, with nullopt, removes) an environment variable for one scope and
// puts the old value back (or removes it again) when the scope ends. Not
// thread-safe: the process environment is shared.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Calls `condition` every few milliseconds until it is true or `timeout` has
// passed; returns its last answer. `idle` runs between calls (for example to
// turn an event loop).
bool pollUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(60),
               const std::function<void()>& idle = {});

// One run of a program for at most a while: `argv` (its first word a path)
// with `environment` ("NAME=value" entries), standard input from /dev/null,
// standard output and error into `outputPath`. After `timeout` the program is
// sent `stopSignal` and reaped.
struct BoundedRun {
    bool started = false;
    // Ended within the time (or was reaped by someone else meanwhile).
    bool finished = false;
    // Its wait status, when this run reaped it.
    std::optional<int> status;
};
BoundedRun runBounded(std::vector<std::string> argv, std::vector<std::string> environment,
                      const std::string& outputPath, std::chrono::milliseconds timeout,
                      int stopSignal);

// The assembled application bundle of this build, and the child with modes.
inline const char* builtBundlePath() { return TOVIMAR_BUNDLE_DIR; }
inline const char* testChildPath() { return TOVIMAR_TEST_CHILD; }
inline const char* sourceDir() { return TOVIMAR_SOURCE_DIR; }

}  // namespace tovimar::testing
