// The share button's action: hands the whole console text to the platform's
// sharing services, with a mail to support as the e-mail service's message.

#include "controller/app_delegate.h"
#include "platform/sharing.h"

#include <string>
#include <vector>

namespace tovimar {

namespace {

constexpr const char* kMailSubject = "Tovimar console text";

}  // namespace

void AppDelegate::onShareButton(Button* sender) {
    // Read once, now: output that arrives later is not part of the item.
    std::vector<std::string> items{textBox ? textBox->string() : std::string()};
    // The picker is shown next to the pressed button; without one there is
    // nowhere to show it.
    if (!sender) return;
    services().sharing->showPicker(std::move(items), MailHeader{supportAddress(), kMailSubject},
                                   *sender, RectEdge::minY);
}

}  // namespace tovimar
