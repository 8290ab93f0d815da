#pragma once
// The sharing services picker on Qt: a menu of services popped up next to the
// anchor button.
//
// Services: "Email" (the user's mail program through xdg-email, with the text
// as the message body, or attached as a file when it is too long for a
// command line), "Copy" (the clipboard) and "Save to File..." (a file dialog).
// Each picker holds its own copy of the text and deletes itself once closed.
// Main thread only.

#include "platform/sharing.h"

#include <cstddef>
#include <string>
#include <vector>

class QMenu;

namespace tovimar {

inline constexpr const char* kXdgEmailPath = "/usr/bin/xdg-email";

class QtSharingServices final : public SharingServices {
public:
    // Titles of the picker's entries, in their order.
    static constexpr const char* kEmailTitle = "Email";
    static constexpr const char* kCopyTitle = "Copy";
    static constexpr const char* kSaveTitle = "Save to File...";
    // The largest text handed to the mail program as its body. xdg-email turns
    // the body into a percent-encoded mailto: link, up to three bytes for each
    // byte of text, and one argument may hold at most 128 KiB on Linux; longer
    // texts are attached as a file.
    static constexpr std::size_t kMaxBodyBytes = 32 * 1024;
    // The attachment's and the saved file's default name.
    static constexpr const char* kFileName = "Tovimar console.txt";

    // `emailTool`: the program run for "Email", with xdg-email's options.
    explicit QtSharingServices(std::string emailTool = kXdgEmailPath)
        : emailTool_(std::move(emailTool)) {}

    // Pops up a new menu for `items` (joined by line breaks) next to the
    // anchor's widget at `edge` (minY: below it, maxY: above, minX: to its
    // left, maxX: to its right), or at the mouse pointer when the anchor has
    // no widget. Returns at once.
    void showPicker(std::vector<std::string> items, Button& anchor, RectEdge edge) override;

    // Sends `text` with the mail program: xdg-email [--body TEXT | --attach
    // FILE], each a separate argument, no shell. The attachment is written to
    // a fresh directory under the temporary folder and stays there for the
    // mail program to read. Returns false when nothing could be handed over.
    bool email(const std::string& text) const;

private:
    std::string emailTool_;
};

}  // namespace tovimar
