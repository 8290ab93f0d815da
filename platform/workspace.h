#pragma once
// Opening links and applications (what /usr/bin/open does on macOS).

#include <string>

namespace tovimar {

class Workspace {
public:
    virtual ~Workspace() = default;
    // The link that opens the system's privacy settings at their Privacy section.
    virtual std::string privacySettingsLink() const = 0;
    // Opens `link` with the user's preferred handler, without waiting. Returns
    // false when the opener could not be started.
    virtual bool openURL(const std::string& link) = 0;
    // Starts the application bundle at `bundlePath`, detached, without waiting.
    virtual bool openApplication(const std::string& bundlePath) = 0;
};

}  // namespace tovimar
