// tovimar-registry: the edits of Wine's registry files that the bundle's
// scripts make, each a command:
//
//   tovimar-registry dpi PREFIX DPI
//   tovimar-registry user TEMPLATE_USER USER FILE...
//
// dpi (the start script, before Wine starts) makes the Wine prefix's
// LogPixels follow the desktop's scale. The value lives in PREFIX/user.reg,
// in the section "[Control Panel\\Desktop] TIME", as "LogPixels"=dword:HEX.
// It is written unless the user has set another value since this program
// last wrote one: the value written is kept in PREFIX/desktop-dpi. A value
// outside 48 to 960 (what a file cut inside that line holds) counts as not
// set. The registry file is read line by line, not whole (it can be large),
// and replaced whole through a rename, never half written; it is changed
// only while no Wine server runs for the prefix, which would write its own
// copy over it. Standard output: one line, what was done: "not a DPI" (DPI
// is not a whole number from 48 to 960), "server runs" (nothing changed),
// "user N" (the user's N kept), "kept N" (the prefix had N already) or
// "set N".
//
// user (the prefix builder, on its copy of the template) gives each FILE the
// user's name USER (UTF-8) in place of every occurrence of TEMPLATE_USER,
// written the way Wine's registry files write a name: a backslash and a
// quote escaped with a backslash, any other character beyond ASCII as its
// UTF-16 code units in hex ("\x" and four digits when an ASCII hex digit
// follows, else as few as it takes). Each file is replaced whole through a
// rename, keeping its permissions; a USER that is not UTF-8 changes none.
//
// Status 0; 2 with a usage line for wrong arguments; 1 with the reason on
// standard error when a file cannot be read or written. The C++ standard
// library and POSIX only.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kLowestDpi = 48;
constexpr int kHighestDpi = 960;

struct Failure {
    std::string reason;
};

// A DPI as the launcher writes it: one to four digits without a leading 0,
// from 48 to 960.
std::optional<int> dpiOf(const std::string& text) {
    if (!std::regex_match(text, std::regex("[1-9][0-9]{1,3}"))) return std::nullopt;
    const int dpi = std::stoi(text);
    if (dpi < kLowestDpi || dpi > kHighestDpi) return std::nullopt;
    return dpi;
}

