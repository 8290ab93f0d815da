// Tasks and pipes with real child processes (tests/support/test_child).

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/pipe.h"
#include "platform/task.h"
#include "tests/support/no_more_threads.h"
#include "tests/support/test_paths.h"

namespace tovimar {
namespace {

using namespace std::chrono_literals;
using testing::pollUntil;
using testing::testChildPath;

// Collects what a pipe's readability handler receives.
class Collector {
public:
    // Installs the handler. With `clearAtEnd` it removes itself at the end of
    // data, as the launcher's readers do.
    static std::shared_ptr<Collector> attach(Pipe& pipe, bool clearAtEnd = true) {
        auto collector = std::make_shared<Collector>();
        const Result<void> installed = pipe.fileHandleForReading().setReadabilityHandler(
            [collector, clearAtEnd](FileHandle& h) {
                std::string chunk = h.availableData();
                std::lock_guard lock(collector->mutex_);
                if (chunk.empty()) {
                    ++collector->endCalls_;
                    if (clearAtEnd) h.clearReadabilityHandler();
                    return;
                }
                if (collector->endCalls_ > 0) collector->dataAfterEnd_ = true;
                collector->text_ += chunk;
                collector->chunks_.push_back(std::move(chunk));
            });
        EXPECT_TRUE(installed) << installed.error();
        return collector;
    }

    // Returns a copy made under the lock, so the caller can use it while the reader goes on
    // adding.
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    std::vector<std::string> chunks() const {
        std::lock_guard lock(mutex_);
        return chunks_;
    }
    int endCalls() const {
        std::lock_guard lock(mutex_);
        return endCalls_;
    }
    bool dataAfterEnd() const {
        std::lock_guard lock(mutex_);
        return dataAfterEnd_;
    }
    // Polls the counter and returns false if no end is seen in time, leaving it to the caller to
    // fail the test.
    bool waitForEnd() const {
        return pollUntil([&] { return endCalls() > 0; });
    }
    bool waitForText(const std::string& needle) const {
        return pollUntil([&] { return text().find(needle) != std::string::npos; });
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
    std::vector<std::string> chunks_;
    int endCalls_ = 0;
    bool dataAfterEnd_ = false;
};

// A child of the test program with both outputs collected.
struct Child {
    std::shared_ptr<Task> task = std::make_shared<Task>();
    std::shared_ptr<Collector> out;
    std::shared_ptr<Collector> err;
    bool launched = false;
    std::string error;

    explicit Child(std::vector<std::string> arguments,
                   const std::function<void(Task&)>& configure = {}) {
        auto outPipe = Pipe::make().valueOr(nullptr);
        auto errPipe = Pipe::make().valueOr(nullptr);
        task->setExecutable(testChildPath());
        task->setArguments(std::move(arguments));
        task->setStandardOutput(outPipe);
        task->setStandardError(errPipe);
        if (configure) configure(*task);
        out = Collector::attach(*outPipe);
        err = Collector::attach(*errPipe);
        const Result<void> launch = task->launch();
        launched = launch.ok();
        error = launch.error();
    }

    // Waits for the exit and for the end of both outputs.
    void finish() {
        // The exit alone is not enough: the last output may still be on its way to the collectors,
        // and a grandchild can hold a pipe open after the child is gone.
        task->waitUntilExit();
        EXPECT_TRUE(out->waitForEnd());
        EXPECT_TRUE(err->waitForEnd());
    }
};

// Runs the test child writing `text` (escapes as test_child reads them) to
// `pipe` until it has ended, with no reader on the pipe meanwhile. False when
// the child could not be started.
bool writeWithoutReader(const std::shared_ptr<Pipe>& pipe, const std::string& text) {
    // The text has to fit in the pipe's buffer. With nobody reading, a longer one would block the
    // child in its write, and the wait below would not return.
    Task task;
    task.setExecutable(testChildPath());
    task.setArguments({"write-stdout", text});
    task.setStandardOutput(pipe);
    if (!task.launch()) return false;
    task.waitUntilExit();
    return true;
}

// Counts the entries whose names do not start with a dot, which leaves out "." and "..". A
// directory that cannot be opened counts as 0.
int countEntries(const std::string& dir) {
    int count = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d))
            if (entry->d_name[0] != '.') ++count;
        closedir(d);
    }
    return count;
}

