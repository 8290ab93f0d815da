#include "controller/console_transcript.h"

#include <utility>

namespace tovimar {

ConsoleTranscript::ConsoleTranscript(std::string path, std::string_view initialText)
    : path_(std::move(path)) {
    if (!file_.open(path_, &error_)) return;
    append(initialText);
}

ConsoleTranscript::~ConsoleTranscript() = default;

void ConsoleTranscript::append(std::string_view text) {
    if (file_.isOpen() && !file_.append(text, &error_)) stop();
}

void ConsoleTranscript::clear() {
    if (file_.isOpen() && !file_.truncate(&error_)) stop();
}

void ConsoleTranscript::stop() {
    // A file that failed once no longer holds the console's text: stop here.
    file_.close();
}

}  // namespace tovimar
