#pragma once
// The sharing services picker (NSSharingServicePicker).

#include <string>
#include <vector>

namespace tovimar {

class Button;

enum class RectEdge : int { minX = 0, minY = 1, maxX = 2, maxY = 3 };

// What the mail service puts into a new message besides the items, which are
// its text (NSSharingService recipients and subject). An empty recipient
// leaves the address to the user.
struct MailHeader {
    std::string recipient;
    std::string subject;
};

class SharingServices {
public:
    virtual ~SharingServices() = default;
    // Shows a picker of sharing services for `items` next to `anchor` at its
    // `edge`, and returns at once. The picker and the chosen service run on
    // their own; the caller learns nothing of the outcome. A service that
    // cannot take the items tells the user and offers another way, so the
    // items are never silently dropped.
    virtual void showPicker(std::vector<std::string> items, const MailHeader& mail, Button& anchor,
                            RectEdge edge) = 0;
    // Where the services keep the files they hand to another program (an
    // e-mail's attachment): a private folder inside `directory`, the
    // launcher's own state folder. Called once, at launch; what earlier runs
    // left in that folder is removed then. Services that were given no
    // folder keep no file.
    virtual void keepFilesInDirectory(const std::string& directory) { (void)directory; }
};

}  // namespace tovimar
