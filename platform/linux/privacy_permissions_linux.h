#pragma once
// Privacy permissions on Linux.
//
// A desktop keeps no per-application privacy permissions for a program that
// runs as the user. Only inside a Flatpak sandbox do the desktop portals
// record what the user allowed the application (its permission store, keyed
// by the Flatpak application id, which the sandbox names in /.flatpak-info).
// From inside the sandbox the store is reset by the host's flatpak command,
// reached through flatpak-spawn --host (the application needs talk access to
// org.freedesktop.Flatpak for it; without that the tool reports the refusal).

#include "platform/privacy_permissions.h"

#include <string>

namespace tovimar {

// What a Flatpak sandbox puts at its root: an ini file whose [Application]
// group names the application.
inline constexpr const char* kFlatpakInfoPath = "/.flatpak-info";
// The sandbox's door to commands of the host.
inline constexpr const char* kFlatpakSpawnPath = "/usr/bin/flatpak-spawn";

class LinuxPrivacyPermissions final : public PrivacyPermissions {
public:
    explicit LinuxPrivacyPermissions(std::string sandboxInfoPath = kFlatpakInfoPath,
                                     std::string hostCommandTool = kFlatpakSpawnPath)
        : sandboxInfoPath_(std::move(sandboxInfoPath)),
          hostCommandTool_(std::move(hostCommandTool)) {}

    // Outside a sandbox: nothing. Inside: flatpak-spawn --host flatpak
    // permission-reset <application id>, the id read from the sandbox's
    // information (not `bundleIdentifier`: Flatpak knows the application by
    // the id it was installed under). Nothing when the information names no
    // usable id.
    std::optional<PermissionResetTool> resetTool(
        const std::string& bundleIdentifier) const override;

private:
    std::string sandboxInfoPath_;
    std::string hostCommandTool_;
};

}  // namespace tovimar
