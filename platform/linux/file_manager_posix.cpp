#include "platform/linux/file_manager_posix.h"
#include "platform/linux/home_posix.h"

#include "platform/path.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovimar {

namespace {

constexpr std::string_view kReplacementPrefix = ".tovimar-replace-";

// "<what> \"<path>\": <system text>".
Failure failWith(const std::string& what, const std::string& path, int code) {
    return Failure{what + " \"" + path + "\": " + std::strerror(code)};
}

// Visits the entries of a directory (without "." and ".."). Stops at the first
// visit that returns false; returns false then, or when the directory cannot be
// read (errno set).
template <typename Visit>
bool forEachEntry(const std::string& dir, Visit visit) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool ok = true;
    // readdir returns null both at the end and on failure; only an errno that was zero beforehand
    // tells the two apart.
    errno = 0;
    while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!visit(name)) {
            ok = false;
            break;
        }
        // The visit may have left errno set even though it succeeded, which would make the normal
        // end look like a read error.
        errno = 0;
    }
    if (ok && errno != 0) ok = false;
    // closedir may overwrite errno, and the callers build their message from it.
    int saved = errno;
    closedir(d);
    errno = saved;
    return ok;
}

Result<void> removeTree(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return failWith("Cannot remove", path, errno);
    if (S_ISDIR(st.st_mode)) {
        std::string failure;
        bool entriesOk = forEachEntry(path, [&](const std::string& name) {
            const Result<void> removed = removeTree(path + "/" + name);
            failure = removed.error();
            return removed.ok();
        });
        if (!entriesOk) {
            if (failure.empty()) return failWith("Cannot read directory", path, errno);
            return Failure{failure};
        }
        if (rmdir(path.c_str()) != 0) return failWith("Cannot remove", path, errno);
        return success();
    }
    if (unlink(path.c_str()) != 0) return failWith("Cannot remove", path, errno);
    return success();
}

// Removes what is left of a failed or finished operation where it can; what
// stays is only a leftover, so its reason is not worth more than that.
void removeLeftover(const std::string& path) {
    [[maybe_unused]] const Result<void> removed = removeTree(path);
}

// The order is fixed by utimensat: access time, then modification time. With AT_SYMLINK_NOFOLLOW a
// link gets its own times changed, not its target's. The result is ignored, so a copy counts as
// complete even where times cannot be set.
void copyTimes(const std::string& to, const struct stat& st) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

Result<void> copyFile(const std::string& from, const std::string& to, const struct stat& st) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return failWith("Cannot read", from, errno);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        int code = errno;
        close(in);
        return failWith("Cannot create", to, code);
    }
    bool ok = true;
    int code = 0;
    const char* failedPath = to.c_str();
    // Where the file system can, the copy shares the original's blocks
    // (btrfs, XFS); elsewhere the bytes are copied.
    const bool cloned = ioctl(out, FICLONE, in) == 0;
    char buffer[64 * 1024];
    while (ok && !cloned) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            code = errno;
            failedPath = from.c_str();
            break;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                ok = false;
                code = errno;
                break;
            }
            done += w;
        }
    }
    // The exact mode, executable bits included, regardless of the umask.
    if (ok && fchmod(out, st.st_mode & 07777) != 0) {
        ok = false;
        code = errno;
    }
    if (close(out) != 0 && ok) {
        ok = false;
        code = errno;
    }
    close(in);
    if (!ok) return failWith("Cannot copy to", failedPath, code);
    copyTimes(to, st);
    return success();
}

// The files of one copy that have more than one name, by their identity in
// the original, with the name of their first copy: a later name of the same
// file becomes a hard link to that copy, so the copy keeps the original's
// links and takes no more room than it.
using CopiedFiles = std::map<std::pair<dev_t, ino_t>, std::string>;

