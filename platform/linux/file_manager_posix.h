/*
 * Implements the FileManager interface as a final class that declares no fields of its own, so
 * what it answers comes from its arguments and the system. Lookups that may find nothing return an
 * optional, which callers must check before use. Operations that change the disk return false on
 * failure and take an error pointer for the reason.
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
    // Several folders may qualify, so this returns a list, and an empty one takes the place of
    // nullopt.
    std::vector<std::string> downloadDirectories() const override;
    std::optional<std::string> itemReplacementDirectory(const std::string& appropriateFor,
                                                        std::string* error) override;
    bool fileExists(const std::string& path) const override;
    bool isWritable(const std::string& path) const override;
    bool copyItem(const std::string& from, const std::string& to, std::string* error) override;
    bool createDirectory(const std::string& path, std::string* error) override;
    std::optional<std::string> contentsAtPath(const std::string& path) const override;
    // Unlike contentsAtPath, takes a byte limit from the caller and answers in its own result
    // type.
    RegularFileContents contentsOfRegularFile(const std::string& path,
                                              std::size_t maxBytes) const override;
    bool removeItem(const std::string& path, std::string* error) override;
    bool replaceItem(const std::string& destination, const std::string& newItem,
                     std::string* error) override;
};

}  // namespace tovimar
