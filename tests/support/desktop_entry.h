#pragma once
// Reading desktop entries the way a desktop does, for the tests of the
// launcher's own: the keys of the main group, the Exec key taken apart into
// its arguments, and desktop-file-validate's verdict.

#include "platform/result.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovimar::testing {

// The keys of the [Desktop Entry] group of the file at `path`, values as
// written.
std::map<std::string, std::string> desktopEntryKeys(const std::string& path);

// A value of the "string" type as a desktop reads it (\s, \n, \t, \r, \\).
std::string unescapedDesktopString(const std::string& value);

// The arguments an Exec value stands for, after the string escapes, the
// quoting rules and "%%"; nothing when the value is malformed (an open
// quote, an escape outside the allowed ones, a field code).
std::optional<std::vector<std::string>> desktopExecArguments(const std::string& value);

// Whether desktop-file-validate found nothing to complain about in the file at
// `path`; its complaints when it did.
Result<void> validateDesktopEntry(const std::string& path);

}  // namespace tovimar::testing
