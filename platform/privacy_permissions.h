#pragma once
// The privacy permissions (microphone and the like) that the system keeps for
// an application, and the tool that makes it forget them.
//
// On macOS that is the TCC database and "/usr/bin/tccutil" "reset" "All"
// <bundle identifier>. Other systems keep such permissions only where the
// application runs in a sandbox with a permission store of its own.

#include <optional>
#include <string>
#include <vector>

namespace tovimar {

// A short system tool, run with its arguments as separate words.
struct PermissionResetTool {
    std::string executable;
    std::vector<std::string> arguments;
};

class PrivacyPermissions {
public:
    virtual ~PrivacyPermissions() = default;
    // The tool that resets every privacy permission the system keeps for the
    // application `bundleIdentifier`, or nothing when this system keeps none
    // for the launcher. Reads only files; runs nothing.
    virtual std::optional<PermissionResetTool> resetTool(
        const std::string& bundleIdentifier) const = 0;
};

}  // namespace tovimar
