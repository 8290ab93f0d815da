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
      reader_(std::move(reader)) {}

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
        }
    }
    closedir(directory);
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
        if (kill(static_cast<pid_t>(*pid), SIGTERM) != 0) {
            const int error = errno;
            standardOutput_->writeLine("ERROR: kill: (" + text + ") - " + std::strerror(error));
        }
    }
}

}  // namespace tovimar
