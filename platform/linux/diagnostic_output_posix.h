#pragma once
// The launcher's standard output on a file descriptor.

#include "platform/diagnostic_output.h"

namespace tovimar {

// Writes to a file descriptor (1 for the launcher's standard output). Does not
// own the descriptor.
class FileDescriptorOutput final : public DiagnosticOutput {
public:
    explicit FileDescriptorOutput(int fd) : fd_(fd) {}
    void writeLine(std::string_view line) override;

private:
    int fd_;
};

}  // namespace tovimar
