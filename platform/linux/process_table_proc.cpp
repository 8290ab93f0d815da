#include "platform/linux/process_table_proc.h"

#include "platform/diagnostic_output.h"
#include "platform/process_matching.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <optional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tovimar {

namespace {

constexpr const char* kProcRoot = "/proc";

// The value of a decimal text that is all digits and names a process (above
// 0); nothing otherwise, "-1", "+5" and " 7" among it.
std::optional<int> processID(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

// The whole content of `path` below `directory`; false when it cannot be
// opened or read to its end. A read that gives less than it was asked for
// has reached the end: the proc files read here fill every read they can
// (and it saves one read per file, per process, per look).
bool readFileAt(int directory, const std::string& path, std::string& content) {
    const int fd = openat(directory, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    content.clear();
    char chunk[4096];
    bool complete = false;
    while (true) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            content.append(chunk, static_cast<size_t>(n));
            if (static_cast<size_t>(n) < sizeof chunk) {
                complete = true;
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        complete = n == 0;
        break;
    }
    close(fd);
    return complete;
}

// The target of the link `path` below `directory`, with the errno of a
// failure.
std::optional<std::string> readLinkAt(int directory, const std::string& path, int& error) {
    char target[4096];
    const ssize_t n = readlinkat(directory, path.c_str(), target, sizeof target);
    if (n < 0) {
        error = errno;
        return std::nullopt;
    }
    return std::string(target, static_cast<size_t>(n));
}

// The parent's id from the content of /proc/ID/stat: the fourth field, after
// the command name in parentheses (which may hold spaces and parentheses).
std::optional<int> parentID(const std::string& stat) {
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
    // ") S PPID ..."
    const auto start = stat.find(' ', close + 2);
    if (start == std::string::npos) return std::nullopt;
    const auto end = stat.find(' ', start + 1);
    return processID(std::string_view(stat).substr(start + 1, end - start - 1));
}

// The real user from the content of /proc/ID/status ("Uid:\tREAL\t...").
std::optional<unsigned> realUser(const std::string& status) {
    const auto key = status.find("\nUid:");
    if (key == std::string::npos) return std::nullopt;
    auto start = key + 5;
    while (start < status.size() && (status[start] == '\t' || status[start] == ' ')) ++start;
    unsigned value = 0;
    const char* first = status.data() + start;
    const auto [end, error] = std::from_chars(first, status.data() + status.size(), value);
    if (error != std::errc() || end == first) return std::nullopt;
    return value;
}

// The process directories' ids in ascending order.
std::vector<int> processIDs(DIR* directory) {
    std::vector<int> ids;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        if (const auto id = processID(entry->d_name)) ids.push_back(*id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Splits a command line without its final NUL at its NUL bytes.
void splitArguments(const std::string& commandLine, std::vector<std::string>& arguments) {
    arguments.clear();
    if (commandLine.empty()) return;
    std::string::size_type start = 0;
    while (true) {
        const auto end = commandLine.find('\0', start);
        if (end == std::string::npos) {
            arguments.emplace_back(commandLine, start);
            return;
        }
        arguments.emplace_back(commandLine, start, end - start);
        start = end + 1;
    }
}

// The start time of a process (clock ticks after boot) from the content of
// /proc/ID/stat: the 22nd field, the 20th after the command name.
std::optional<unsigned long long> startTime(const std::string& stat) {
    auto at = stat.rfind(')');
    if (at == std::string::npos) return std::nullopt;
    ++at;
    for (int field = 2; field < 22; ++field) {
        at = stat.find(' ', at);
        if (at == std::string::npos) return std::nullopt;
        ++at;
    }
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(stat.data() + at, stat.data() + stat.size(), value);
    if (error != std::errc() || end == stat.data() + at) return std::nullopt;
    return value;
}

int pidfdOpen(int pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u));
}

int pidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

// Whether the process of `pidfd` runs: its pidfd becomes readable when it
// ends.
bool isRunning(int pidfd) {
    pollfd entry{pidfd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

// Whether this kernel gives pidfds (Linux 5.3 and later).
bool systemHasPidfds() {
    const int fd = pidfdOpen(static_cast<int>(getpid()));
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

ProcReader ProcReader::self() {
    ProcReader reader;
    reader.pid = static_cast<int>(getpid());
    int error = 0;
    reader.executable = readLinkAt(AT_FDCWD, "/proc/self/exe", error).value_or("");
    reader.uid = static_cast<unsigned>(getuid());
    return reader;
}

ProcProcessTable::ProcProcessTable(std::shared_ptr<DiagnosticOutput> standardOutput)
    : ProcProcessTable(std::move(standardOutput), kProcRoot, ProcReader::self()) {}

ProcProcessTable::ProcProcessTable(std::shared_ptr<DiagnosticOutput> standardOutput,
                                   std::string procRoot, ProcReader reader)
    : standardOutput_(std::move(standardOutput)),
      procRoot_(std::move(procRoot)),
      reader_(std::move(reader)),
      // The ids of another tree are not this system's processes.
      holdsPidfds_(procRoot_ == kProcRoot && systemHasPidfds()) {}

ProcProcessTable::~ProcProcessTable() {
    for (const auto& [pid, held] : held_) close(held.pidfd);
}

void ProcProcessTable::hold(int pid, int procRoot, std::uint64_t look) {
    const std::string stat = std::to_string(pid) + "/stat";
    std::string content;
    if (!readFileAt(procRoot, stat, content)) return;
    const std::optional<unsigned long long> listed = startTime(content);
    if (!listed) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = held_.find(pid);
    // The held pidfd still serves while its process runs (start times are
    // counted in clock ticks, so a process given the id within the same tick
    // has the same one).
    if (known != held_.end() && known->second.startTime == *listed &&
        isRunning(known->second.pidfd)) {
        known->second.look = std::max(known->second.look, look);
        return;
    }
    const int pidfd = pidfdOpen(pid);
    if (pidfd < 0) return;
    // The pidfd is the listed process only if the id still has its start
    // time now that the pidfd is open.
    if (!readFileAt(procRoot, stat, content) || startTime(content) != listed) {
        close(pidfd);
        return;
    }
    if (known != held_.end()) {
        close(known->second.pidfd);
        held_.erase(known);
    }
    held_.emplace(pid, Held{pidfd, *listed, look});
}

void ProcProcessTable::dropOld(std::uint64_t look) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = held_.begin(); it != held_.end();) {
        if (it->second.look + kHeldLooks < look) {
            close(it->second.pidfd);
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
}

PIDList ProcProcessTable::findPIDs(const std::string& pattern) {
    return findPIDsForEach({ProcessQuery::pattern(pattern)}).front();
}

std::vector<PIDList> ProcProcessTable::findPIDsForEach(const std::vector<ProcessQuery>& queries) {
    std::vector<PIDList> answers(queries.size());
    std::vector<ProcessMatcher> matchers;
    matchers.reserve(queries.size());
    bool anyForProgram = false;
    for (const ProcessQuery& query : queries) {
        matchers.emplace_back(query);
        anyForProgram = anyForProgram || matchers.back().wantsProgramOfThisUser();
    }
    if (queries.empty()) return answers;

    DIR* directory = opendir(procRoot_.c_str());
    if (!directory) return answers;
    const int root = dirfd(directory);
    std::uint64_t look = 0;
    if (holdsPidfds_) {
        std::lock_guard<std::mutex> lock(mutex_);
        look = ++looks_;
    }

    ProcessListing process;
    std::string commandLine, content, base;
    for (const int pid : processIDs(directory)) {
        if (pid == reader_.pid) continue;
        const std::string id = std::to_string(pid);
        base = id + "/";

        int error = 0;
        std::optional<std::string> executable = readLinkAt(root, base + "exe", error);
        // No executable: a kernel thread, a zombie, or a process that has
        // ended. A process of another user keeps its command line.
        if (!executable && error != EACCES && error != EPERM) continue;
        process.executable = executable.value_or("");
        if (!process.executable.empty() && process.executable == reader_.executable) {
            if (!readFileAt(root, base + "stat", content)) continue;
            if (parentID(content) == reader_.pid) continue;
        }
        if (!readFileAt(root, base + "cmdline", commandLine)) continue;
        if (process.executable.empty() && commandLine.empty()) continue;

        // The arguments joined by single spaces: every NUL but the last one
        // that ends the last argument becomes a space.
        if (!commandLine.empty() && commandLine.back() == '\0') commandLine.pop_back();
        process.line = id;
        if (!process.executable.empty()) process.line += " " + process.executable;
        if (!commandLine.empty()) {
            process.line += ' ';
            const auto start = process.line.size();
            process.line += commandLine;
            std::replace(process.line.begin() + static_cast<std::ptrdiff_t>(start),
                         process.line.end(), '\0', ' ');
        }
        if (anyForProgram) splitArguments(commandLine, process.arguments);

        std::optional<bool> ofThisUser;
        bool listed = false;
        for (size_t q = 0; q < matchers.size(); ++q) {
            if (!matchers[q].matchesLine(process.line)) continue;
            if (matchers[q].wantsProgramOfThisUser()) {
                if (!isProgramProcess(process)) continue;
                if (!ofThisUser) {
                    ofThisUser = readFileAt(root, base + "status", content) &&
                                 realUser(content) == reader_.uid;
                }
                if (!*ofThisUser) continue;
            }
            answers[q].push_back(id);
            listed = true;
        }
        if (listed && holdsPidfds_) hold(pid, root, look);
    }
    closedir(directory);
    if (holdsPidfds_) dropOld(look);
    return answers;
}

void ProcProcessTable::killPIDs(const PIDList& pids) {
    for (const std::string& text : pids) {
        const std::optional<int> pid = processID(text);
        if (!pid) {
            standardOutput_->writeLine("ERROR: kill: " + text +
                                       ": arguments must be process or job IDs");
            continue;
        }
        int result = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto held = held_.find(*pid);
            // Through the pidfd: the listed process, or nothing once it has
            // ended, never a process that was given its id since.
            result = held != held_.end() ? pidfdSendSignal(held->second.pidfd, SIGTERM)
                                         : kill(static_cast<pid_t>(*pid), SIGTERM);
        }
        if (result != 0) {
            const int error = errno;
            standardOutput_->writeLine("ERROR: kill: (" + text + ") - " + std::strerror(error));
        }
    }
}

}  // namespace tovimar