// Whether a Wine server runs for the prefix: some process's working
// directory is named after the prefix's device and inode
// ("server-DEV-INODE", in hex). Processes whose directory cannot be read
// (other users') are not this user's servers.
bool wineServerRuns(const std::string& prefix) {
    struct stat status {};
    if (::stat(prefix.c_str(), &status) != 0) return false;
    char name[64];
    std::snprintf(name, sizeof name, "/server-%llx-%llx",
                  static_cast<unsigned long long>(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));
    const std::string suffix = name;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::string pid = it->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable;
        const std::string cwd =
            std::filesystem::read_symlink(it->path() / "cwd", unreadable).string();
        if (!unreadable && cwd.size() >= suffix.size() &&
            cwd.compare(cwd.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    return false;
}

// The text of the record without its line breaks at the end, as the shell
// reads it; empty when there is none.
std::string recordOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The record's number the way the value it holds is compared: leading
// blanks, a sign, digits and a fraction; anything else ends it (0 when
// nothing is a number).
double numberOf(const std::string& text) {
    std::size_t at = text.find_first_not_of(" \t\n\r\f\v");
    if (at == std::string::npos) return 0;
    std::size_t end = at;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    }
    try {
        return std::stod(text.substr(at, end - at));
    } catch (const std::exception&) {
        return 0;
    }
}

// Reads one line with its "\n" (the last one may have none); false at the
// end.
bool readLine(std::istream& in, std::string& line) {
    line.clear();
    if (!std::getline(in, line)) return false;
    if (!in.eof()) line += '\n';
    return true;
}

bool isDesktopSection(const std::string& line) {
    static const std::regex section(R"(^\[Control Panel\\\\Desktop\])", std::regex::icase);
    return std::regex_search(line, section);
}

// The value of a LogPixels line, or nothing when the line is none.
std::optional<long> logPixelsOf(const std::string& line) {
    static const std::regex value(R"(^"LogPixels"=dword:([0-9a-fA-F]{1,8})\s*$)",
                                  std::regex::icase);
    std::smatch match;
    if (!std::regex_match(line, match, value)) return std::nullopt;
    return std::stol(match[1].str(), nullptr, 16);
}

std::string systemReason() { return std::strerror(errno); }

// Writes `dpi` into the registry file (see the header); the outcome line.
std::string followDesktopDpi(const std::string& prefix, int dpi) {
    const std::string file = prefix + "/user.reg";
    const std::string written = recordOf(prefix + "/desktop-dpi");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Failure{"cannot read " + file + ": " + systemReason()};

    // The section's line, the value's line and the value (none when outside
    // the range), counted from 0.
    long section = -1, at = -1, n = -1, current = 0;
    bool known = false;
    std::string line, last = "\n";
    while (readLine(in, line)) {
        ++n;
        last = line;
        if (line.front() == '[') {
            if (section >= 0) break;
            if (isDesktopSection(line)) section = n;
            continue;
        }
        if (section < 0) continue;
        if (const std::optional<long> value = logPixelsOf(line)) {
            at = n;
            current = *value;
            known = current >= kLowestDpi && current <= kHighestDpi;
        }
    }
    if (in.bad()) throw Failure{"cannot read " + file + ": " + systemReason()};
    if (known && current != dpi &&
        (written.empty() || static_cast<double>(current) != numberOf(written)))
        return "user " + std::to_string(current);
    if (known && current == dpi) return "kept " + std::to_string(dpi);

    char value[64];
    std::snprintf(value, sizeof value, "\"LogPixels\"=dword:%08x\n", static_cast<unsigned>(dpi));
    in.clear();
    in.seekg(0);
    if (!in) throw Failure{"cannot read " + file + ": " + systemReason()};
    const std::string fresh = file + ".tovimar-new";
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    if (!out) throw Failure{"cannot write " + fresh + ": " + systemReason()};
    const auto failed = [&](const std::string& what) {
        const std::string reason = systemReason();
        out.close();
        std::remove(fresh.c_str());
        return Failure{what + ": " + reason};
    };
    long i = -1, insert = -1;
    bool time = false;
    if (at < 0 && section >= 0) insert = section + 1;
    while (readLine(in, line)) {
        ++i;
        if (i == insert) {
            // After the section line, and after its "#time=" line.
            if (line.rfind("#time=", 0) == 0 && !time) {
                time = true;
                ++insert;
            } else {
                out << value;
            }
        }
        if (i == at) line = value;
        last = line;
        out << line;
    }
    if (in.bad()) throw failed("cannot read " + file);
    if (insert > i) out << value;
    if (section < 0)
        out << (last == "\n" ? "" : "\n") << "[Control Panel\\\\Desktop] "
            << static_cast<long long>(std::time(nullptr)) << "\n"
            << value;
    out.flush();
    if (!out) throw failed("cannot write " + fresh);
    out.close();
    if (!out) throw failed("cannot write " + fresh);
    if (std::rename(fresh.c_str(), file.c_str()) != 0) throw failed("cannot replace " + file);
    return "set " + std::to_string(dpi);
}

// The UTF-8 text `name` as UTF-16 code units, or nothing when it is not
// UTF-8 (a stray or missing continuation byte, an overlong form, a
// surrogate, a value beyond U+10FFFF).
std::optional<std::vector<unsigned>> utf16Of(const std::string& name) {
    std::vector<unsigned> units;
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(name[at]); };
        const unsigned lead = byte(i);
        int length = 0;
        unsigned code = 0, least = 0;
        if (lead < 0x80) {
            length = 1, code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + static_cast<std::size_t>(length) > name.size()) return std::nullopt;
        for (int k = 1; k < length; ++k) {
            if ((byte(i + static_cast<std::size_t>(k)) & 0xC0) != 0x80) return std::nullopt;
            code = (code << 6) | (byte(i + static_cast<std::size_t>(k)) & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return std::nullopt;
        if (code > 0xFFFF) {
            code -= 0x10000;
            units.push_back(0xD800 + (code >> 10));
            units.push_back(0xDC00 + (code & 0x3FF));
        } else {
            units.push_back(code);
        }
        i += static_cast<std::size_t>(length);
    }
    return units;
}

// The name as Wine's registry files write it (see the header).
std::string registryName(const std::vector<unsigned>& units) {
    std::string escaped;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const unsigned unit = units[i];
        if (unit > 127) {
            const unsigned next = i + 1 < units.size() ? units[i + 1] : 0;
            const bool hexFollows = next < 128 && std::isxdigit(static_cast<int>(next));
            char text[16];
            std::snprintf(text, sizeof text, hexFollows ? "\\x%04x" : "\\x%x", unit);
            escaped += text;
        } else if (unit == 0x5C || unit == 0x22) {
            escaped += '\\';
            escaped += static_cast<char>(unit);
        } else {
            escaped += static_cast<char>(unit);
        }
    }
    return escaped;
}

