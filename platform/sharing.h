#pragma once
// The sharing services picker (NSSharingServicePicker).

#include <string>
#include <vector>

namespace tovimar {

class Button;

enum class RectEdge : int { minX = 0, minY = 1, maxX = 2, maxY = 3 };

class SharingServices {
public:
    virtual ~SharingServices() = default;
    // Shows a picker of sharing services for `items` next to `anchor` at its
    // `edge`, and returns at once. The picker and the chosen service run on
    // their own; the caller learns nothing of the outcome.
    virtual void showPicker(std::vector<std::string> items, Button& anchor, RectEdge edge) = 0;
};

}  // namespace tovimar
