#include "controller/bundle_tools.h"

#include "platform/bundle.h"

#include <optional>

namespace tovimar {

std::string prefixTemplatePath(const std::string& resourcePath) {
    return resourcePath + "/wineprefix";
}

std::string registryToolPath(const std::string& bundlePath) {
    return bundlePath + "/Contents/MacOS/tovimar-registry";
}

std::string prefixBuilderPath(const std::string& privateFrameworksPath) {
    if (const std::optional<Bundle> builder =
            Bundle::atPath(privateFrameworksPath + "/Winetricks.bundle"))
        return builder->executablePath().value_or("");
    return "";
}

}  // namespace tovimar