Result<void> copyTree(const std::string& from, const std::string& to, CopiedFiles& copied) {
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) return failWith("Cannot copy", from, errno);

    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        ssize_t n = readlink(from.c_str(), target.data(), target.size());
        if (n < 0) return failWith("Cannot read link", from, errno);
        target.resize(static_cast<size_t>(n));
        if (symlink(target.c_str(), to.c_str()) != 0)
            return failWith("Cannot create link", to, errno);
        copyTimes(to, st);
        return success();
    }
    if (S_ISREG(st.st_mode)) {
        if (st.st_nlink < 2) return copyFile(from, to, st);
        const auto [known, first] = copied.try_emplace({st.st_dev, st.st_ino}, to);
        // A link that cannot be made (a file system without them) is a copy.
        if (!first && link(known->second.c_str(), to.c_str()) == 0) return success();
        return copyFile(from, to, st);
    }
    if (!S_ISDIR(st.st_mode)) return failWith("Cannot copy", from, ENOTSUP);

    // Owner access while filling it; the real mode once it is complete.
    if (mkdir(to.c_str(), 0700) != 0) return failWith("Cannot create", to, errno);
    std::string failure;
    bool entriesOk = forEachEntry(from, [&](const std::string& name) {
        const Result<void> done = copyTree(from + "/" + name, to + "/" + name, copied);
        failure = done.error();
        return done.ok();
    });
    if (!entriesOk) {
        if (failure.empty()) return failWith("Cannot read directory", from, errno);
        return Failure{failure};
    }
    if (chmod(to.c_str(), st.st_mode & 07777) != 0)
        return failWith("Cannot set mode of", to, errno);
    copyTimes(to, st);
    return success();
}

// The value of XDG_<kind>_DIR in the user's user-dirs.dirs, with $HOME
// replaced: the file's lines are KEY="VALUE", the value $HOME/... or an
// absolute path. Nothing when the file or the key is missing or the value is
// of another form.
std::optional<std::string> xdgUserDirectory(const std::string& kind, const std::string& home) {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::string config = configHome && configHome[0] == '/'
                                   ? withoutTrailingSlashes(configHome)
                                   : withoutTrailingSlashes(home) + "/.config";
    std::FILE* file = std::fopen((config + "/user-dirs.dirs").c_str(), "re");
    if (!file) return std::nullopt;
    const std::string key = "XDG_" + kind + "_DIR";
    std::optional<std::string> value;
    char buffer[4096];
    // The first line that starts with the key ends the search, whether or not its value can be
    // used.
    while (!value && std::fgets(buffer, sizeof buffer, file)) {
        std::string_view line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.substr(0, key.size()) != key) continue;
        line.remove_prefix(key.size());
        // At least three characters, so that the opening quote is not taken for the closing one
        // too. For XDG_DOWNLOAD_DIR="$HOME/dl" the rest after the key has 11 characters; dropping
        // the equals sign and both quotes leaves the 8 of $HOME/dl, and a home of /home/u makes it
        // /home/u/dl.
        if (line.size() < 3 || line.front() != '=' || line[1] != '"' || line.back() != '"') break;
        const std::string_view text = line.substr(2, line.size() - 3);
        constexpr std::string_view kHome = "$HOME";
        if (text == kHome)
            value = home;
        else if (text.substr(0, kHome.size() + 1) == "$HOME/")
            value = withoutTrailingSlashes(home) + std::string(text.substr(kHome.size()));
        else if (!text.empty() && text.front() == '/')
            value = std::string(text);
        break;
    }
    std::fclose(file);
    return value;
}

// Whether `path` is `folder` or lies inside it (whole components).
bool isAtOrInside(const std::string& path, const std::string& folder) {
    // The root ends in the separator itself, so the test below would look one character too far.
    // That test keeps "/data/abc" out of "/data/ab": the character at index 8 is "c", not "/".
    if (folder == "/") return true;
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

// `path` with its links followed, or as given when it cannot be resolved
// (it does not exist).
std::string resolvedPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return withoutTrailingSlashes(path);
    std::string text(resolved);
    std::free(resolved);
    return text;
}

}  // namespace

