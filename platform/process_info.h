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

// The real process information of this process.
class SystemProcessInfo final : public ProcessInfo {
public:
    Environment environment() const override;
    std::string hostName() const override;
};

}  // namespace tovimar
