#include "microphone/recorder_choice.h"

#include "platform/path.h"
#include "platform/windows_program_file.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

namespace tovimar {

namespace {

std::string hex(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
    return text;
}

RecorderChoice sixtyFourBit(std::string reason) {
    RecorderChoice choice;
    choice.resourceName = kRecorderResource;
    choice.reason = std::move(reason);
    return choice;
}

}  // namespace

RecorderChoice chooseRecorder(const std::string& driveC, const std::string& programDirectory,
                              const std::string& programExeName) {
    const std::string relative = programDirectory.empty()
                                     ? programExeName
                                     : appendingPathComponent(programDirectory, programExeName);
    const std::optional<std::string> program = findPathIgnoringCase(driveC, relative);
    if (!program)
        return sixtyFourBit("the program " + appendingPathComponent(driveC, relative) +
                            " is not in the prefix");

    const Result<std::uint16_t> machine = peMachineOfFile(*program);
    if (!machine)
        return sixtyFourBit("the program " + *program + " cannot be read as a Windows program (" +
                            machine.error() + ")");
    switch (*machine) {
        case kPeMachineI386: {
            RecorderChoice choice;
            choice.resourceName = kRecorder32Resource;
            choice.is32Bit = true;
            choice.reason = "the program " + *program + " is 32-bit";
            return choice;
        }
        case kPeMachineAmd64:
            return sixtyFourBit("the program " + *program + " is 64-bit");
        default:
            return sixtyFourBit("the program " + *program + " is for machine " + hex(*machine));
    }
}

}  // namespace tovimar