// Only works out the path; the folder need not exist. Nothing is returned when neither the
// variable nor a home directory gives one.
std::optional<std::string> PosixFileManager::applicationSupportDirectory() const {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // Relative values are invalid by the XDG rules and are ignored.
    if (dataHome && dataHome[0] == '/') return withoutTrailingSlashes(dataHome);
    auto home = homeDirectory();
    if (!home) return std::nullopt;
    return withoutTrailingSlashes(*home) + "/.local/share";
}

std::optional<std::string> PosixFileManager::stateDirectory() const {
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    if (stateHome && stateHome[0] == '/') return withoutTrailingSlashes(stateHome);
    auto home = homeDirectory();
    if (!home) return std::nullopt;
    return withoutTrailingSlashes(*home) + "/.local/state";
}

std::optional<std::string> PosixFileManager::applicationsDirectory() const {
    auto home = homeDirectory();
    if (!home) return std::nullopt;
    return withoutTrailingSlashes(*home) + "/Applications";
}

std::vector<std::string> PosixFileManager::downloadDirectories() const {
    const std::optional<std::string> home = homeDirectory();
    std::vector<std::string> candidates;
    if (home) {
        const std::optional<std::string> named = xdgUserDirectory("DOWNLOAD", *home);
        candidates.push_back(named ? *named : withoutTrailingSlashes(*home) + "/Downloads");
    }
    candidates.push_back("/tmp");
    if (const char* temporary = std::getenv("TMPDIR")) candidates.push_back(temporary);

    std::vector<std::string> folders;
    for (std::string folder : candidates) {
        if (folder.empty() || folder.front() != '/') continue;
        folder = withoutTrailingSlashes(folder);
        // Compared as given and once links are followed: a HOME that is a
        // link and a folder named by its real path are the same place.
        if (home && (isAtOrInside(withoutTrailingSlashes(*home), folder) ||
                     isAtOrInside(resolvedPath(*home), resolvedPath(folder))))
            continue;
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    return folders;
}

Result<std::string> PosixFileManager::itemReplacementDirectory(const std::string& appropriateFor) {
    // Beside the item, so the final rename stays on one file system.
    const std::string parent = parentDirectory(appropriateFor);
    std::string pattern =
        (parent == "/" ? std::string() : parent) + "/" + std::string(kReplacementPrefix) + "XXXXXX";
    if (!mkdtemp(pattern.data()))
        return failWith("Cannot create a replacement directory in", parent, errno);
    // The item itself may be a mount point of its own.
    struct stat item {
    }, made{};
    if (lstat(appropriateFor.c_str(), &item) == 0 && lstat(pattern.c_str(), &made) == 0 &&
        item.st_dev != made.st_dev) {
        rmdir(pattern.c_str());
        return failWith("No replacement directory on the file system of", appropriateFor, EXDEV);
    }
    return pattern;
}

bool PosixFileManager::fileExists(const std::string& path) const {
    struct stat st {};
    // lstat lets a link with a missing target count as existing, since its name is taken. Any
    // failure, such as a folder that may not be searched, reads as absent.
    return lstat(path.c_str(), &st) == 0;
}

bool PosixFileManager::isWritable(const std::string& path) const {
    return access(path.c_str(), W_OK) == 0;
}

Result<void> PosixFileManager::copyItem(const std::string& from, const std::string& to) {
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0) return failWith("Cannot copy to", to, EEXIST);
    CopiedFiles copied;
    Result<void> done = copyTree(from, to, copied);
    // No half copy is left behind; it would pass for a complete one.
    if (!done && lstat(to.c_str(), &st) == 0) removeLeftover(to);
    return done;
}

Result<void> PosixFileManager::createDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0) return success();
    return failWith("Cannot create directory", path, errno);
}

