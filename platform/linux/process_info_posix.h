#pragma once
// Process information from environ and gethostname.

#include "platform/process_info.h"

namespace tovimar {

// The real process information of this process.
class PosixProcessInfo final : public ProcessInfo {
public:
    Environment environment() const override;
    std::string hostName() const override;
};

}  // namespace tovimar
