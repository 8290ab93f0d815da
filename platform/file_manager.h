#pragma once
// The file manager: standard directories and whole-item operations
// (NSFileManager). Errors are values: each operation returns false and fills
// `error` with the system's description.

#include <optional>
#include <string>

namespace tovimar {

class FileManager {
public:
    virtual ~FileManager() = default;

    // The user's Application Support directory. Linux: $XDG_DATA_HOME, else
    // $HOME/.local/share.
    virtual std::optional<std::string> applicationSupportDirectory() const = 0;
    // The Applications folder. Linux: $HOME/Applications (not created).
    virtual std::optional<std::string> applicationsDirectory() const = 0;
    // A fresh, empty temporary directory on the same file system as
    // `appropriateFor`, for replacing that item.
    virtual std::optional<std::string> itemReplacementDirectory(const std::string& appropriateFor,
                                                                std::string* error) = 0;

    virtual bool fileExists(const std::string& path) const = 0;
    virtual bool isWritable(const std::string& path) const = 0;
    // Copies a file or a directory tree; symbolic links stay links, modes
    // (executable bits) are kept. Fails when `to` exists.
    virtual bool copyItem(const std::string& from, const std::string& to, std::string* error) = 0;
    // Removes a file, link or directory tree.
    virtual bool removeItem(const std::string& path, std::string* error) = 0;
    // Swaps `newItem` into the place of `destination`; afterwards `newItem`'s
    // path no longer holds the new item.
    virtual bool replaceItem(const std::string& destination, const std::string& newItem,
                             std::string* error) = 0;
};

// The real file manager of this system.
class SystemFileManager final : public FileManager {
public:
    std::optional<std::string> applicationSupportDirectory() const override;
    std::optional<std::string> applicationsDirectory() const override;
    std::optional<std::string> itemReplacementDirectory(const std::string& appropriateFor,
                                                        std::string* error) override;
    bool fileExists(const std::string& path) const override;
    bool isWritable(const std::string& path) const override;
    bool copyItem(const std::string& from, const std::string& to, std::string* error) override;
    bool removeItem(const std::string& path, std::string* error) override;
    bool replaceItem(const std::string& destination, const std::string& newItem,
                     std::string* error) override;
};

}  // namespace tovimar
