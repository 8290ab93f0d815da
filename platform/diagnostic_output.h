#pragma once
// The launcher's own standard output, used as its diagnostic log.

#include <string_view>

namespace tovimar {

class DiagnosticOutput {
public:
    virtual ~DiagnosticOutput() = default;
    // Writes `line` followed by "\n" as one write, so lines of different
    // threads never interleave. Callable from any thread.
    virtual void writeLine(std::string_view line) = 0;
};

}  // namespace tovimar
