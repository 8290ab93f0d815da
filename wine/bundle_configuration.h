#pragma once
// Which Windows program the launcher starts: its file name and its directory
// under the prefix's drive_c, derived from the bundle's WineProgramPath.
//
// The two values are process-wide and read and written on the main thread
// only. They keep their initial values until a load finds a usable
// WineProgramPath; a load that finds none changes neither.

#include "platform/bundle.h"

#include <optional>
#include <string>

namespace tovimar {

// The file name of the Windows program. Initially "Tovimar-Pro-Mac-proto.exe".
extern std::string wineProgramExeName;
// The program's directory relative to drive_c, components separated by "/";
// may be empty. Initially "tovimar/".
extern std::string wineProgramDirectory;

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
