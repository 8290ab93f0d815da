#include "install/translocation.h"

namespace tovimar {

bool isTranslocatedPath(const std::string& bundlePath) {
    return bundlePath.find(kTemporaryFoldersMarker) != std::string::npos &&
           bundlePath.find(kAppTranslocationMarker) != std::string::npos;
}

}  // namespace tovimar
