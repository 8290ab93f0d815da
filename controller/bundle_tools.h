#pragma once
// Where the bundle keeps what the launcher hands its scripts: the prefix
// template, the prefix builder and the registry tool. Each rule once, for
// the start script's variables (supervision/) and the launcher's own prefix
// making (wine/). Any thread; prefixBuilderPath reads the builder's bundle.

#include <string>

namespace tovimar {

// The prefix template of the bundle whose resources are at `resourcePath`.
std::string prefixTemplatePath(const std::string& resourcePath);

// The bundle's registry tool (tovimar-registry), beside the launcher in
// Contents/MacOS of the bundle at `bundlePath`.
std::string registryToolPath(const std::string& bundlePath);

// The prefix builder's executable: the main executable of Winetricks.bundle
// in the bundle's private frameworks, or empty when there is none.
std::string prefixBuilderPath(const std::string& privateFrameworksPath);

}  // namespace tovimar
