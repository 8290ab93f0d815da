#pragma once
// Ending what Wine started for a test.
//
// A test that runs the bundled Wine gives it a private WINEPREFIX; Wine's
// server and its helper processes (services.exe, explorer.exe, ...) outlive
// the program that started them. stopWine() ends all of them for one prefix,
// so no test leaves Wine running and parallel tests with other prefixes are
// left alone.

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tovimar::testing {

// The Wine runtime directory of the bundle at `bundlePath` (the directory
// holding bin/wine inside Contents/Frameworks/Wine.bundle, its Frameworks
// tried before its Resources); empty when there is none.
std::string wineRuntimeOf(const std::string& bundlePath);

// The processes whose executable lies inside `bundlePath` and whose
// environment holds WINEPREFIX=`prefix` (compared as given and with both
// paths made canonical). Processes of other users and zombies are not listed.
std::vector<pid_t> wineProcessesOf(const std::string& bundlePath, const std::string& prefix);

// Stops everything Wine runs for `prefix` from the bundle at `bundlePath`:
// the bundled `wineserver -k` for that prefix (waited for), then SIGKILL for
// every process wineProcessesOf() still lists, polling until none is left or
// `timeout` has passed. Returns true when none is left.
bool stopWine(const std::string& bundlePath, const std::string& prefix,
              std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Calls stopWine() when it goes away, so a failing assertion still ends Wine.
class WineCleanup {
public:
    WineCleanup(std::string bundlePath, std::string prefix);
    ~WineCleanup();
    WineCleanup(const WineCleanup&) = delete;
    WineCleanup& operator=(const WineCleanup&) = delete;

private:
    std::string bundlePath_;
    std::string prefix_;
};

}  // namespace tovimar::testing
