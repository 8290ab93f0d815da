#pragma once
// A file that is only ever written at its end, and emptied on request (the
// console transcript).
//
// Errors are values: an operation that fails says so with the operation, the
// path and the system's description. One thread at a time.

#include "platform/result.h"

#include <string>
#include <string_view>

namespace tovimar {

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Creates `path` or empties it, for appending (mode 0644 when new).
    Result<void> open(const std::string& path);
    // Writes all of `text` at the file's end, which stays the end after an
    // emptying.
    Result<void> append(std::string_view text);
    Result<void> truncate();
    void close();
    bool isOpen() const { return fd_ >= 0; }

private:
    Failure failure(const char* what) const;

    std::string path_;
    int fd_ = -1;
};

}  // namespace tovimar
