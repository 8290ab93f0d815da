#pragma once
// Opening links and applications on a freedesktop.org desktop.
//
// Links go to xdg-open, which hands them to the user's preferred handler.
// Applications are started by running the bundle's main executable: opening
// the bundle directory itself would only show it in a file manager.

#include "platform/workspace.h"

#include <string>
#include <utility>

namespace tovimar {

// The opener for links.
inline constexpr const char* kXdgOpenPath = "/usr/bin/xdg-open";
// Starts a program in a new session, so that it has no controlling terminal
// and outlives the launcher and the terminal the launcher was started from.
inline constexpr const char* kSetsidPath = "/usr/bin/setsid";
// There is no desktop-neutral link to privacy settings. Some desktops
// (elementary OS among them) register the "settings:" scheme for their system
// settings; where no handler is registered xdg-open fails on its own and
// nothing else happens.
inline constexpr const char* kPrivacySettingsLink = "settings://security/privacy";

class XdgWorkspace final : public Workspace {
public:
    // Links go to the program at `linkOpener` (xdg-open unless told).
    explicit XdgWorkspace(std::string linkOpener = kXdgOpenPath)
        : linkOpener_(std::move(linkOpener)) {}
    std::string privacySettingsLink() const override { return kPrivacySettingsLink; }
    // Runs xdg-open with `link` as its one argument (no shell), without waiting
    // for it or reading its output. Fails when it could not be started.
    Result<void> openURL(const std::string& link) override;
    // Runs bundlePath/Contents/MacOS/<CFBundleExecutable> in a new session with
    // no arguments, inheriting the launcher's environment and standard streams.
    // Fails when the bundle has no executable or it could not be started.
    Result<void> openApplication(const std::string& bundlePath) override;

private:
    std::string linkOpener_;
};

}  // namespace tovimar
