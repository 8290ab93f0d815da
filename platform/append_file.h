#pragma once
// A file that is only ever written at its end, and emptied on request (the
// console transcript).
//
// Errors are values: each operation returns false and fills `error` with the
// operation, the path and the system's description. One thread at a time.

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
    bool open(const std::string& path, std::string* error);
    // Writes all of `text` at the file's end, which stays the end after an
    // emptying.
    bool append(std::string_view text, std::string* error);
    bool truncate(std::string* error);
    void close();
    bool isOpen() const { return fd_ >= 0; }

private:
    bool fail(const char* what, std::string* error);

    std::string path_;
    int fd_ = -1;
};

}  // namespace tovimar
