#include "platform/path.h"

namespace tovimar {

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
