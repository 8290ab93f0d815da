#pragma once
// The launcher process's own information (NSProcessInfo).

#include "platform/task.h"

#include <string>

namespace tovimar {

class ProcessInfo {
public:
    virtual ~ProcessInfo() = default;
    // The launcher's environment at the time of the call.
    virtual Environment environment() const = 0;
    virtual std::string hostName() const = 0;
};

}  // namespace tovimar
