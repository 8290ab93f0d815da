#include "platform/linux/desktop_integration_xdg.h"
#include "platform/linux/home_posix.h"

#include "platform/path.h"

// GIO's desktop entry lookup, the one GNOME and most other desktops start
// entries with. Its names stay in this file.
#include <gio/gdesktopappinfo.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovimar {

namespace {

constexpr const char* kIconTheme = "icons/hicolor";
constexpr std::string_view kEntryGroup = "[Desktop Entry]";

Failure systemFailure(const std::string& what, const std::string& path) {
    return Failure{what + " \"" + path + "\": " + std::strerror(errno)};
}

// ${XDG_DATA_HOME}, or ~/.local/share where it is unset or not absolute (the
// XDG base directory rules ignore a relative one).
std::optional<std::string> dataHome() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return withoutTrailingSlashes(data);
    const std::optional<std::string> home = homeDirectory();
    if (!home) return std::nullopt;
    return appendingPathComponent(*home, ".local/share");
}

bool isFileNameSafeIdentifier(const std::string& identifier) {
    if (identifier.empty() || identifier.front() == '.' || identifier.front() == '-') return false;
    for (char c : identifier) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed) return false;
    }
    return identifier.find("..") == std::string::npos;
}

bool isWellFormedUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned minimum = 0;
        unsigned value = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80, value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800, value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000, value = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

bool hasControlCharacters(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

// A value of the desktop entry "string" type: a backslash is written "\\".
std::string escapedStringValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::optional<std::string> contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// Makes `path` and its missing parents (mode 0755 less the umask).
Result<void> makeDirectories(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return success();
        errno = ENOTDIR;
        return systemFailure("Cannot make the folder", path);
    }
    const std::string parent = parentDirectory(path);
    if (parent != path && parent != ".")
        if (Result<void> made = makeDirectories(parent); !made) return made;
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        return systemFailure("Cannot make the folder", path);
    return success();
}

bool writeAll(int fd, const std::string& content) {
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

enum class Written { written, unchanged };

// Puts `content` at `path` (mode 0644) unless it is there already: written to
// a new file beside it and renamed over it, so a reader sees the old file or
// the new one and never a part. `acceptable`, when given, looks at the new
// file before it takes the place; one it refuses is removed, with its reason.
Result<Written> writeFileInPlace(
    const std::string& path, const std::string& content,
    const std::function<Result<void>(const std::string&)>& acceptable = {}) {
    if (contentsOf(path) == content) return Written::unchanged;
    if (Result<void> made = makeDirectories(parentDirectory(path)); !made)
        return Failure{made.error()};
    std::string temporary =
        appendingPathComponent(parentDirectory(path), "." + lastPathComponent(path) + ".XXXXXX");
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return systemFailure("Cannot write into", parentDirectory(path));
    bool ok = writeAll(fd, content) && ::fchmod(fd, 0644) == 0;
    int savedErrno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        errno = savedErrno;
        Failure failure = systemFailure("Cannot write", temporary);
        ::unlink(temporary.c_str());
        return failure;
    }
    if (acceptable) {
        if (Result<void> accepted = acceptable(temporary); !accepted) {
            ::unlink(temporary.c_str());
            return Failure{accepted.error()};
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        Failure failure = systemFailure("Cannot replace", path);
        ::unlink(temporary.c_str());
        return failure;
    }
    return Written::written;
}

std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// The bundle's icons, as paths relative to its icon theme folder
// ("48x48/apps/<identifier>.png", "scalable/apps/<identifier>.svg").
std::vector<std::string> bundleIcons(const std::string& themeDirectory,
                                     const std::string& identifier) {
    std::vector<std::string> icons;
    for (const std::string& size : entriesOf(themeDirectory)) {
        for (const char* extension : {".png", ".svg"}) {
            const std::string relative = size + "/apps/" + identifier + extension;
            struct stat st {};
            if (::stat(appendingPathComponent(themeDirectory, relative).c_str(), &st) == 0 &&
                S_ISREG(st.st_mode)) {
                icons.push_back(relative);
            }
        }
    }
    return icons;
}

// The bundle's entry with Exec and TryExec of its main group set to start
// `executable`.
std::optional<std::string> installedEntry(const std::string& entry, const std::string& exec,
                                          const std::string& tryExec) {
    std::istringstream in(entry);
    std::string out;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    bool wroteExec = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.front() == '[') {
            if (inMainGroup && !wroteExec) {
                out += "Exec=" + exec + "\n";
                wroteExec = true;
            }
            inMainGroup = line == kEntryGroup;
            sawMainGroup = sawMainGroup || inMainGroup;
        } else if (inMainGroup && line.rfind("Exec=", 0) == 0) {
            if (wroteExec) continue;
            line = "Exec=" + exec;
            wroteExec = true;
        } else if (inMainGroup && line.rfind("TryExec=", 0) == 0) {
            line = "TryExec=" + tryExec;
        }
        out += line + "\n";
    }
    if (!sawMainGroup) return std::nullopt;
    if (inMainGroup && !wroteExec) out += "Exec=" + exec + "\n";
    return out;
}

