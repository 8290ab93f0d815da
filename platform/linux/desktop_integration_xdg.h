#pragma once
// The desktop's application menu and icons on a freedesktop.org desktop.
//
// Registering a bundle writes, under the user's data folder
// (${XDG_DATA_HOME:-~/.local/share}):
//   applications/<identifier>.desktop               the bundle's entry, with
//                                                   Exec and TryExec set to
//                                                   the bundle's executable
//   icons/hicolor/<size>/apps/<identifier>.<ext>    every icon the bundle has
// Desktops watch these folders, so the entry shows up in their menus without
// any further step. Each file is written beside its place and renamed into
// it: an earlier entry is replaced in one step, never left half written, and
// there is only ever one file per application id.

#include "platform/desktop_integration.h"

#include <optional>
#include <string>

namespace tovimar {

// `argument` as one argument of a desktop entry's Exec key: quoted where it
// holds one of the characters the desktop entry format reserves, "%" written
// "%%", and backslashes doubled for the key's string type. Nothing when the
// argument cannot be written in a desktop entry (empty, or with control
// characters such as a line break).
std::optional<std::string> desktopEntryExecArgument(const std::string& argument);

class XdgDesktopIntegration final : public DesktopIntegration {
public:
    // Fails without writing anything when the bundle's identifier cannot name
    // a file (characters other than letters, digits, ".", "_" and "-"), when
    // its executable is missing, when the executable's path is not absolute,
    // not UTF-8 or holds control characters, or when the bundle has no entry.
    Result<Registration> registerApplication(const Bundle& bundle) override;
    // applicationMenuWording().
    InstallationWording installationWording() const override;
    // None: Linux marks no downloaded file.
    std::optional<InstalledCopyTool> downloadMarkRemover(
        const std::string& installedPath) const override;
};

}  // namespace tovimar
