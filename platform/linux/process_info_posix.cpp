/*
 * Copies the environment and the host name out of the system on each call, keeping nothing between
 * calls.
 */
#include "platform/linux/process_info_posix.h"

#include <climits>
#include <cstring>

#include <unistd.h>

extern char** environ;

namespace tovimar {

Environment PosixProcessInfo::environment() const {
    Environment result;
    for (char** entry = environ; entry && *entry; ++entry) {
        // Splits at the first '=', so "A=b=c" gives A the value "b=c".
        const char* equals = std::strchr(*entry, '=');
        if (!equals) continue;
        // The first definition wins, as getenv() sees it.
        result.emplace(std::string(*entry, static_cast<size_t>(equals - *entry)),
                       std::string(equals + 1));
    }
    return result;
}

std::string PosixProcessInfo::hostName() const {
    // Zero-filled, with the last byte withheld from gethostname, so a name cut short still ends in
    // NUL.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

}  // namespace tovimar
