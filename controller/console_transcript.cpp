#include "controller/console_transcript.h"

#include <utility>

namespace tovimar {

ConsoleTranscript::ConsoleTranscript(std::string path, std::string_view initialText)
    : path_(std::move(path)) {
    if (const Result<void> opened = file_.open(path_); !opened) {
        error_ = opened.error();
        return;
    }
    append(initialText);
}

ConsoleTranscript::~ConsoleTranscript() = default;

void ConsoleTranscript::append(std::string_view text) {
    if (!file_.isOpen()) return;
    if (const Result<void> written = file_.append(text); !written) stop(written.error());
}

void ConsoleTranscript::clear() {
    if (!file_.isOpen()) return;
    if (const Result<void> emptied = file_.truncate(); !emptied) stop(emptied.error());
}

void ConsoleTranscript::stop(std::string reason) {
    // A file that failed once no longer holds the console's text: stop here.
    error_ = std::move(reason);
    file_.close();
}

}  // namespace tovimar
