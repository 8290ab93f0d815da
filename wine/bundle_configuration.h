#pragma once
// Which Windows program the launcher starts, derived from the bundle's
// WineProgramPath: the rules that turn the Windows path into the two
// process-wide values of controller/program_configuration.h.

#include "controller/program_configuration.h"
#include "platform/bundle.h"

#include <optional>
#include <string>

namespace tovimar {

struct ProgramLocation {
    std::string exeName;
    std::string directory;
    bool operator==(const ProgramLocation&) const = default;
};

// Splits a Windows path (backslashes or slashes, "C:"/"c:" removed wherever it
// stands) into file name and directory. Empty components are kept, except the
// one left at the front by a leading separator.
ProgramLocation programLocationFromWindowsPath(const std::string& windowsPath);

// The location named by the WineProgramPath of `info`, or nothing when the key
// is absent or its value is not a string.
std::optional<ProgramLocation> deriveProgramLocation(const InfoDictionary& info);

}  // namespace tovimar
