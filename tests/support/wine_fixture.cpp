/*
 * Finds the Wine processes that belong to one bundle and one prefix by scanning /proc, and ends
 * them. A process counts only if both its executable path and the WINEPREFIX it started with
 * match. stopWine() first asks the bundled wineserver to shut down, then kills whatever the scan
 * still finds until a scan comes back empty; WineCleanup does the same from its destructor.
 */
#include "tests/support/wine_fixture.h"

#include "tests/support/test_paths.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace tovimar::testing {
namespace {

namespace fs = std::filesystem;

// Resolves symbolic links even when the last parts of the path do not exist yet. On an error the
// path comes back unchanged, so callers always have something to compare.
std::string canonicalOrSelf(const std::string& path) {
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

bool isFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Runs `argv` with WINEPREFIX set and output discarded; waits up to `timeout`,
// then kills it. Returns false when it could not be run or did not finish.
bool runWithPrefix(const std::vector<std::string>& argv, const std::string& prefix,
                   std::chrono::milliseconds timeout) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        // An inherited WINEPREFIX is dropped, because with two entries of one name it would be
        // unclear which one the program reads.
        if (std::string(*entry).rfind("WINEPREFIX=", 0) != 0) environment.emplace_back(*entry);
    }
    environment.push_back("WINEPREFIX=" + prefix);
    return runBounded(argv, std::move(environment), "/dev/null", timeout, SIGKILL).finished;
}

// The value of WINEPREFIX in the environment a process started with; none
// when the environment cannot be read (it then reads as empty).
std::optional<std::string> prefixOfProcess(const std::string& procDir) {
    const std::string environment = readFile(procDir + "/environ");
    static const std::string key = "WINEPREFIX=";
    // Entries end with a NUL byte. In "A=1", NUL, "WINEPREFIX=/p", NUL the second entry starts at
    // 4 and ends at 17; less the 11 characters of the key, 2 remain: "/p".
    size_t start = 0;
    while (start < environment.size()) {
        size_t end = environment.find('\0', start);
        if (end == std::string::npos) end = environment.size();
        if (environment.compare(start, key.size(), key) == 0)
            return environment.substr(start + key.size(), end - start - key.size());
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::string wineRuntimeOf(const std::string& bundlePath) {
    const std::string wineBundle = bundlePath + "/Contents/Frameworks/Wine.bundle";
    for (const char* place : {"/Contents/Frameworks", "/Contents/Resources"}) {
        const std::string runtime = wineBundle + place;
        if (isFile(runtime + "/bin/wine")) return runtime;
    }
    return {};
}

std::vector<pid_t> wineProcessesOf(const std::string& bundlePath, const std::string& prefix) {
    std::vector<pid_t> found;
    // The closing slash keeps a bundle at /x/App from matching an executable below /x/App2. The
    // path is made canonical because the exe link in /proc holds a resolved one.
    const std::string bundle = canonicalOrSelf(bundlePath) + "/";
    const std::string canonicalPrefix = canonicalOrSelf(prefix);
    const uid_t me = ::getuid();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string procDir = entry.path().string();
        struct stat info;
        // A process can end between the listing and this call; it is then skipped like one of
        // another user.
        if (::stat(procDir.c_str(), &info) != 0 || info.st_uid != me) continue;
        // A zombie has no executable any more; its parent reaps it.
        std::error_code linkError;
        const std::string executable = fs::read_symlink(procDir + "/exe", linkError).string();
        if (linkError || executable.rfind(bundle, 0) != 0) continue;
        const auto processPrefix = prefixOfProcess(procDir);
        if (!processPrefix) continue;
        if (*processPrefix == prefix || canonicalOrSelf(*processPrefix) == canonicalPrefix)
            found.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
    }
    return found;
}

bool stopWine(const std::string& bundlePath, const std::string& prefix,
              std::chrono::milliseconds timeout) {
    const std::string runtime = wineRuntimeOf(bundlePath);
    // `timeout` applies to each of the two server calls and to the polling separately, so the
    // whole stop can take about three times as long.
    if (!runtime.empty() && !wineProcessesOf(bundlePath, prefix).empty()) {
        const std::string server = runtime + "/bin/wineserver";
        runWithPrefix({server, "-k"}, prefix, timeout);
        runWithPrefix({server, "-w"}, prefix, timeout);
    }
    return pollUntil(
        [&] {
            // Each round scans anew, so processes started meanwhile are caught too. Success needs
            // a scan that finds none, not just signals sent.
            const auto left = wineProcessesOf(bundlePath, prefix);
            for (pid_t pid : left) ::kill(pid, SIGKILL);
            return left.empty();
        },
        timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
}

WineCleanup::WineCleanup(std::string bundlePath, std::string prefix)
    : bundlePath_(std::move(bundlePath)), prefix_(std::move(prefix)) {}

WineCleanup::~WineCleanup() { stopWine(bundlePath_, prefix_); }

}  // namespace tovimar::testing
