#pragma once
// Which build of the bundle's recorder records for the program: the one built
// for the same kind of Windows program as the program's own .exe, so that the
// recording goes the way the program's does (a 32-bit program records through
// Wine's 32-bit side, a 64-bit one through its 64-bit side).
//
// A pure function of the files in the prefix: it reads the program's PE header
// (a few bytes) and nothing else; any thread.

#include <string>

namespace tovimar {

// The recorders' resources in the bundle (Contents/Resources/NAME.exe).
inline constexpr const char* kRecorderResource = "tovimar-recorder";
inline constexpr const char* kRecorder32Resource = "tovimar-recorder-32";

struct RecorderChoice {
    // kRecorderResource or kRecorder32Resource.
    std::string resourceName;
    bool is32Bit = false;
    // Why, for the diagnostic line: the program's file and what it is.
    std::string reason;
};

// The recorder for the program at `programDirectory`/`programExeName` (as
// wineProgramDirectory and wineProgramExeName hold them) inside `driveC`, the
// prefix's drive_c, found as Windows finds it (letter case ignored). A 32-bit
// (i386) program gets the 32-bit recorder; a 64-bit one, one of another
// machine, and a program that is missing or no readable PE file get the
// 64-bit recorder.
RecorderChoice chooseRecorder(const std::string& driveC, const std::string& programDirectory,
                              const std::string& programExeName);

}  // namespace tovimar