// Whether the desktop would start the entry in the file at `path`: GIO reads
// it as a desktop does, and refuses it (as "no such application") when it
// finds no program for Exec's first word or TryExec.
bool desktopStartsEntry(const std::string& path) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
    if (!info) return false;
    g_object_unref(info);
    return true;
}

// The Exec value that starts `executable`. A desktop looks for the program
// of Exec's first word before it undoes "%%", so a path with a "%" cannot be
// that word: a shell starts it then, as its $0.
std::optional<std::string> execStarting(const std::string& executable) {
    const std::optional<std::string> path = desktopEntryExecArgument(executable);
    if (!path || executable.find('%') == std::string::npos) return path;
    return *desktopEntryExecArgument("/bin/sh") + " -c " +
           *desktopEntryExecArgument("exec \"$0\"") + " " + *path;
}

}  // namespace

std::optional<std::string> desktopEntryExecArgument(const std::string& argument) {
    if (argument.empty() || hasControlCharacters(argument)) return std::nullopt;
    // The characters desktop entries reserve in Exec: an argument holding one is
    // quoted, and inside the quotes ", `, $ and \ are escaped.
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    if (argument.find_first_of(kReserved) == std::string::npos) {
        quoted = argument;
    } else {
        quoted = "\"";
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += "\"";
    }
    // Field codes: a literal "%" is "%%", inside quotes too.
    std::string fieldsEscaped;
    for (char c : quoted) {
        fieldsEscaped += c;
        if (c == '%') fieldsEscaped += '%';
    }
    // The Exec key is of the string type, whose escapes are undone first.
    return escapedStringValue(fieldsEscaped);
}

Result<DesktopIntegration::Registration> XdgDesktopIntegration::registerApplication(
    const Bundle& bundle) {
    const std::string identifier = bundle.bundleIdentifier();
    if (!isFileNameSafeIdentifier(identifier))
        return Failure{"the bundle identifier \"" + identifier + "\" cannot name a desktop entry"};
    const std::optional<std::string> executable = bundle.executablePath();
    if (!executable)
        return Failure{"the bundle at \"" + bundle.bundlePath() + "\" has no executable"};
    const std::optional<std::string> exec = execStarting(*executable);
    if (executable->front() != '/' || !exec || !isWellFormedUtf8(*executable))
        return Failure{"the path \"" + *executable + "\" cannot be written in a desktop entry"};
    const std::string source =
        appendingPathComponent(bundle.resourcePath(), identifier + ".desktop");
    const std::optional<std::string> template_ = contentsOf(source);
    const std::optional<std::string> entry =
        template_ ? installedEntry(*template_, *exec, escapedStringValue(*executable))
                  : std::nullopt;
    if (!entry) return Failure{"the bundle has no desktop entry at \"" + source + "\""};
    const std::optional<std::string> data = dataHome();
    if (!data) return Failure{"there is no home folder to register the application in"};

    bool wroteSomething = false;
    // The icons first: an entry that is there has its icon.
    const std::string bundleTheme = appendingPathComponent(bundle.resourcePath(), kIconTheme);
    const std::string userTheme = appendingPathComponent(*data, kIconTheme);
    for (const std::string& icon : bundleIcons(bundleTheme, identifier)) {
        const std::string from = appendingPathComponent(bundleTheme, icon);
        const std::optional<std::string> content = contentsOf(from);
        if (!content) return systemFailure("Cannot read", from);
        const Result<Written> icons =
            writeFileInPlace(appendingPathComponent(userTheme, icon), *content);
        if (!icons) return Failure{icons.error()};
        wroteSomething = wroteSomething || icons == Written::written;
    }

    const std::string target =
        appendingPathComponent(*data, "applications/" + identifier + ".desktop");
    // The entry takes its place only once the desktop would start it.
    const Result<Written> written =
        writeFileInPlace(target, *entry, [&](const std::string& file) -> Result<void> {
            if (desktopStartsEntry(file)) return success();
            return Failure{"the desktop would not start the entry written for \"" + *executable +
                           "\""};
        });
    if (!written) return Failure{written.error()};
    wroteSomething = wroteSomething || written == Written::written;
    return wroteSomething ? Registration::written : Registration::unchanged;
}

InstallationWording XdgDesktopIntegration::installationWording() const {
    return applicationMenuWording();
}

std::optional<InstalledCopyTool> XdgDesktopIntegration::downloadMarkRemover(
    const std::string&) const {
    return std::nullopt;
}

}  // namespace tovimar