Result<std::string> PosixFileManager::contentsAtPath(const std::string& path) const {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failWith("Cannot open", path, errno);
    std::string content;
    char buffer[64 * 1024];
    int failure = 0;
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure = errno;
        if (n <= 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (failure != 0) return failWith("Cannot read", path, failure);
    return content;
}

RegularFileContents PosixFileManager::contentsOfRegularFile(const std::string& path,
                                                            std::size_t maxBytes) const {
    RegularFileContents result;
    // Takes its text from errno, so the paths that close the descriptor first save errno and
    // restore it before calling this.
    auto failed = [&](const char* what) {
        result.outcome = RegularFileContents::Outcome::unreadable;
        result.error = std::string(what) + " \"" + path + "\": " + std::strerror(errno);
        return result;
    };
    auto notRegular = [&] {
        result.outcome = RegularFileContents::Outcome::notRegularFile;
        return result;
    };

    // Looked at before it is opened: opening a FIFO or a device may block or
    // do something of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return failed("Cannot look at");
    if (!S_ISREG(st.st_mode)) return notRegular();
    // With O_NONBLOCK the open does not wait if a FIFO has taken the file's place since the check,
    // and with O_NOCTTY a terminal does not become the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failed("Cannot open");
    // It may have been replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return notRegular();
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // Keeps the end of the file, not the start: with 10 bytes and a limit of 4, reading begins at
    // offset 6 and `cut` is set. The size is that of the opened file, from fstat.
    if (size > maxBytes) {
        result.cut = true;
        if (::lseek(fd, static_cast<off_t>(size - maxBytes), SEEK_SET) < 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return failed("Cannot read");
        }
    }
    result.contents.resize(std::min(size, maxBytes));
    std::size_t have = 0;
    // A file that grows meanwhile is read only up to the size seen.
    while (have < result.contents.size()) {
        const ssize_t n = ::read(fd, result.contents.data() + have, result.contents.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return failed("Cannot read");
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Drops the unused zero bytes when the file shrank while it was read.
    result.contents.resize(have);
    result.outcome = RegularFileContents::Outcome::read;
    return result;
}

Result<void> PosixFileManager::removeItem(const std::string& path) { return removeTree(path); }

Result<void> PosixFileManager::replaceItem(const std::string& destination,
                                           const std::string& newItem) {
    struct stat st {};
    if (lstat(newItem.c_str(), &st) != 0) return failWith("Cannot replace with", newItem, errno);

    bool replaced = false;
    if (lstat(destination.c_str(), &st) != 0) {
        if (errno != ENOENT) return failWith("Cannot replace", destination, errno);
        if (rename(newItem.c_str(), destination.c_str()) != 0)
            return failWith("Cannot move into place", destination, errno);
        replaced = true;
    } else if (renameat2(AT_FDCWD, newItem.c_str(), AT_FDCWD, destination.c_str(),
                         RENAME_EXCHANGE) == 0) {
        // One atomic swap: the old item now sits at newItem's path.
        removeLeftover(newItem);
        replaced = true;
    } else if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return failWith("Cannot replace", destination, errno);
    }

    if (!replaced) {
        // No exchange on this file system: move the old item aside (beside the
        // new one), move the new one in, then drop the old.
        std::string aside = parentDirectory(newItem) + "/.tovimar-old-XXXXXX";
        if (!mkdtemp(aside.data())) return failWith("Cannot replace", destination, errno);
        const std::string old = aside + "/" + lastPathComponent(destination);
        if (rename(destination.c_str(), old.c_str()) != 0) {
            int code = errno;
            rmdir(aside.c_str());
            return failWith("Cannot move aside", destination, code);
        }
        if (rename(newItem.c_str(), destination.c_str()) != 0) {
            int code = errno;
            rename(old.c_str(), destination.c_str());
            rmdir(aside.c_str());
            return failWith("Cannot move into place", destination, code);
        }
        removeLeftover(aside);
    }

    return success();
}

}  // namespace tovimar
