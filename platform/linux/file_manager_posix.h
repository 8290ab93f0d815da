/*
 * Gives the program its standard folders and file operations through the FileManager interface;
 * the class declares no fields, and callers learn of failure from an empty optional or a Result.
 */
#pragma once
// The file manager on POSIX file operations and the XDG base directories.

#include "platform/file_manager.h"

namespace tovimar {

// The real file manager of this system.
class PosixFileManager final : public FileManager {
public:
    std::optional<std::string> applicationSupportDirectory() const override;
    std::optional<std::string> stateDirectory() const override;
    std::optional<std::string> applicationsDirectory() const override;
    std::vector<std::string> downloadDirectories() const override;
    Result<std::string> itemReplacementDirectory(const std::string& appropriateFor) override;
    // Another process can change the path right after this answer, so the Result of a following
    // operation still needs checking.
    bool fileExists(const std::string& path) const override;
    bool isWritable(const std::string& path) const override;
    Result<void> copyItem(const std::string& from, const std::string& to) override;
    Result<void> createDirectory(const std::string& path) override;
    Result<std::string> contentsAtPath(const std::string& path) const override;
    RegularFileContents contentsOfRegularFile(const std::string& path,
                                              std::size_t maxBytes) const override;
    Result<void> removeItem(const std::string& path) override;
    // The destination comes first, the reverse of copyItem; both are strings, so swapped arguments
    // still compile.
    Result<void> replaceItem(const std::string& destination, const std::string& newItem) override;
};

}  // namespace tovimar
