#pragma once
// Which Windows program the launcher starts: its file name and its directory
// under the prefix's drive_c. The bundle configuration (wine/) sets them from
// the bundle's WineProgramPath; the supervisor (supervision/) looks for the
// program by them.
//
// The two values are process-wide and read and written on the main thread
// only. They keep their initial values until a load finds a usable
// WineProgramPath; a load that finds none changes neither.

#include <string>

namespace tovimar {

// The file name of the Windows program. Initially "Tovimar-Pro-Mac-proto.exe".
extern std::string wineProgramExeName;
// The program's directory relative to drive_c, components separated by "/";
// may be empty. Initially "tovimar/".
extern std::string wineProgramDirectory;

}  // namespace tovimar
