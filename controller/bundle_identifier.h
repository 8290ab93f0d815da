#pragma once
// Whether the bundle's identifier (CFBundleIdentifier) can name the
// launcher's own folders: the Wine prefix in the user's data folder, the
// console's and the logs' folder in the state folder.
//
// Each is the identifier appended to a folder of the user, so an identifier
// such as "..", "." or "../x" would put them outside it (or make the data
// folder itself the prefix). Every path that forms a folder from the
// identifier asks here first and writes nothing when the answer is no.
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace tovimar {

// True when `identifier` is one or more parts joined by single dots, each part
// made of ASCII letters, digits, "-" and "_" (the pattern
// ^[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)*$): so no "/", neither "." nor "..", and
// no empty part (no leading, trailing or doubled dot).
bool isUsableBundleIdentifier(std::string_view identifier);

// The console text that ends a start for a bundle whose identifier is not
// usable, or nothing when it is usable or absent (empty): a bundle without an
// identifier has no prefix location (prefixDirectory() fails) and the
// start script refuses it with its own message.
std::optional<std::string> bundleIdentifierProblemMessage(std::string_view identifier);

}  // namespace tovimar
