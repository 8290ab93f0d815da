#pragma once
// The console's transcript: a file beside the window that always holds the
// console's text (the launcher's --console-log option).
//
// Every text appended to the console is appended to the file in the same
// main-thread step, and every reset that empties the console empties the file,
// so a reader of the file sees what the console holds. Main thread only.
// Errors are values: a file that cannot be opened, written or emptied is
// closed, isOpen() turns false, lastError() says why, and the console goes on
// without it.

#include "platform/append_file.h"

#include <string>
#include <string_view>

namespace tovimar {

class ConsoleTranscript {
public:
    // Creates or empties the file at `path` and writes `initialText` (the
    // console's text at this moment) into it.
    explicit ConsoleTranscript(std::string path, std::string_view initialText = {});
    ~ConsoleTranscript();
    ConsoleTranscript(const ConsoleTranscript&) = delete;
    ConsoleTranscript& operator=(const ConsoleTranscript&) = delete;

    void append(std::string_view text);
    // Empties the file.
    void clear();

    const std::string& path() const { return path_; }
    bool isOpen() const { return file_.isOpen(); }
    // The system's description of the first failure, or "".
    const std::string& lastError() const { return error_; }

private:
    void stop(std::string reason);

    std::string path_;
    AppendFile file_;
    std::string error_;
};

}  // namespace tovimar
