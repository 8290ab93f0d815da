#include "wine/wine_environment.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tovimar {

namespace {

// `own`, followed by ":" and the inherited value when there is one.
std::string prependedTo(const Environment& environment, const std::string& name,
                        const std::string& own) {
    const auto inherited = environment.find(name);
    return inherited == environment.end() ? own : own + ":" + inherited->second;
}

std::string upperCased(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

}  // namespace

Environment wineEnvironment(const Environment& inherited, const std::string& wineUsrPath,
                            const std::string& prefixPath, const std::string& hostName) {
    Environment environment = inherited;
    environment["WINEUSRPATH"] = wineUsrPath;
    environment["WINEPATH"] = wineUsrPath + "/bin";
    environment["PATH"] = prependedTo(environment, "PATH", wineUsrPath + "/bin");
    environment["DYLD_FALLBACK_LIBRARY_PATH"] =
        prependedTo(environment, "DYLD_FALLBACK_LIBRARY_PATH", "/usr/lib:" + wineUsrPath + "/lib");
    environment["LD_LIBRARY_PATH"] =
        prependedTo(environment, "LD_LIBRARY_PATH", wineUsrPath + "/lib");
    environment["FREETYPE_PROPERTIES"] = "truetype:interpreter-version=35";
    environment["WINEARCH"] = "win64";
    environment["WINEPREFIX"] = prefixPath;
    environment["COMPUTERNAME"] = hostName;
    return environment;
}

bool isSecretName(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kMarks = {
        "TOKEN",      "SECRET", "PASSWORD", "PASSWD", "PASS",   "PWD",
        "CREDENTIAL", "COOKIE", "WEBHOOK",  "AUTH",   "APIKEY", "ACCESS_KEY"};
    const std::string upper = upperCased(name);
    // The shell's working directories, not passwords (MYSQL_PWD is one).
    if (upper == "PWD" || upper == "OLDPWD") return false;
    for (std::string_view mark : kMarks)
        if (upper.find(mark) != std::string::npos) return true;
    // PAT only as a word of its own (GITHUB_PAT), never inside one (PATH).
    for (std::size_t start = 0; start <= upper.size();) {
        std::size_t end = start;
        while (end < upper.size() && std::isalnum(static_cast<unsigned char>(upper[end]))) ++end;
        if (upper.compare(start, end - start, "PAT") == 0) return true;
        start = end + 1;
    }
    return upper.ends_with("_KEY");
}

std::string withUrlPasswordsMasked(std::string_view value) {
    std::string shown;
    std::size_t copied = 0;
    std::size_t scheme = value.find("://");
    while (scheme != std::string_view::npos) {
        // The authority: from after "://" to the path, query or fragment, or
        // to the end of the word; its user information ends at its last "@".
        const std::size_t start = scheme + 3;
        const std::size_t wordEnd = std::min(value.find_first_of(" \t\n,;", start), value.size());
        const std::size_t authorityEnd = std::min(value.find_first_of("/?#", start), wordEnd);
        const std::string_view authority = value.substr(start, authorityEnd - start);
        const std::size_t at = authority.rfind('@');
        const std::size_t colon = authority.find(':');
        if (at != std::string_view::npos && colon < at && colon + 1 < at) {
            shown.append(value.substr(copied, start + colon + 1 - copied)).append(kMaskedValue);
            copied = start + at;
        }
        scheme = value.find("://", start);
    }
    shown.append(value.substr(copied));
    return shown;
}

std::string maskedValue(std::string_view name, std::string_view value) {
    return isSecretName(name) ? std::string(kMaskedValue) : withUrlPasswordsMasked(value);
}

std::string environmentListingLine(std::string_view name, std::string_view value) {
    std::string line(name);
    line += ": ";
    line += maskedValue(name, value);
    line += "\n";
    return line;
}

std::string wineWorkingDirectory(const std::string& prefixPath,
                                 const std::string& programDirectory) {
    const std::string joined = prefixPath + "/drive_c/" + programDirectory;
    std::string path;
    for (char c : joined)
        if (c != '/' || path.empty() || path.back() != '/') path += c;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string wineProgramArgument(const std::string& workingDirectory, const std::string& exeName) {
    return workingDirectory + "/" + exeName;
}

}  // namespace tovimar
