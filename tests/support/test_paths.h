#pragma once
// Small helpers shared by the tests: temporary directories, whole files and
// polling with a deadline.

#include <chrono>
#include <functional>
#include <string>

namespace tovimar::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when the
// object goes away.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "tovimar");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
void removeTree(const std::string& path);

// Calls `condition` every few milliseconds until it is true or `timeout` has
// passed; returns its last answer. `idle` runs between calls (for example to
// turn an event loop).
bool pollUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(60),
               const std::function<void()>& idle = {});

// The assembled application bundle of this build, and the child with modes.
inline const char* builtBundlePath() { return TOVIMAR_BUNDLE_DIR; }
inline const char* testChildPath() { return TOVIMAR_TEST_CHILD; }
inline const char* sourceDir() { return TOVIMAR_SOURCE_DIR; }

}  // namespace tovimar::testing