// Without the descriptor of the listing itself.
int openDescriptorCount() { return countEntries("/proc/self/fd") - 1; }
// Linux lists one entry per thread of the process here.
int threadCount() { return countEntries("/proc/self/task"); }

// Children of this process that have exited but were never reaped.
int zombieChildren() {
    int zombies = 0;
    const pid_t self = getpid();
    DIR* d = opendir("/proc");
    // -1 instead of 0, so that a scan that could not be made does not look like a process without
    // zombies.
    if (!d) return -1;
    while (dirent* entry = readdir(d)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string stat = testing::readFile(std::string("/proc/") + entry->d_name + "/stat");
        // pid (comm) state ppid ...; comm may hold spaces, so parse after ')'.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // For "12 (a b) Z 7 ..." the rest is " Z 7 ...", giving state Z and parent 7. Searching
        // for the last ')' above matters because the name may contain one itself.
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == self && state == 'Z') ++zombies;
    }
    closedir(d);
    return zombies;
}

// Resolves symbolic links, since the temporary directory may be reached through one while the
// child prints the resolved path. Falls back to the path as given when it cannot be resolved.
std::string realPath(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? buffer : path;
}

// --- Launch failures -------------------------------------------------------

struct LaunchFailureCase {
    const char* name;
    // Prepares the task inside `dir`.
    std::function<void(Task&, const testing::TempDir& dir)> prepare;
    // A piece of the expected description.
    const char* describes;
};

class LaunchFailureTest : public ::testing::TestWithParam<LaunchFailureCase> {};

