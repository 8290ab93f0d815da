// The launcher's diagnostic output and its own process information.

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/diagnostic_output.h"
#include "platform/linux/diagnostic_output_posix.h"
#include "platform/linux/process_info_posix.h"
#include "platform/process_info.h"
#include "tests/support/test_paths.h"

namespace tovimar {
namespace {

// Lines longer than a pipe's atomic write size, from several threads at once,
// still arrive whole and one after another.
TEST(DiagnosticOutputTest, LinesOfThreadsNeverInterleave) {
    // A pipe, as the launcher's standard output often is: a write larger than
    // PIPE_BUF may be split there and mixed with other writers'.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<size_t>(n));
    });
    FileDescriptorOutput output(fds[1]);

    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    auto lineOf = [](int thread, int line) {
        const size_t padding = static_cast<size_t>(line % 7) * 3000;
        return "thread " + std::to_string(thread) + " line " + std::to_string(line) + " " +
               std::string(padding, static_cast<char>('a' + thread));
    };
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) output.writeLine(lineOf(t, i));
        });
    for (auto& writer : writers) writer.join();
    close(fds[1]);
    reader.join();
    close(fds[0]);

    std::istringstream log(received);
    std::map<int, int> nextLine;
    std::string line;
    int count = 0;
    while (std::getline(log, line)) {
        int thread = -1, number = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &thread, &number), 2) << count;
        ASSERT_EQ(line, lineOf(thread, number));
        EXPECT_EQ(number, nextLine[thread]++);  // each thread's lines in its order
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(ProcessInfoTest, EnvironmentAndHostName) {
    PosixProcessInfo info;
    {
        testing::ScopedEnv variable("TOVIMAR_PROCESS_INFO", "a=b c");
        const Environment environment = info.environment();
        ASSERT_EQ(environment.count("TOVIMAR_PROCESS_INFO"), 1u);
        EXPECT_EQ(environment.at("TOVIMAR_PROCESS_INFO"), "a=b c");
    }
    EXPECT_EQ(info.environment().count("TOVIMAR_PROCESS_INFO"), 0u);

    char name[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(info.hostName(), name);
}

}  // namespace
}  // namespace tovimar
