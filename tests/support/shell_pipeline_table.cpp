#include "tests/support/shell_pipeline_table.h"

#include "controller/app_delegate.h"
#include "platform/pipe.h"
#include "platform/task.h"

namespace tovimar::testing {

namespace {

std::string shellSingleQuoted(const std::string& text) {
    std::string word = "'";
    for (char ch : text) word += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return word + "'";
}

PIDList linesOf(const std::string& text) {
    PIDList lines;
    std::string::size_type start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

std::string pipelineFor(const std::string& pattern) {
    return "ps -A -ww -o pid=,exe:4096=,args= | grep -a -e " + shellSingleQuoted(pattern) +
           " | grep -a -v -e " + shellSingleQuoted(pattern + "/Contents/MacOS") +
           " | awk '{print $1}'";
}

PIDList ShellPipelineTable::findPIDs(const std::string& pattern) {
    if (!controller_) return {};
    Task task;
    task.setExecutable("/bin/bash");
    task.setArguments({"-c", pipelineFor(pattern)});
    const auto [output, error] = controller_->launchWithPipes(task);
    if (!task.wasLaunched()) return {};
    std::string bytes;
    while (true) {
        const std::string chunk = output->fileHandleForReading().availableData();
        if (chunk.empty()) break;
        bytes += chunk;
    }
    task.waitUntilExit();
    return linesOf(bytes);
}

}  // namespace tovimar::testing