TEST_P(LaunchFailureTest, ReportsDescriptionAndDoesNotRun) {
    testing::TempDir dir("tovimar-task");
    auto outPipe = Pipe::make().valueOr(nullptr);
    auto errPipe = Pipe::make().valueOr(nullptr);
    Task task;
    task.setArguments({"exit", "0"});
    task.setStandardOutput(outPipe);
    task.setStandardError(errPipe);
    GetParam().prepare(task, dir);
    auto out = Collector::attach(*outPipe);

    const Result<void> launched = task.launch();
    EXPECT_FALSE(launched);
    const std::string& error = launched.error();
    EXPECT_NE(error.find(GetParam().describes), std::string::npos) << error;
    EXPECT_FALSE(task.isRunning());
    EXPECT_EQ(task.processIdentifier(), 0);
    task.waitUntilExit();  // returns at once
    task.terminate();      // does nothing

    // The launcher's copies of the write ends are closed, so the reader ends.
    EXPECT_EQ(outPipe->writeDescriptor(), -1);
    EXPECT_EQ(errPipe->writeDescriptor(), -1);
    EXPECT_TRUE(out->waitForEnd());
    EXPECT_EQ(out->text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchFailureTest,
    ::testing::Values(LaunchFailureCase{"MissingFile",
                                        [](Task& task, const testing::TempDir& d) {
                                            task.setExecutable(d / "none");
                                        },
                                        "No such file or directory"},
                      LaunchFailureCase{"NotExecutable",
                                        [](Task& task, const testing::TempDir& d) {
                                            testing::writeFile(d / "plain", "#!/bin/sh\nexit 0\n");
                                            // No execute bit for anyone: with one set, a superuser
                                            // running the tests could start the file.
                                            chmod((d / "plain").c_str(), 0644);
                                            task.setExecutable(d / "plain");
                                        },
                                        "Permission denied"},
                      LaunchFailureCase{"Directory",
                                        [](Task& task, const testing::TempDir& d) {
                                            // A directory usually has execute bits, but they mean
                                            // search permission; execve refuses anything but a
                                            // regular file with EACCES.
                                            task.setExecutable(d.path());
                                        },
                                        "Permission denied"},
                      LaunchFailureCase{"MissingWorkingDirectory",
                                        [](Task& task, const testing::TempDir& d) {
                                            task.setExecutable(testChildPath());
                                            // The executable is a valid one, so only the working
                                            // directory can make this launch fail.
                                            task.setCurrentDirectory(d / "gone");
                                        },
                                        "working directory"},
                      LaunchFailureCase{"WorkingDirectoryIsAFile",
                                        [](Task& task, const testing::TempDir& d) {
                                            testing::writeFile(d / "file", "");
                                            task.setExecutable(testChildPath());
                                            task.setCurrentDirectory(d / "file");
                                        },
                                        "Not a directory"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(TaskTest, LaunchesOnlyOnce) {
    Child child({"exit", "0"});
    ASSERT_TRUE(child.launched) << child.error;
    const Result<void> again = child.task->launch();
    EXPECT_FALSE(again);
    EXPECT_FALSE(again.error().empty());
    child.finish();
    EXPECT_EQ(child.task->terminationStatus(), 0);
}

TEST(TaskTest, LaunchedTaskReportsSuccessAndFailure) {
    const Result<std::shared_ptr<Task>> launched =
        Task::launchedTask(testChildPath(), {"exit", "7"});
    ASSERT_TRUE(launched) << launched.error();
    const std::shared_ptr<Task>& task = *launched;
    ASSERT_TRUE(task);
    EXPECT_GT(task->processIdentifier(), 0);
    task->waitUntilExit();
    EXPECT_FALSE(task->isRunning());
    EXPECT_EQ(task->terminationStatus(), 7);

    // A task that could not be launched is not handed out: there is nothing
    // to wait for, only the reason.
    testing::TempDir dir("tovimar-task");
    const Result<std::shared_ptr<Task>> missing = Task::launchedTask(dir / "missing", {});
    ASSERT_FALSE(missing);
    const std::string& error = missing.error();
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(TaskTest, NeverLaunchedTaskDoesNotWait) {
    Task task;
    // Without a child there is no exit to wait for, so this has to return instead of blocking.
    task.waitUntilExit();
    task.terminate();
    EXPECT_FALSE(task.isRunning());
    EXPECT_EQ(task.processIdentifier(), 0);
}

// --- What reaches the child ------------------------------------------------

TEST(TaskTest, GivenEnvironmentIsTheWholeEnvironment) {
    // The first name shows that the given variable arrives, with a value whose own '=' must not
    // cut it short. The second shows that nothing of the launcher's environment is mixed in.
    Child child({"env", "TOVIMAR_PROBE", "env", "HOME"}, [](Task& task) {
        task.setEnvironment({{"TOVIMAR_PROBE", "a value with spaces=and equals"}});
    });
    ASSERT_TRUE(child.launched) << child.error;
    child.finish();
    EXPECT_EQ(child.out->text(), "a value with spaces=and equals\n");
    EXPECT_EQ(child.task->terminationStatus(), 1);  // HOME is not set
}

TEST(TaskTest, WithoutEnvironmentTheLaunchersIsInherited) {
    // Set before the child is made, because the launch happens in the constructor of Child.
    testing::ScopedEnv variable("TOVIMAR_INHERITED", "from the launcher");
    Child child({"env", "TOVIMAR_INHERITED"});
    ASSERT_TRUE(child.launched) << child.error;
    child.finish();
    EXPECT_EQ(child.out->text(), "from the launcher\n");
}

TEST(TaskTest, WorkingDirectoryReachesChild) {
    testing::TempDir dir("tovimar-task");
    Child child({"pwd"}, [&](Task& t) { t.setCurrentDirectory(dir.path()); });
    ASSERT_TRUE(child.launched) << child.error;
    child.finish();
    EXPECT_EQ(child.out->text(), realPath(dir.path()) + "\n");
}

TEST(TaskTest, StandardInputIsInherited) {
    int fds[2];
    // Close-on-exec keeps the write end out of the child. If it held a copy, its own standard
    // input would never come to an end.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // Keeps the real standard input at a number of 10 or above. The result is -1 when it was
    // closed to begin with, which the restoring code below handles.
    const int savedStdin = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
    // The copy made by dup2 does not carry the close-on-exec flag, so descriptor 0 stays open in
    // the child.
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);

    Child child({"echo-stdin"});
    const std::string text = "typed into the launcher\n";
    EXPECT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Closes the last write end, so the child sees the end of its input and can exit.
    close(fds[1]);
    // Put back before the launch is asserted, so a failed launch does not leave the later tests
    // with the pipe as standard input. The child has its own copy by now.
    if (savedStdin >= 0) {
        dup2(savedStdin, STDIN_FILENO);
        close(savedStdin);
    } else {
        close(STDIN_FILENO);
    }

    ASSERT_TRUE(child.launched) << child.error;
    child.finish();
    EXPECT_EQ(child.out->text(), text);
}

TEST(TaskTest, OutputAndErrorGoToTheirPipes) {
    Child child({"line-stdout", "to out", "line-stderr", "to err"});
    ASSERT_TRUE(child.launched) << child.error;
    child.finish();
    EXPECT_EQ(child.out->text(), "to out\n");
    EXPECT_EQ(child.err->text(), "to err\n");
}

// --- Exit status and termination -------------------------------------------

struct StatusCase {
    const char* name;
    std::vector<std::string> arguments;
    // Ends the child (for the children that sleep).
    std::function<void(Task&)> end;
    // The exit code itself, or 128 plus the signal number: SIGTERM is 15, so a terminated child
    // gives 143, and SIGKILL is 9, giving 137.
    int status;
};

class TerminationStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(TerminationStatusTest, DecodesExitCodeAndSignal) {
    Child child(GetParam().arguments);
    ASSERT_TRUE(child.launched) << child.error;
    // Only the sleeping children are checked for running. Those that exit by themselves may
    // already be gone here, so the check would depend on timing.
    if (GetParam().end) {
        EXPECT_TRUE(child.task->isRunning());
        GetParam().end(*child.task);
    }
    child.finish();
    EXPECT_FALSE(child.task->isRunning());
    EXPECT_EQ(child.task->terminationStatus(), GetParam().status);
}

// 255 is the largest code that fits in the eight bits an exit status keeps. The sleeps of 120
// seconds are never waited out, since a signal ends them.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerminationStatusTest,
    ::testing::Values(
        StatusCase{"ExitZero", {"exit", "0"}, {}, 0}, StatusCase{"ExitThree", {"exit", "3"}, {}, 3},
        StatusCase{"Exit255", {"exit", "255"}, {}, 255},
        StatusCase{
            "Terminated", {"sleep", "120"}, [](Task& task) { task.terminate(); }, 128 + SIGTERM},
        StatusCase{"Killed",
                   {"sleep", "120"},
                   [](Task& task) { kill(task.processIdentifier(), SIGKILL); },
                   128 + SIGKILL}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(TaskTest, TerminateOnlySendsSigterm) {
    Child child({"ignore-term", "sleep", "120"});
    ASSERT_TRUE(child.launched) << child.error;
    // Waits until the child ignores the signal. Sent earlier, SIGTERM could still meet the default
    // action and kill it.
    ASSERT_TRUE(child.out->waitForText("ready\n"));
    child.task->terminate();
    // Shows that the signal has been handled, so the child still running afterwards means that it
    // survived, not that the signal was yet to arrive.
    ASSERT_TRUE(child.out->waitForText("TERM ignored\n"));
    EXPECT_TRUE(child.task->isRunning());
    // SIGKILL cannot be ignored, so the child is sure to end and finish() can return.
    kill(child.task->processIdentifier(), SIGKILL);
    child.finish();
    EXPECT_EQ(child.task->terminationStatus(), 128 + SIGKILL);
}

TEST(TaskTest, TerminateAfterExitDoesNothing) {
    Child child({"exit", "4"});
    ASSERT_TRUE(child.launched) << child.error;
    child.finish();
    // The child has been reaped and its number may belong to another process, so no signal may be
    // sent; the recorded status has to stay 4.
    child.task->terminate();
    EXPECT_FALSE(child.task->isRunning());
    EXPECT_EQ(child.task->terminationStatus(), 4);
}

TEST(TaskTest, WaitUntilExitFromSeveralThreads) {
    // Long enough for the waiters to be blocked, as a rule, when the child exits; that one exit
    // has to release all four.
    Child child({"sleep", "0.2"});
    ASSERT_TRUE(child.launched) << child.error;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) waiters.emplace_back([&] { child.task->waitUntilExit(); });
    for (auto& waiter : waiters) waiter.join();
    EXPECT_FALSE(child.task->isRunning());
    child.finish();
}

// --- Pipes -----------------------------------------------------------------

TEST(PipeTest, FloodArrivesCompleteAndInOrder) {
    // Far more than a pipe buffers, so the child can only finish if the reader empties the pipe
    // while it runs.
    const size_t total = 8 * 1024 * 1024;
    Child child({"flood", std::to_string(total)});
    ASSERT_TRUE(child.launched) << child.error;
    child.finish();
    const std::string text = child.out->text();
    ASSERT_EQ(text.size(), total);
    // One read gives at most 64 KiB, so the 8 MiB arrive in at least 128 chunks.
    for (const auto& chunk : child.out->chunks()) EXPECT_LE(chunk.size(), 64u * 1024);

    // Lines are numbered 1, 2, 3...; the last one may be cut.
    std::istringstream lines(text);
    std::string line;
    unsigned expected = 1;
    // getline sets eof when the text ends without a newline, so a cut last line leaves the loop
    // unchecked.
    while (std::getline(lines, line) && !lines.eof()) {
        ASSERT_EQ(line.rfind("0024:trace:loaddll:build_module Loaded", 0), 0u) << line;
        ASSERT_EQ(line.substr(line.rfind(' ') + 1), std::to_string(expected)) << line;
        ++expected;
    }
    // Guards against a loop that ended early: without it, a text with no complete line would pass.
    EXPECT_GT(expected, 1000u);
}

TEST(PipeTest, LongLineArrivesWhole) {
    const size_t total = 1024 * 1024;
    Child child({"long-line", std::to_string(total)});
    ASSERT_TRUE(child.launched) << child.error;
    child.finish();
    const std::string text = child.out->text();
    ASSERT_EQ(text.size(), total);
    // The letters run from a to z and start again: index 25 is z, index 26 is a. A single lost or
    // doubled byte shifts what follows and shows up at its index.
    for (size_t i = 0; i < total; ++i)
        ASSERT_EQ(text[i], static_cast<char>('a' + i % 26)) << "at " << i;
    // More than one chunk shows that the line was put together from several reads.
    EXPECT_GT(child.out->chunks().size(), 1u);
}

TEST(PipeTest, SplitCharacterArrivesAsWritten) {
    Child child({"split-utf8"});
    ASSERT_TRUE(child.launched) << child.error;
    child.finish();
    // C3 A9 is one character in UTF-8. The literal is split after it because a hex escape takes
    // every hex digit that follows, and b is one.
    EXPECT_EQ(child.out->text(),
              "a\xC3\xA9"
              "b\n");
}

TEST(PipeTest, EndOfDataWaitsForGrandchild) {
    Child child({"line-stdout", "parent", "grandchild", "30"});
    ASSERT_TRUE(child.launched) << child.error;
    // The child's exit does not end the data: the grandchild has inherited the output and keeps
    // the write end open until it has written its 30 lines.
    child.task->waitUntilExit();
    EXPECT_EQ(child.task->terminationStatus(), 0);
    EXPECT_TRUE(child.out->waitForEnd());

    std::string expected = "parent\n";
    for (int i = 1; i <= 30; ++i) expected += "grandchild line " + std::to_string(i) + "\n";
    EXPECT_EQ(child.out->text(), expected);
    EXPECT_EQ(child.out->endCalls(), 1);
    EXPECT_FALSE(child.out->dataAfterEnd());
}

TEST(PipeTest, DataWaitsForAReaderAttachedLater) {
    auto pipe = Pipe::make().valueOr(nullptr);
    ASSERT_TRUE(writeWithoutReader(pipe, "early\\nbird"));

    auto out = Collector::attach(*pipe);
    EXPECT_TRUE(out->waitForEnd());
    EXPECT_EQ(out->text(), "early\nbird");
}

TEST(PipeTest, AvailableDataWithoutHandler) {
    auto pipe = Pipe::make().valueOr(nullptr);
    ASSERT_TRUE(writeWithoutReader(pipe, "1234 5678\\n"));
    EXPECT_EQ(pipe->fileHandleForReading().availableData(), "1234 5678\n");
    EXPECT_EQ(pipe->fileHandleForReading().availableData(), "");
}

TEST(PipeTest, HandlerThatStaysInstalledGetsTheEndOnce) {
    const int threadsBefore = threadCount();
    auto pipe = Pipe::make().valueOr(nullptr);
    auto keeper = Collector::attach(*pipe, /*clearAtEnd=*/false);
    ASSERT_EQ(write(pipe->writeDescriptor(), "x", 1), 1);
    pipe->closeWriteEnd();
    pipe.reset();  // the reader keeps the pipe alive
    EXPECT_TRUE(keeper->waitForEnd());
    EXPECT_TRUE(pollUntil([&] { return threadCount() <= threadsBefore; }));
    EXPECT_EQ(keeper->endCalls(), 1);
    EXPECT_EQ(keeper->text(), "x");
}

TEST(PipeTest, ClearingFromAnotherThreadStopsTheReader) {
    const int threadsBefore = threadCount();
    const int fdsBefore = openDescriptorCount();

    // The reader blocks: the write end is still open here.
    auto pipe = Pipe::make().valueOr(nullptr);
    auto out = Collector::attach(*pipe);
    pipe->fileHandleForReading().clearReadabilityHandler();
    EXPECT_TRUE(pollUntil([&] { return threadCount() <= threadsBefore; }));
    EXPECT_EQ(out->endCalls(), 0);

    // Installing again picks up the data written meanwhile.
    const std::string text = "after the pause";
    ASSERT_EQ(write(pipe->writeDescriptor(), text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
    pipe->closeWriteEnd();
    auto again = Collector::attach(*pipe);
    EXPECT_TRUE(again->waitForEnd());
    EXPECT_EQ(again->text(), text);
    pipe.reset();
    EXPECT_TRUE(pollUntil([&] { return openDescriptorCount() <= fdsBefore; }));
    EXPECT_TRUE(pollUntil([&] { return threadCount() <= threadsBefore; }));
}

TEST(PipeTest, DroppingAPipeWithoutHandlerClosesItsDescriptors) {
    const int before = openDescriptorCount();
    {
        auto pipe = Pipe::make().valueOr(nullptr);
        EXPECT_EQ(openDescriptorCount(), before + 2);
        const int readFlags = fcntl(pipe->fileHandleForReading().fileDescriptor(), F_GETFD);
        const int writeFlags = fcntl(pipe->writeDescriptor(), F_GETFD);
        EXPECT_TRUE(readFlags & FD_CLOEXEC);
        EXPECT_TRUE(writeFlags & FD_CLOEXEC);
        pipe->closeWriteEnd();
        pipe->closeWriteEnd();  // idempotent
        EXPECT_EQ(pipe->writeDescriptor(), -1);
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

// Out of descriptors, or left only with the few kept free below the limit:
// no pipe, the reason as a value, nothing held, and the next pipe after the
// limit is back works.
TEST(PipeTest, OutOfDescriptorsGivesNoPipeAndSaysWhy) {
    struct Case {
        const char* name;
        // Descriptors left below the soft limit.
        int free;
    };
    const Case cases[] = {
        {"none left", 0},
        {"only the reserve left", 8},
    };
    rlimit usual{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &usual), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = openDescriptorCount();
        int lowestFree = 0;
        while (fcntl(lowestFree, F_GETFD) != -1) ++lowestFree;
        rlimit tight = usual;
        tight.rlim_cur = static_cast<rlim_t>(lowestFree + c.free);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        const Result<std::shared_ptr<Pipe>> refused = Pipe::make();
        const Result<std::shared_ptr<Pipe>> refusedAgain = Pipe::make();
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);

        EXPECT_FALSE(refused);
        EXPECT_FALSE(refusedAgain);
        EXPECT_EQ(refused.error(), std::strerror(EMFILE));
        EXPECT_EQ(openDescriptorCount(), before);
        const Result<std::shared_ptr<Pipe>> pipe = Pipe::make();
        ASSERT_TRUE(pipe) << pipe.error();
        EXPECT_NE(*pipe, nullptr);
        EXPECT_EQ(pipe.error(), "");
    }
}

// With no thread to read on, installing a handler fails with the reason and
// leaves the data in the pipe for a later install.
TEST(PipeTest, WithoutAThreadNoReaderStartsAndTheDataWaits) {
    const std::shared_ptr<Pipe> pipe = Pipe::make().valueOr(nullptr);
    ASSERT_NE(pipe, nullptr);
    const std::string text = "waits for a reader";
    ASSERT_EQ(write(pipe->writeDescriptor(), text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
    pipe->closeWriteEnd();
    std::atomic<int> calls{0};
    Result<void> installed = success();
    {
        testing::NoMoreThreads noThreads;
        if (!noThreads.holds()) GTEST_SKIP() << "threads cannot be refused here";
        installed =
            pipe->fileHandleForReading().setReadabilityHandler([&calls](FileHandle&) { ++calls; });
        EXPECT_FALSE(installed);
    }
    EXPECT_EQ(installed.error(),
              std::string("no thread to read the pipe on: ") + std::strerror(EAGAIN));

    auto out = Collector::attach(*pipe);
    EXPECT_TRUE(out->waitForEnd());
    EXPECT_EQ(out->text(), text);
    EXPECT_EQ(calls, 0);
}

// --- Nothing leaks ---------------------------------------------------------

TEST(LeakTest, ChildSeesOnlyStandardDescriptors) {
    // Other pipes of the launcher are open meanwhile: a running task's, with
    // readers, and a fresh one with both ends.
    Child other({"sleep", "120"});
    ASSERT_TRUE(other.launched) << other.error;
    auto spare = Pipe::make().valueOr(nullptr);

    Child child({"list-fds"});
    ASSERT_TRUE(child.launched) << child.error;
    child.finish();
    EXPECT_EQ(child.out->text(), "0 1 2\n");

    other.task->terminate();
    other.finish();
}

TEST(LeakTest, ManyLaunchesLeaveNoDescriptorThreadOrZombie) {
    const int fdsBefore = openDescriptorCount();
    const int threadsBefore = threadCount();

    std::vector<std::shared_ptr<Collector>> outputs;
    for (int i = 0; i < 300; ++i) {
        // Each task is dropped at once; its child keeps running and is reaped.
        Child child({"line-stdout", std::to_string(i)});
        ASSERT_TRUE(child.launched) << child.error;
        outputs.push_back(child.out);
        outputs.push_back(child.err);
        if (i % 3 == 0) {
            EXPECT_TRUE(Task::launchedTask(testChildPath(), {"exit", "0"}));
            EXPECT_FALSE(Task::launchedTask("/nonexistent/tovimar-child", {}));
        }
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        ASSERT_TRUE(outputs[i]->waitForEnd());
        if (i % 2 == 0) {
            EXPECT_EQ(outputs[i]->text(), std::to_string(i / 2) + "\n");
        }
    }

    EXPECT_TRUE(pollUntil([&] { return openDescriptorCount() <= fdsBefore; }))
        << openDescriptorCount() << " descriptors, " << fdsBefore << " before";
    EXPECT_TRUE(pollUntil([&] { return threadCount() <= threadsBefore; }))
        << threadCount() << " threads, " << threadsBefore << " before";
    EXPECT_TRUE(pollUntil([] { return zombieChildren() == 0; })) << zombieChildren();
}

}  // namespace
}  // namespace tovimar
