#include "platform/path.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tovimar {

namespace {

bool sameIgnoringAsciiCase(const std::string& a, const std::string& b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::string pathIgnoringCase(const std::string& base, const std::string& relative) {
    std::string path = base;
    bool searching = true;
    std::string::size_type start = 0;
    while (start <= relative.size()) {
        auto end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        std::error_code error;
        if (searching && !std::filesystem::exists(appendingPathComponent(path, part), error)) {
            std::vector<std::string> names;
            for (const auto& entry : std::filesystem::directory_iterator(path, error))
                names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            const auto found = std::find_if(
                names.begin(), names.end(),
                [&](const std::string& name) { return sameIgnoringAsciiCase(name, part); });
            if (found != names.end()) {
                path = appendingPathComponent(path, *found);
                continue;
            }
            searching = false;
        }
        path = appendingPathComponent(path, part);
    }
    return path;
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string parentDirectory(const std::string& path) {
    const std::string clean = withoutTrailingSlashes(path);
    const auto slash = clean.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return clean.substr(0, slash);
}

std::string lastPathComponent(const std::string& path) {
    const std::string clean = withoutTrailingSlashes(path);
    const auto slash = clean.rfind('/');
    return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

std::string appendingPathComponent(const std::string& directory, const std::string& name) {
    std::string joined = withoutTrailingSlashes(directory);
    if (joined != "/") joined += '/';
    return joined + name;
}

}  // namespace tovimar
