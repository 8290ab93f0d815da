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

#include <string>

namespace tovimar {

class DesktopIntegration {
public:
    enum class Registration {
        // The entry or an icon was written.
        written,
        // The desktop already had this entry and these icons.
        unchanged,
        // Something could not be written; `error` says what.
        failed,
    };

    virtual ~DesktopIntegration() = default;

    // Makes the desktop start `bundle`'s main executable from its application
    // menu, with the bundle's icon. Replaces the entry and the icons of an
    // earlier registration of the same identifier (wherever that copy was),
    // so there is only ever one entry per application id. Writes nothing that
    // is already as it should be. Main thread; returns when done.
    virtual Registration registerApplication(const Bundle& bundle, std::string* error) = 0;
};

}  // namespace tovimar
