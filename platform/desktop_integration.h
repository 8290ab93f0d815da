#pragma once
// Making an installed application known to the user's desktop: an entry in
// the desktop's application menu and the application's icon, both starting
// the installed copy.
//
// What the bundle brings for it (Contents/Resources):
//   <identifier>.desktop                           the application's entry
//   icons/hicolor/<size>/apps/<identifier>.<ext>    its icon, in sizes
// where <identifier> is the bundle's CFBundleIdentifier, which is also the
// desktop's application id.
//
// On macOS the system registers a bundle by itself when it lands in the
// Applications folder; a port answers `unchanged` there.

#include "platform/bundle.h"
#include "platform/result.h"

#include <optional>
#include <string>
#include <vector>

namespace tovimar {

// What the self-installation tells the user, in the words of the desktop it
// installs into. The offer asks with installButton (its default) and
// quitButton; the result, titled like the offer, says successText or
// failureText with one "OK".
struct InstallationWording {
    std::string offerTitle;
    std::string offerText;
    std::string installButton;
    std::string quitButton;
    std::string successText;
    std::string failureText;
};

// A desktop that lists applications in its application menu (freedesktop.org
// desktops): an Applications folder in the home folder and an entry in the
// menu.
InstallationWording applicationMenuWording();
// macOS: the installation disk, the Applications folder and the Launchpad.
InstallationWording launchpadWording();

// A short system tool, run with its arguments as separate words.
struct InstalledCopyTool {
    std::string executable;
    std::vector<std::string> arguments;
};

class DesktopIntegration {
public:
    enum class Registration {
        // The entry or an icon was written.
        written,
        // The desktop already had this entry and these icons.
        unchanged,
    };

    virtual ~DesktopIntegration() = default;

    // Makes the desktop start `bundle`'s main executable from its application
    // menu, with the bundle's icon. Replaces the entry and the icons of an
    // earlier registration of the same identifier (wherever that copy was),
    // so there is only ever one entry per application id. Writes nothing that
    // is already as it should be. Fails, saying what could not be written.
    // Main thread; returns when done.
    virtual Result<Registration> registerApplication(const Bundle& bundle) = 0;

    // What the installation says on this desktop.
    virtual InstallationWording installationWording() const = 0;

    // The tool that takes what marks a downloaded file off the installed copy
    // at `installedPath` (on macOS the quarantine attribute, which would make
    // the system ask before each start: "/usr/bin/xattr" "-cr" <path>), or
    // nothing where the system marks no download. Runs nothing.
    virtual std::optional<InstalledCopyTool> downloadMarkRemover(
        const std::string& installedPath) const = 0;
};

}  // namespace tovimar
