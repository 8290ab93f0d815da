#pragma once
// The user's home folder: $HOME, else the password database's entry.

#include <cstdlib>
#include <optional>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace tovimar {

inline std::optional<std::string> homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home);
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return std::string(entry->pw_dir);
    return std::nullopt;
}

}  // namespace tovimar
