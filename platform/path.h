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

// The path of `relative` (components separated by "/", empty ones skipped)
// below the directory `base`, found the way Windows finds a file: each
// component names the entry of exactly that name, else the first entry (in
// name order) whose name differs from it only in the case of ASCII letters.
// A component that is not found is taken as it stands, and so is everything
// after it. Reads the directories on the way; any thread.
std::string pathIgnoringCase(const std::string& base, const std::string& relative);

}  // namespace tovimar
