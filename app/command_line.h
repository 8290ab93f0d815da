#pragma once
// The launcher's command line, and whether there is a display for its window.
//
// Both are settled before the toolkit opens the display, so --help and
// --version answer anywhere, and a launcher without a display says so in one
// line instead of ending inside the toolkit.

#include "controller/app_delegate.h"
#include "platform/task.h"

#include <optional>
#include <string>
#include <vector>

namespace tovimar {

struct CommandLine {
    enum class Action { run, help, version, usageError };
    Action action = Action::run;
    LaunchOptions options;
    // For usageError: what was wrong, in one line.
    std::string problem;
};

// The one-line synopsis printed after a usage error.
inline constexpr const char* kUsage =
    "usage: tovimar [--console-log PATH] [--quit-when-done] | --help | --version";

// Parses `arguments` (the program's name first). --help and --version win
// over everything else on the line.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The text of --help.
std::string helpText();

// Why the launcher has no display to open its window on, or nothing when it
// has one: the Qt platform named in QT_QPA_PLATFORM or by -platform, a
// Wayland display, or an X11 display that accepts a connection.
std::optional<std::string> missingDisplay(const Environment& environment,
                                          const std::vector<std::string>& arguments);

}  // namespace tovimar
