#pragma once
// The sharing services picker on Qt: a menu of services popped up next to the
// anchor button.
//
// Services: "Email" (the user's mail program through xdg-email, addressed and
// titled from the mail header, with the text as the message body, or attached
// as a file when it is too long for a command line), "Copy" (the clipboard)
// and "Save to File..." (a file dialog). When no mail program takes the
// message (xdg-email missing, not startable, or ending with a failure), an
// alert says so and offers to copy the text or save it to a file instead.
// Each picker holds its own copy of the text and deletes itself once closed.
// Main thread only.
//
// Attachments: each in a fresh folder inside kAttachmentsFolder of the folder
// given to keepFilesInDirectory (mode 0700, so only the user reads the console
// text), never under /tmp. The mail program may read the file after it has
// returned (it hands the message to a composer), so a file stays while the
// launcher runs; when the launcher quits (the application's aboutToQuit, or
// the services' end) the attachments whose mail program has returned are
// removed. What is left (a mail program still running at the quit, a launcher
// that died) is removed at the next launch, by keepFilesInDirectory.

#include "platform/result.h"
#include "platform/sharing.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;

namespace tovimar {

class Alerts;
class Task;

// The mail program's name, looked up in PATH when the message is sent.
inline constexpr const char* kXdgEmailName = "xdg-email";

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
    // The private folder of the attachments, inside the launcher's state folder.
    static constexpr const char* kAttachmentsFolder = "shared";

    // The alert that follows an e-mail no mail program took: its message and
    // buttons (Copy, Save, Cancel in this order).
    static constexpr const char* kNoMailMessage = "No e-mail program could take the console text";
    static constexpr const char* kCancelTitle = "Cancel";

    // `alerts`: where the fallback alert is shown. `emailTool`: the program run
    // for "Email", with xdg-email's options; a name without "/" is looked up
    // in PATH at the moment of sending.
    explicit QtSharingServices(std::shared_ptr<Alerts> alerts,
                               std::string emailTool = kXdgEmailName);
    // Copies share the attachments.
    QtSharingServices(const QtSharingServices&) = default;
    QtSharingServices& operator=(const QtSharingServices&) = delete;
    // The last copy removes the attachments whose mail program has returned.
    ~QtSharingServices() override;

    // Makes `directory`/kAttachmentsFolder the attachments' folder (mode
    // 0700, made now, with its parents) and removes everything earlier runs
    // left in it.
    void keepFilesInDirectory(const std::string& directory) override;
    // Removes the attachments whose mail program has returned; the others
    // stay. Run when the application is about to quit.
    void removeReturnedAttachments();

    // Pops up a new menu for `items` (joined by line breaks) next to the
    // anchor's widget at `edge` (minY: below it, maxY: above, minX: to its
    // left, maxX: to its right), or at the mouse pointer when the anchor has
    // no widget. Returns at once.
    void showPicker(std::vector<std::string> items, const MailHeader& mail, Button& anchor,
                    RectEdge edge) override;

    // Starts the mail program for `text`: xdg-email --utf8 [--subject S]
    // [--body TEXT | --attach FILE] [RECIPIENT], each a separate argument, no
    // shell. An empty text gets no body; a recipient that is not a plain
    // address is left out. The attachment is written to a fresh folder in the
    // attachments' folder (none given: the text is not sent) and stays there
    // for the mail program to read. Returns the running tool, or the problem
    // that kept it from starting.
    Result<std::shared_ptr<Task>> startEmail(const std::string& text, const MailHeader& mail) const;

    struct Attachments;

private:
    std::shared_ptr<Alerts> alerts_;
    std::string emailTool_;
    // Shared with the pickers' entries, which may outlive a copy of the
    // services.
    std::shared_ptr<Attachments> attachments_;
};

}  // namespace tovimar
