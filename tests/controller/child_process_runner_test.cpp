// The child process runner with real children (the test child with modes),
// real pipes and the real main queue: what reaches standard output and the
// console, the announcement of the Wine error log and its follower, launch
// failures, and floods that reach the transcript and the shared text whole.

#include "controller/app_delegate.h"
#include "platform/pipe.h"
#include "platform/task.h"
#include "tests/support/controller_rig.h"
#include "tests/support/no_more_threads.h"
#include "ui_main_window.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace tovimar {
namespace {

using testing::ControllerRig;
using testing::occurrences;
using testing::RigOptions;

// What the console widget shows below the note on its first line (all of it
// when there is no note).
std::string belowTheNote(QtTextView& view) {
    const std::string text = view.widget()->toPlainText().toStdString();
    const std::string note = QtTextView::kEarlierTextNote;
    return text.rfind(note, 0) == 0 ? text.substr(note.size()) : text;
}

class RunnerTest : public ::testing::Test {
protected:
    AppDelegate& controller() { return rig_.controller(); }

    void setDebugOutput(bool ticked) { rig_.window().form().debugOutput->setChecked(ticked); }

    enum Stream { output, error };

    static bool announces(const std::vector<std::string>& arguments) {
        return std::find(arguments.begin(), arguments.end(), "announce") != arguments.end();
    }

    // Launches the test child with `arguments` and attaches one reader, to
    // the pipe of `stream`, and, for a child that announces, the reader of
    // its announcement channel (its descriptor 3), as the start does for its
    // script; the other pipe is left unread.
    std::shared_ptr<Task> run(std::vector<std::string> arguments, const std::string& prefix,
                              bool echo, Stream stream = output) {
        auto task = std::make_shared<Task>();
        task->setExecutable(testing::testChildPath());
        const std::shared_ptr<Pipe> announcements =
            announces(arguments) ? Pipe::make().valueOr(nullptr) : nullptr;
        task->setArguments(std::move(arguments));
        if (announcements) task->setAnnouncementPipe(announcements);
        const auto [out, err] = controller().launchWithPipes(*task);
        controller().attachOutputReader(stream == output ? out : err, prefix, echo);
        controller().attachAnnouncementReader(announcements);
        return task;
    }

    // Runs the child to its end of data and every item its readers put.
    std::shared_ptr<Task> runToEnd(std::vector<std::string> arguments, const std::string& prefix,
                                   bool echo, Stream stream = output) {
        const bool withAnnouncements = announces(arguments);
        auto task = run(std::move(arguments), prefix, echo, stream);
        if (withAnnouncements) {
            EXPECT_TRUE(rig_.waitForOutput("announcement:  EOF\n"));
        }
        EXPECT_TRUE(rig_.waitForOutput(prefix + " EOF\n"));
        task->waitUntilExit();
        rig_.drainQueue();
        return task;
    }

