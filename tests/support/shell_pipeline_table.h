#pragma once
// The process finder as the launcher once had it, kept (here and nowhere
// else) as the baseline the benchmarks compare today's /proc look with: each
// pattern one shell pipeline over `ps` (listing | grep P | grep -v
// P/Contents/MacOS | awk), run through the launcher's child process runner.

#include "platform/process_table.h"

#include <string>

namespace tovimar {
class AppDelegate;
}  // namespace tovimar

namespace tovimar::testing {

// The command line (for /bin/bash -c) that lists the ids for `pattern`.
std::string pipelineFor(const std::string& pattern);

// Each question one pipeline, blocking the caller until the pipeline has
// ended; kills nothing. Thread of the controller it is attached to, which
// must be attached before the first question and outlive the table's use.
class ShellPipelineTable final : public ProcessTable {
public:
    void attach(AppDelegate& controller) { controller_ = &controller; }
    PIDList findPIDs(const std::string& pattern) override;
    void killPIDs(const PIDList&) override {}

private:
    AppDelegate* controller_ = nullptr;
};

}  // namespace tovimar::testing
