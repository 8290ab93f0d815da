#pragma once
// File-system paths as plain strings, components separated by "/".

#include <string>

namespace tovimar {

// `path` without trailing "/"; "/" itself stays.
std::string withoutTrailingSlashes(std::string path);
// The directory that holds `path` (trailing "/" ignored): "." when `path` has
// no "/", "/" for an item at the root.
std::string parentDirectory(const std::string& path);
// The last component of `path` (trailing "/" ignored); "" for "/" and "".
std::string lastPathComponent(const std::string& path);
// `directory` and `name` joined with exactly one "/" between them.
std::string appendingPathComponent(const std::string& directory, const std::string& name);

}  // namespace tovimar
