#include "platform/linux/privacy_permissions_linux.h"

#include <fstream>

namespace tovimar {

namespace {

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The "name" key of the [Application] group; "" when there is none.
std::string applicationIdIn(const std::string& infoPath) {
    std::ifstream in(infoPath);
    bool inApplication = false;
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (!line.empty() && line.front() == '[') {
            inApplication = line == "[Application]";
        } else if (inApplication && line.rfind("name", 0) == 0) {
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos && trimmed(line.substr(4, equals - 4)).empty())
                return trimmed(line.substr(equals + 1));
        }
    }
    return {};
}

// Flatpak application ids are reverse-DNS names: letters, digits, "_", "-"
// and ".". Anything else (or a leading "-", which a tool would read as an
// option) is not handed to a command.
bool isApplicationId(const std::string& id) {
    if (id.empty() || id.front() == '-' || id.front() == '.') return false;
    for (char c : id) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

std::optional<PermissionResetTool> LinuxPrivacyPermissions::resetTool(const std::string&) const {
    const std::string id = applicationIdIn(sandboxInfoPath_);
    if (!isApplicationId(id)) return std::nullopt;
    return PermissionResetTool{hostCommandTool_, {"--host", "flatpak", "permission-reset", id}};
}

}  // namespace tovimar