    ControllerRig rig_{RigOptions::eventLoop()};
};

struct OneLineCase {
    const char* name;
    const char* mode;  // the child's command
    const char* prefix;
    bool echo;
    std::string console;
    std::string standardOutput;
};

// Names the case in test listings.
void PrintTo(const OneLineCase& c, std::ostream* os) { *os << c.name; }

class OneLineTest : public RunnerTest, public ::testing::WithParamInterface<OneLineCase> {};

TEST_P(OneLineTest, ConsoleAndStandardOutput) {
    const OneLineCase& c = GetParam();
    const bool onError = std::string(c.mode) == "line-stderr";
    runToEnd({c.mode, "hello there"}, c.prefix, c.echo, onError ? error : output);

    EXPECT_EQ(rig_.console(), c.console);
    // The text's own line break, the one of the write, then the end of data.
    EXPECT_EQ(rig_.standardOutput(), c.standardOutput + c.prefix + " EOF\n");
    // The reader is not called again after the end of data.
    rig_.drainQueue();
    EXPECT_EQ(occurrences(rig_.standardOutput(), " EOF\n"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneLineTest,
    ::testing::Values(OneLineCase{"EchoedOutput", "line-stdout", "", true, "hello there\n",
                                  "hello there\n\n"},
                      OneLineCase{"NotEchoed", "line-stdout", "", false, "", "hello there\n\n"},
                      OneLineCase{"ErrorPrefixed", "line-stderr", "ERR: ", true,
                                  "ERR: hello there\n", "ERR: hello there\n\n"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct TextCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string console;
};

// Names the case in test listings.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextTest : public RunnerTest, public ::testing::WithParamInterface<TextCase> {};

// Every byte reaches the console in order: characters cut by a read, bytes
// that are no UTF-8, and output of a grandchild written after its parent
// exited.
TEST_P(TextTest, ReachesTheConsole) {
    const TextCase& c = GetParam();
    runToEnd(c.arguments, "", true);
    EXPECT_EQ(rig_.console(), c.console);
}

const std::string kFFFD = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, TextTest,
    ::testing::Values(TextCase{"CharacterCutByARead",
                               {"split-utf8"},
                               "a\xC3\xA9"
                               "b\n"},
                      TextCase{"InvalidByte", {"write-stdout", "x\xFFy\n"}, "x" + kFFFD + "y\n"},
                      TextCase{"CutAtTheEnd", {"write-stdout", "z\xE2\x82"}, "z" + kFFFD},
                      TextCase{"GrandchildAfterParent",
                               {"line-stdout", "parent", "grandchild", "4"},
                               "parent\ngrandchild line 1\ngrandchild line 2\ngrandchild line 3\n"
                               "grandchild line 4\n"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(RunnerTest, ACutCharacterIsWrittenWholeToStandardOutput) {
    runToEnd({"split-utf8"}, "", false);
    EXPECT_EQ(rig_.standardOutput(),
              "a\n\xC3\xA9"
              "b\n\n EOF\n");
}

struct AnnouncementCase {
    const char* name;
    // One write of the child; LOG stands for the log's path.
    std::string chunk;
    // What wineErrorPath holds afterwards ("previous" when nothing was stored).
    std::string stored;
    std::string console;
};

// Names the case in test listings.
void PrintTo(const AnnouncementCase& c, std::ostream* os) { *os << c.name; }

std::string withLog(std::string text, const std::string& log) {
    for (std::size_t at = text.find("LOG"); at != std::string::npos; at = text.find("LOG", at))
        text.replace(at, 3, log);
    return text;
}

class AnnouncementTest : public RunnerTest,
                         public ::testing::WithParamInterface<AnnouncementCase> {};

TEST_P(AnnouncementTest, StoresThePathAndShowsNothingElse) {
    const AnnouncementCase& c = GetParam();
    const std::string log = rig_.scratch("wine.log");
    controller().wineErrorPath = "previous";
    controller().namedErrorLog = log;
    setDebugOutput(false);
    runToEnd({"announce", withLog(c.chunk, log)}, "", true);

    EXPECT_EQ(controller().wineErrorPath, withLog(c.stored, log));
    EXPECT_EQ(rig_.console(), withLog(c.console, log));
    // Without the check box ticked no follower starts.
    EXPECT_FALSE(controller().tailProcess->isRunning());
    EXPECT_EQ(controller().tailProcess->processIdentifier(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnnouncementTest,
    ::testing::Values(
        AnnouncementCase{"OneSpace", "wineerrorpath LOG\\n", "LOG", ""},
        AnnouncementCase{"TwoSpaces", "wineerrorpath  LOG\\n", "LOG", ""},
        AnnouncementCase{"SpaceInPath", "wineerrorpath LOG x\\n", "previous", ""},
        // The channel's other lines are never shown.
        AnnouncementCase{"WordBefore", "see wineerrorpath LOG\\n", "previous", ""},
        AnnouncementCase{"AmongOtherLines", "one\\nwineerrorpath LOG\\ntwo\\n", "LOG", ""},
        // Only the log the launcher named is taken.
        AnnouncementCase{"NotTheNamedLog", "wineerrorpath /etc/passwd\\n", "previous", ""},
        AnnouncementCase{"NamedLogInAnotherFolder", "wineerrorpath /tmp/../LOG\\n", "previous",
                         ""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct PhaseCase {
    const char* name;
    std::vector<std::string> arguments;  // the child's commands
    bool standardError;                  // the reader is on it, else on standard output
    const char* prefix;
    PrefixPhase phase;  // the controller's afterwards
    std::string console;
};

// Names the case in test listings.
void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }

class PrefixPhaseTest : public RunnerTest, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(PrefixPhaseTest, IsHandedOnAndNotShown) {
    const PhaseCase& c = GetParam();
    runToEnd(c.arguments, c.prefix, true, c.standardError ? error : output);
    EXPECT_EQ(controller().prefixPhase, c.phase);
    EXPECT_EQ(rig_.console(), c.console);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrefixPhaseTest,
                         ::testing::Values(PhaseCase{"Making",
                                                     {"announce", "wineprefixphase making\\n"},
                                                     false,
                                                     "",
                                                     PrefixPhase::making,
                                                     ""},
                                           PhaseCase{"MakingThenReady",
                                                     {"announce", "wineprefixphase making\\n",
                                                      "line-stdout", "Copying", "announce",
                                                      "wineprefixphase ready\\n"},
                                                     false,
                                                     "",
                                                     PrefixPhase::ready,
                                                     "Copying\n"},
                                           PhaseCase{"FailureAfterTheReasons",
                                                     {"line-stderr", "makeprefix: cannot copy",
                                                      "announce", "wineprefixphase failed\\n"},
                                                     true,
                                                     "ERR: ",
                                                     PrefixPhase::failed,
                                                     "ERR: makeprefix: cannot copy\n"},
                                           PhaseCase{"UnknownPhase",
                                                     {"announce", "wineprefixphase later\\n"},
                                                     false,
                                                     "",
                                                     PrefixPhase::none,
                                                     ""},
                                           // What the program prints shares the
                                           // script's output, not its channel: it
                                           // is text and steers nothing.
                                           PhaseCase{"ForgedOnStandardOutput",
                                                     {"write-stdout", "wineprefixphase making\\n"},
                                                     false,
                                                     "",
                                                     PrefixPhase::none,
                                                     "wineprefixphase making\n"},
                                           PhaseCase{"ForgedOnStandardError",
                                                     {"line-stderr", "wineprefixphase failed"},
                                                     true,
                                                     "ERR: ",
                                                     PrefixPhase::none,
                                                     "ERR: wineprefixphase failed\n"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The log announced by a child that runs on: the whole log, then every
// addition, until that child has ended; then the follower ends by itself.
TEST_F(RunnerTest, FollowerShowsTheWholeLogThenAdditionsAndEndsWithItsRun) {
    const std::string log = rig_.scratch("wine.log");
    const std::string stop = rig_.scratch("stop");
    testing::writeFile(log, "first line\n");
    setDebugOutput(true);
    controller().namedErrorLog = log;
    const std::shared_ptr<Task> announcer =
        run({"announce", "wineerrorpath " + log + "\\n", "wait-for-file", stop}, "", true);
    ASSERT_TRUE(rig_.turnUntil([&] { return controller().tailProcess->isRunning(); }));
    const std::shared_ptr<Task> follower = controller().tailProcess;
    EXPECT_EQ(controller().wineErrorPath, log);
    EXPECT_EQ(follower->executable(), "/usr/bin/tail");
    EXPECT_EQ(
        follower->arguments(),
        (std::vector<std::string>{
            "-n+1", "-f", "--pid=" + std::to_string(announcer->processIdentifier()), "--", log}));

    const std::string header = "WineError logfile = " + log + "\n";
    ASSERT_TRUE(rig_.turnUntil([&] { return rig_.console() == header + ">first line\n"; }))
        << rig_.console();
    std::ofstream(log, std::ios::app) << "second line\n";
    EXPECT_TRUE(rig_.turnUntil([&] {
        return rig_.console() == header + ">first line\n>second line\n";
    })) << rig_.console();
    EXPECT_TRUE(follower->isRunning());

    // The run ends: what it wrote last is still shown, then the follower ends.
    std::ofstream(log, std::ios::app) << "last line\n";
    testing::writeFile(stop, "");
    announcer->waitUntilExit();
    EXPECT_TRUE(rig_.waitForOutput("> EOF\n"));
    follower->waitUntilExit();
    rig_.drainQueue();
    EXPECT_EQ(rig_.console(), header + ">first line\n>second line\n>last line\n");
}

// A log announced by a child that has ended already is shown whole, and the
// follower ends at once.
TEST_F(RunnerTest, FollowerTakesAPathThatLooksLikeAnOptionAsAPath) {
    // A relative path beginning with "-", in the working directory that the
    // follower inherits.
    const std::string previous = std::filesystem::current_path();
    std::filesystem::current_path(rig_.scratch(""));
    testing::writeFile(rig_.scratch("-n1.log"), "line of the log\n");
    setDebugOutput(true);
    controller().namedErrorLog = "-n1.log";
    runToEnd({"announce", "wineerrorpath -n1.log\\n"}, "", true);
    EXPECT_TRUE(rig_.waitForOutput("> EOF\n"));
    controller().tailProcess->waitUntilExit();
    EXPECT_TRUE(rig_.turnUntil([&] {
        return rig_.console() == "WineError logfile = -n1.log\n>line of the log\n";
    })) << rig_.console();
    std::filesystem::current_path(previous);
}

// One follower at a time: a second announcement ends the first follower.
TEST_F(RunnerTest, ASecondAnnouncementReplacesTheFollower) {
    const std::string first = rig_.scratch("first.log");
    const std::string second = rig_.scratch("second.log");
    const std::string next = rig_.scratch("next");
    const std::string stop = rig_.scratch("stop");
    testing::writeFile(first, "from the first\n");
    testing::writeFile(second, "from the second\n");
    setDebugOutput(true);
    controller().namedErrorLog = first;
    const std::shared_ptr<Task> announcer =
        run({"announce", "wineerrorpath " + first + "\\n", "wait-for-file", next, "announce",
             "wineerrorpath " + second + "\\n", "wait-for-file", stop},
            "", true);
    ASSERT_TRUE(rig_.turnUntil([&] {
        return rig_.console().find(">from the first\n") != std::string::npos;
    })) << rig_.console();
    const std::shared_ptr<Task> firstFollower = controller().tailProcess;
    // The next run's log, as a new start names it.
    controller().namedErrorLog = second;
    testing::writeFile(next, "");
    ASSERT_TRUE(rig_.turnUntil([&] {
        return rig_.console().find(">from the second\n") != std::string::npos;
    })) << rig_.console();
    const std::shared_ptr<Task> secondFollower = controller().tailProcess;

    EXPECT_NE(firstFollower, secondFollower);
    firstFollower->waitUntilExit();
    EXPECT_TRUE(secondFollower->isRunning());
    const std::string text = rig_.console();
    EXPECT_LT(text.find("WineError logfile = " + first + "\n"),
              text.find("WineError logfile = " + second + "\n"));
    // Nothing of the first is shown once it has been replaced.
    std::ofstream(first, std::ios::app) << "later in the first\n";
    testing::writeFile(stop, "");
    announcer->waitUntilExit();
    EXPECT_TRUE(rig_.waitForOutput("> EOF\n", 2));
    secondFollower->waitUntilExit();
    rig_.drainQueue();
    EXPECT_EQ(rig_.console().find("later in the first"), std::string::npos) << rig_.console();
}

struct NotFollowedCase {
    const char* name;
    // Makes what the announcement names, in `directory`; returns its path.
    std::function<std::string(const std::string& directory)> make;
    bool followed;
};

void PrintTo(const NotFollowedCase& c, std::ostream* os) { *os << c.name; }

class FollowedFileTest : public RunnerTest,
                         public ::testing::WithParamInterface<NotFollowedCase> {};

// Only a regular file is followed, also through a link; a device, a FIFO or
// a folder is not (tail would feed /dev/zero into the console without end).
TEST_P(FollowedFileTest, OnlyARegularFileLinksFollowed) {
    const NotFollowedCase& c = GetParam();
    const std::string path = c.make(rig_.scratch(""));
    setDebugOutput(true);
    controller().namedErrorLog = path;
    runToEnd({"announce", "wineerrorpath " + path + "\\n"}, "", true);
    const std::string header = "WineError logfile = " + path + "\n";
    if (c.followed) {
        EXPECT_TRUE(rig_.waitForOutput("> EOF\n"));
        controller().tailProcess->waitUntilExit();
        EXPECT_TRUE(rig_.turnUntil([&] { return rig_.console() == header + ">the log\n"; }))
            << rig_.console();
        return;
    }
    EXPECT_EQ(rig_.console(), header + "The Wine error log " + path +
                                  " is not a regular file and is not followed.\n");
    EXPECT_FALSE(controller().tailProcess->wasLaunched());
    EXPECT_EQ(controller().wineErrorPath, path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FollowedFileTest,
    ::testing::Values(
        NotFollowedCase{"RegularFile",
                        [](const std::string& d) {
                            testing::writeFile(d + "/wine.log", "the log\n");
                            return d + "/wine.log";
                        },
                        true},
        NotFollowedCase{"LinkToARegularFile",
                        [](const std::string& d) {
                            testing::writeFile(d + "/wine.log", "the log\n");
                            std::filesystem::create_symlink(d + "/wine.log", d + "/link.log");
                            return d + "/link.log";
                        },
                        true},
        NotFollowedCase{"DevZero", [](const std::string&) { return std::string("/dev/zero"); },
                        false},
        NotFollowedCase{"LinkToDevZero",
                        [](const std::string& d) {
                            std::filesystem::create_symlink("/dev/zero", d + "/zero.log");
                            return d + "/zero.log";
                        },
                        false},
        NotFollowedCase{"Fifo",
                        [](const std::string& d) {
                            mkfifo((d + "/fifo.log").c_str(), 0600);
                            return d + "/fifo.log";
                        },
                        false},
        NotFollowedCase{"Folder",
                        [](const std::string& d) {
                            std::filesystem::create_directory(d + "/logs");
                            return d + "/logs";
                        },
                        false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The follower reads no faster than the console takes the text: with the
// main thread not taking any, tail waits at its full pipe and the launcher
// holds no more than the backlog's bound of the log, however long it is.
TEST(FollowerPaceTest, ReadsNoFasterThanTheConsoleTakesTheText) {
    ControllerRig rig;  // virtual time: nothing runs until the test turns the queue
    const std::string log = rig.scratch("big.log");
    {
        std::ofstream out(log, std::ios::binary);
        const std::string line(1023, 'x');
        for (int i = 0; i < 16 * 1024; ++i) out << line << '\n';  // 16 MiB
    }
    rig.controller().startErrorLogFollower(log);
    const std::shared_ptr<Task> follower = rig.controller().tailProcess;
    ASSERT_TRUE(follower->isRunning());
    const std::string wchan = "/proc/" + std::to_string(follower->processIdentifier()) + "/wchan";
    // Blocked writing into its pipe, which the launcher no longer reads.
    ASSERT_TRUE(testing::pollUntil([&] {
        return testing::readFile(wchan).find("pipe_write") != std::string::npos;
    })) << testing::readFile(wchan);
    const std::size_t heldBound = 4 * 1024 * 1024 + 2 * 64 * 1024;
    EXPECT_LE(rig.standardOutput().size(), heldBound);
    EXPECT_TRUE(follower->isRunning());

    // The console takes it all in its own time; then the follower is stopped.
    ASSERT_TRUE(rig.turnUntil([&] { return rig.consoleView().storedBytes() >= 16u * 1024 * 1024; },
                              std::chrono::seconds(120)));
    follower->terminate();
    follower->waitUntilExit();
}

// With no thread to read a child's output on, the runner says so on standard
// output, and what waits for the end of the data goes on at once.
TEST(RunnerWithoutThreadsTest, AReaderThatCannotStartIsReportedAndItsEndStillComes) {
    ControllerRig rig;  // virtual time: nothing runs until the test turns the queue
    const std::shared_ptr<Pipe> pipe = Pipe::make().valueOr(nullptr);
    ASSERT_NE(pipe, nullptr);
    bool ended = false;
    {
        testing::NoMoreThreads noThreads;
        if (!noThreads.holds()) GTEST_SKIP() << "threads cannot be refused here";
        rig.controller().attachOutputReader(pipe, "ERR: ", true, [&ended] { ended = true; });
    }
    rig.queue().runUntilIdle();
    EXPECT_TRUE(ended);
    EXPECT_EQ(rig.standardOutput(),
              std::string("Error: the output of a child process cannot be read: no thread to "
                          "read the pipe on: ") +
                  std::strerror(EAGAIN) + "\n");
    EXPECT_EQ(rig.console(), "");
}

struct LaunchFailureCase {
    const char* name;
    bool missingExecutable;
    bool badWorkingDirectory;
};

// Names the case in test listings.
void PrintTo(const LaunchFailureCase& c, std::ostream* os) { *os << c.name; }

class LaunchFailureTest : public RunnerTest,
                          public ::testing::WithParamInterface<LaunchFailureCase> {};

TEST_P(LaunchFailureTest, ReportsAndTheCallerGoesOn) {
    const LaunchFailureCase& c = GetParam();
    Task task;
    task.setExecutable(c.missingExecutable ? rig_.scratch("no-such-program")
                                           : testing::testChildPath());
    task.setArguments({"line-stdout", "never"});
    if (c.badWorkingDirectory) task.setCurrentDirectory(rig_.scratch("no-such-directory"));

    const auto [outputPipe, errorPipe] = controller().launchWithPipes(task);
    ASSERT_TRUE(outputPipe);
    ASSERT_TRUE(errorPipe);
    EXPECT_FALSE(task.isRunning());
    // The caller's later steps still run, and its readers see the end of data.
    controller().attachOutputReader(outputPipe, "", true);
    controller().attachOutputReader(errorPipe, "ERR: ", true);
    controller().appendToConsole("next step\n");
    ASSERT_TRUE(rig_.waitForOutput("ERR:  EOF\n"));
    ASSERT_TRUE(rig_.waitForOutput("\n EOF\n"));
    rig_.drainQueue();

    const std::string console = rig_.console();
    ASSERT_EQ(console.rfind("LAUNCH ERROR: ", 0), 0u) << console;
    const std::size_t end = console.find('\n');
    const std::string description = console.substr(14, end - 14);
    EXPECT_FALSE(description.empty());
    EXPECT_EQ(console.substr(end + 1), "next step\n");
    EXPECT_NE(rig_.standardOutput().find("Error: " + description + "\n"), std::string::npos)
        << rig_.standardOutput();
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchFailureTest,
                         ::testing::Values(LaunchFailureCase{"MissingExecutable", true, false},
                                           LaunchFailureCase{"BadWorkingDirectory", false, true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The bytes of the test child's flood, made again for comparing.
class FloodText {
public:
    explicit FloodText(std::size_t total) : left_(total) {}

    // Whether `text` is what comes next of the flood.
    bool matches(std::string_view text) {
        while (!text.empty()) {
            if (at_ == line_.size()) {
                if (left_ == 0) return false;
                char buffer[160];
                const int n = std::snprintf(buffer, sizeof buffer,
                                            "0024:trace:loaddll:build_module Loaded "
                                            "L\"C:\\windows\\system32\\ntdll.dll\" at "
                                            "00007FFFFFD90000: builtin %u\n",
                                            ++counter_);
                line_.assign(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), left_));
                left_ -= line_.size();
                at_ = 0;
            }
            const std::size_t take = std::min(text.size(), line_.size() - at_);
            if (text.compare(0, take, line_, at_, take) != 0) return false;
            text.remove_prefix(take);
            at_ += take;
        }
        return true;
    }
    bool complete() const { return left_ == 0 && at_ == line_.size(); }

private:
    std::size_t left_;
    unsigned counter_ = 0;
    std::string line_;
    std::size_t at_ = 0;
};

// A quarter gigabyte of output: the console keeps it whole (in its file in
// the state folder, not in memory) while its widget shows only the end, and
// the transcript and the shared text get every byte of it.
TEST(RunnerFloodTest, AQuarterGigabyteReachesTheTranscriptAndTheSharedTextWhole) {
    constexpr std::size_t kBytes = 256 * 1024 * 1024;
    testing::TempDir dir;
    auto output = std::make_shared<testing::NullOutput>();
    auto sharing = std::make_shared<testing::RecordingSharing>();
    RigOptions options = RigOptions::eventLoop();
    options.launchOptions.consoleLogPath = dir / "console.txt";
    options.doubles.standardOutput = output;
    options.doubles.sharing = sharing;
    ControllerRig rig(options);
    QtTextView& view = rig.window().console();
    ASSERT_TRUE(view.keepsTextInFile());

    Task task;
    task.setExecutable(testing::testChildPath());
    task.setArguments({"flood", std::to_string(kBytes)});
    const auto [out, err] = rig.controller().launchWithPipes(task);
    rig.controller().attachOutputReader(out, "", true);
    rig.controller().attachOutputReader(err, "ERR: ", true);
    ASSERT_TRUE(rig.turnUntil([&] { return output->ends == 2; }, std::chrono::seconds(600)));
    task.waitUntilExit();
    rig.drainQueue();
    ASSERT_EQ(view.storedBytes(), kBytes);

    FloodText transcript(kBytes);
    std::ifstream file(dir / "console.txt", std::ios::binary);
    std::string piece(1024 * 1024, '\0');
    while (file.read(piece.data(), static_cast<std::streamsize>(piece.size())) || file.gcount() > 0)
        ASSERT_TRUE(transcript.matches(
            std::string_view(piece.data(), static_cast<std::size_t>(file.gcount()))));
    EXPECT_TRUE(transcript.complete());

    QtButton shareButton(rig.window().form().shareButton);
    rig.controller().onShareButton(&shareButton);
    ASSERT_EQ(sharing->shared.size(), 1u);
    FloodText shared(kBytes);
    EXPECT_TRUE(shared.matches(sharing->shared.front()));
    EXPECT_TRUE(shared.complete());

    // Once the widget has caught up, what is beyond its bound comes off.
    ASSERT_TRUE(rig.turnUntil([&] { return view.isCaughtUp(); }));
    EXPECT_LE(static_cast<std::size_t>(view.widget()->document()->characterCount()),
              QtTextView::kShownCharacters + 1);
}

// A flood keeps its order and loses nothing, in the console, in the widget
// once it has caught up, and in the transcript.
TEST(RunnerFloodTest, EveryLineArrivesInOrder) {
    testing::TempDir dir;
    RigOptions options = RigOptions::eventLoop();
    options.launchOptions.consoleLogPath = dir / "console.txt";
    ControllerRig rig(options);
    constexpr std::size_t kBytes = 8 * 1024 * 1024;

    auto task = std::make_shared<Task>();
    task->setExecutable(testing::testChildPath());
    task->setArguments({"flood", std::to_string(kBytes)});
    const auto [output, error] = rig.controller().launchWithPipes(*task);
    rig.controller().attachOutputReader(output, "", true);
    ASSERT_TRUE(rig.waitForOutput("\n EOF\n", 1, std::chrono::seconds(120)));
    task->waitUntilExit();
    rig.drainQueue();

    const std::string console = rig.console();
    ASSERT_EQ(console.size(), kBytes);
    // Each line ends with its number: 1, 2, 3, ... without a gap.
    unsigned expected = 1;
    for (std::size_t start = 0; start < console.size();) {
        const std::size_t end = console.find('\n', start);
        if (end == std::string::npos) break;  // the cut last line
        const std::size_t space = console.rfind(' ', end);
        ASSERT_EQ(console.substr(space + 1, end - space - 1), std::to_string(expected))
            << "at byte " << start;
        ++expected;
        start = end + 1;
    }
    EXPECT_EQ(testing::readFile(dir / "console.txt"), console);

    // The widget shows the end of it, below the note on its first line.
    QtTextView& view = rig.window().console();
    ASSERT_TRUE(rig.turnUntil([&] { return view.isCaughtUp(); }, std::chrono::seconds(120)));
    const std::string tail = belowTheNote(view);
    ASSERT_LE(tail.size(), QtTextView::kShownCharacters);
    EXPECT_GE(tail.size(), QtTextView::kShownCharacters - 64 * 1024);
    EXPECT_EQ(console.compare(console.size() - tail.size(), tail.size(), tail), 0);
}

// A line of several MiB without a break: stored whole and in order; the widget
// shows it continued on display lines of bounded length, so each append
// stays cheap.
TEST_F(RunnerTest, ALongLineIsStoredWholeAndShownInDisplayLines) {
    constexpr std::size_t kBytes = 3 * 1024 * 1024;
    runToEnd({"long-line", std::to_string(kBytes)}, "", true);
    const std::string console = rig_.console();
    ASSERT_EQ(console.size(), kBytes);
    for (std::size_t i = 0; i < kBytes; ++i)
        ASSERT_EQ(console[i], static_cast<char>('a' + i % 26)) << "at byte " << i;

    QtTextView& view = rig_.window().console();
    ASSERT_TRUE(rig_.turnUntil([&] { return view.isCaughtUp(); }));
    std::string shown = belowTheNote(view);
    std::size_t longest = 0;
    for (std::size_t start = 0; start <= shown.size();) {
        std::size_t end = shown.find('\n', start);
        if (end == std::string::npos) end = shown.size();
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    EXPECT_EQ(longest, QtTextView::kDisplayLineBytes);
    // The end of the line, continued over display lines.
    std::erase(shown, '\n');
    ASSERT_LE(shown.size(), console.size());
    EXPECT_GE(shown.size(), QtTextView::kShownCharacters - 64 * 1024);
    EXPECT_EQ(console.compare(console.size() - shown.size(), shown.size(), shown), 0);
}

}  // namespace
}  // namespace tovimar
