#include "tests/support/doubles.h"

#include "platform/linux/diagnostic_output_posix.h"

#include <fcntl.h>
#include <unistd.h>

namespace tovimar::testing {

NullOutput::NullOutput(Writes writes) {
    if (writes != Writes::toDevNull) return;
    devNull_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull_ >= 0) writer_ = std::make_unique<FileDescriptorOutput>(devNull_);
}

NullOutput::~NullOutput() {
    writer_.reset();
    if (devNull_ >= 0) ::close(devNull_);
}

void NullOutput::writeLine(std::string_view line) {
    if (writer_) writer_->writeLine(line);
    if (line.ends_with(" EOF")) ++ends;
}

}  // namespace tovimar::testing
