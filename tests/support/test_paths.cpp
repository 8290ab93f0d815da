#include "tests/support/test_paths.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovimar::testing {

TempDir::TempDir(const std::string& tag, Where where) {
    const std::string base = where == Where::tmp ? "/tmp" : TOVIMAR_TEST_SCRATCH_DIR;
    std::error_code ignored;
    std::filesystem::create_directories(base, ignored);
    std::string pattern = base + "/" + tag + "-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() { removeTree(path_); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec))
        names.push_back(entry.path().filename().string());
    return names;
}

bool processRuns(long pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TreeRoom roomOf(const std::string& root) {
    TreeRoom room;
    std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> names;
    std::error_code code;
    for (auto it = std::filesystem::recursive_directory_iterator(root, code);
         !code && it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
        struct stat st {};
        if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::vector<std::string>& these = names[{st.st_dev, st.st_ino}];
        if (these.empty()) room.blocks += st.st_blocks;
        these.push_back(it->path().lexically_relative(root).string());
    }
    for (auto& [file, these] : names) {
        std::sort(these.begin(), these.end());
        room.namesOfEachFile.insert(these);
    }
    return room;
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void writeFileAt(const std::string& path, const std::string& content, bool executable) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFile(path, content);
    if (executable) ::chmod(path.c_str(), 0755);
}

int occurrences(const std::string& text, const std::string& needle) {
    int count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_, old_->c_str(), 1);
    } else {
        ::unsetenv(name_);
    }
}

void removeTree(const std::string& path) {
    std::error_code ec;
    // Make every directory writable first so read-only fixtures go too.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               const std::function<void()>& idle) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        if (idle) idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

BoundedRun runBounded(std::vector<std::string> argv, std::vector<std::string> environment,
                      const std::string& outputPath, std::chrono::milliseconds timeout,
                      int stopSignal) {
    BoundedRun run;
    if (argv.empty()) return run;
    std::vector<char*> argp;
    for (std::string& arg : argv) argp.push_back(arg.data());
    argp.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    run.started = true;

    int status = 0;
    run.finished = pollUntil(
        [&] {
            pid_t done;
            do done = ::waitpid(pid, &status, WNOHANG);
            while (done < 0 && errno == EINTR);
            if (done == pid) run.status = status;
            return done == pid || done < 0;
        },
        timeout);
    if (!run.finished) {
        ::kill(pid, stopSignal);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.status = status;
    }
    return run;
}

}  // namespace tovimar::testing
