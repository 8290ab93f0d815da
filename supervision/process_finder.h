#pragma once
// The launcher's own process table: shell pipelines over the system's process
// listing, run through the controller's child process runner.

#include "platform/process_table.h"

#include <string>

namespace tovimar {

class AppDelegate;

// The command line that lists the ids of the processes matching `pattern`:
// listing | grep 'P' | grep -v 'P/Contents/MacOS' | awk, with P quoted for the
// shell so that only grep interprets it.
std::string findPIDsCommandLine(const std::string& pattern);
// "kill " followed by each id and a space.
std::string killPIDsCommandLine(const PIDList& pids);
// `text` as one single-quoted shell word.
std::string shellSingleQuoted(const std::string& text);

class ShellProcessTable final : public ProcessTable {
public:
    explicit ShellProcessTable(AppDelegate& controller) : controller_(controller) {}
    PIDList findPIDs(const std::string& pattern) override;
    void killPIDs(const PIDList& pids) override;

private:
    AppDelegate& controller_;
};

}  // namespace tovimar
