#pragma once
// The file manager: standard directories and whole-item operations
// (NSFileManager). Errors are values: an operation that fails answers with
// what it could not do, the path and the system's description.

#include "platform/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tovimar {

// What FileManager::contentsOfRegularFile found at a path.
struct RegularFileContents {
    enum class Outcome {
        read,            // `contents` holds the file's text (or its last part)
        notRegularFile,  // something else is there; it was not opened for reading
        unreadable,      // missing, no permission, or a read failed; `error` says why
    };
    Outcome outcome = Outcome::unreadable;
    std::string contents;
    // The file was longer than asked for: `contents` is its last part.
    bool cut = false;
    std::string error;
};

class FileManager {
public:
    virtual ~FileManager() = default;

    // The user's Application Support directory. Linux: $XDG_DATA_HOME, else
    // $HOME/.local/share.
    virtual std::optional<std::string> applicationSupportDirectory() const = 0;
    // The user's directory for state that outlives no run of importance
    // (logs, the console's spooled text). Linux: $XDG_STATE_HOME, else
    // $HOME/.local/state. Not created here.
    virtual std::optional<std::string> stateDirectory() const = 0;
    // The Applications folder. Linux: $HOME/Applications. Not created here: a
    // caller that needs it makes it with createDirectory().
    virtual std::optional<std::string> applicationsDirectory() const = 0;
    // The folders a downloaded application is run from before it is
    // installed: the user's download folder and the temporary folders that
    // archive managers unpack into. Linux: XDG_DOWNLOAD_DIR of the user's
    // user-dirs.dirs (${XDG_CONFIG_HOME:-$HOME/.config}), else
    // $HOME/Downloads; then /tmp and $TMPDIR. A folder that holds the home
    // folder (a download folder set to $HOME, which turns it off, or a
    // TMPDIR of / or $HOME) is left out. Absolute paths without a trailing
    // slash, links not followed; a folder need not exist.
    virtual std::vector<std::string> downloadDirectories() const = 0;
    // A fresh, empty temporary directory on the same file system as
    // `appropriateFor`, for replacing that item.
    virtual Result<std::string> itemReplacementDirectory(const std::string& appropriateFor) = 0;

    virtual bool fileExists(const std::string& path) const = 0;
    virtual bool isWritable(const std::string& path) const = 0;
    // Copies a file or a directory tree; symbolic links stay links, modes
    // (executable bits) are kept, and the names of one file inside the tree
    // (hard links) stay names of one file in the copy. Where the file system
    // can, the copy shares the original's blocks. Fails when `to` exists.
    virtual Result<void> copyItem(const std::string& from, const std::string& to) = 0;
    // Creates the directory `path` (mode 0755 less the umask); its parent must
    // exist. Fails when something exists at `path`.
    virtual Result<void> createDirectory(const std::string& path) = 0;
    // The whole content of the file at `path`; fails when it cannot be
    // opened or read (missing, no permission, a directory).
    virtual Result<std::string> contentsAtPath(const std::string& path) const = 0;
    // At most `maxBytes` of the regular file at `path` (links followed): all
    // of it, or its last `maxBytes` when it is longer. Anything but a regular
    // file (a FIFO, a device, a directory, a socket) is refused without being
    // read, and nothing here blocks on one: the file is opened only once it is
    // known to be regular, and then without blocking. Any thread.
    virtual RegularFileContents contentsOfRegularFile(const std::string& path,
                                                      std::size_t maxBytes) const = 0;
    // Removes a file, link or directory tree.
    virtual Result<void> removeItem(const std::string& path) = 0;
    // Swaps `newItem` into the place of `destination`; afterwards `newItem`'s
    // path no longer holds the new item.
    virtual Result<void> replaceItem(const std::string& destination,
                                     const std::string& newItem) = 0;
};

}  // namespace tovimar