// Replaces every `from` in `file` by `to`, through a new file renamed over
// it with the old one's permissions.
void replaceInFile(const std::string& file, const std::string& from, const std::string& to) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Failure{"cannot read " + file + ": " + systemReason()};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Failure{"cannot read " + file + ": " + systemReason()};
    std::string changed;
    changed.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, copied)) {
        changed.append(text, copied, at - copied).append(to);
        copied = at + from.size();
    }
    changed.append(text, copied, std::string::npos);
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0)
        throw Failure{"cannot read " + file + ": " + systemReason()};
    const std::string fresh = file + ".tovimar-new";
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    if (!out) throw Failure{"cannot write " + fresh + ": " + systemReason()};
    out << changed;
    out.close();
    const auto failed = [&](const std::string& what) {
        const std::string reason = systemReason();
        std::remove(fresh.c_str());
        return Failure{what + ": " + reason};
    };
    if (!out) throw failed("cannot write " + fresh);
    if (::chmod(fresh.c_str(), status.st_mode & 07777) != 0) throw failed("cannot write " + fresh);
    if (std::rename(fresh.c_str(), file.c_str()) != 0) throw failed("cannot replace " + file);
}

int usage() {
    std::cerr << "usage: tovimar-registry dpi PREFIX DPI\n"
                 "       tovimar-registry user TEMPLATE_USER USER FILE...\n";
    return 2;
}

int dpiCommand(const std::string& prefix, const std::string& text) {
    const std::optional<int> dpi = dpiOf(text);
    std::string outcome;
    if (!dpi) {
        outcome = "not a DPI";
    } else if (wineServerRuns(prefix)) {
        outcome = "server runs";
    } else {
        outcome = followDesktopDpi(prefix, *dpi);
        const std::string record = prefix + "/desktop-dpi";
        if (outcome.rfind("user ", 0) != 0 && recordOf(record) != std::to_string(*dpi)) {
            std::ofstream out(record, std::ios::binary | std::ios::trunc);
            out << *dpi << "\n";
            out.close();
            if (!out) throw Failure{"cannot write " + record + ": " + systemReason()};
        }
    }
    std::cout << outcome << "\n";
    return 0;
}

int userCommand(const std::string& templateUser, const std::string& user,
                const std::vector<std::string>& files) {
    const std::optional<std::vector<unsigned>> units = utf16Of(user);
    if (!units) throw Failure{"the user name is not UTF-8"};
    const std::string name = registryName(*units);
    for (const std::string& file : files) replaceInFile(file, templateUser, name);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        if (arguments.size() == 3 && arguments[0] == "dpi" && !arguments[1].empty())
            return dpiCommand(arguments[1], arguments[2]);
        if (arguments.size() >= 4 && arguments[0] == "user" && !arguments[1].empty())
            return userCommand(arguments[1], arguments[2],
                               std::vector<std::string>(arguments.begin() + 3, arguments.end()));
        return usage();
    } catch (const Failure& failure) {
        std::cerr << failure.reason << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
