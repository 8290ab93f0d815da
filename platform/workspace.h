#pragma once
// Opening links and applications (what /usr/bin/open does on macOS).

#include "platform/result.h"

#include <string>

namespace tovimar {

class Workspace {
public:
    virtual ~Workspace() = default;
    // The link that opens the system's privacy settings at their Privacy section.
    virtual std::string privacySettingsLink() const = 0;
    // Opens `link` with the user's preferred handler, without waiting. Fails,
    // with the reason, when the opener could not be started.
    virtual Result<void> openURL(const std::string& link) = 0;
    // Starts the application bundle at `bundlePath`, detached, without
    // waiting. Fails, with the reason, when it could not be started.
    virtual Result<void> openApplication(const std::string& bundlePath) = 0;
};

}  // namespace tovimar
