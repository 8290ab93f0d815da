#pragma once
// The test for a translocated launcher: one the system runs from a temporary,
// randomised, read-only copy because it was opened straight from the
// downloaded disk image.

#include <string>

namespace tovimar {

// Marks of a translocated bundle path; both must be present.
inline constexpr const char* kTemporaryFoldersMarker = "/var/folders/";
inline constexpr const char* kAppTranslocationMarker = "AppTranslocation";

// Whether `bundlePath` contains both markers (plain substring tests).
bool isTranslocatedPath(const std::string& bundlePath);

}  // namespace tovimar
