// The share button: the whole console text, read at the click, offered in a
// picker of services next to the button; the services hand it on unchanged.

#include "controller/app_delegate.h"
#include "platform/alerts.h"
#include "platform/diagnostic_output.h"
#include "platform/qt/controls_qt.h"
#include "platform/qt/sharing_qt.h"
#include "platform/sharing.h"
#include "platform/task.h"
#include "tests/support/controller_rig.h"
#include "tests/support/test_paths.h"
#include "ui_main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace tovimar {
namespace {

using testing::ControllerRig;
using testing::RigOptions;
using testing::TempDir;

// Two sources must agree on this text: tests that share through the controller expect the subject
// it supplies, while others pass this one in a MailHeader.
constexpr const char* kSubject = "Tovimar console text";

// The step pollUntil runs between checks. It handles pending events for at most 20 ms and does not
// wait for new ones, so popups, timers and process notices get their turn in the test's own
// thread.
void turnEventLoop() { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }

// Undoes the recorder's format, in which a NUL ends each argument rather than separating two.
// "a\0\0" gives "a" and "", so empty arguments survive.
std::vector<std::string> splitAtNul(const std::string& data) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : data) {
        if (c == '\0') {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // Bytes after the last NUL are dropped: they would belong to an argument whose end was never
    // written.
    return parts;
}

// A window with the console and the share button, the controller over them,
// and the real sharing services (with a recorder in place of xdg-email).
class ShareConsoleTest : public ::testing::Test {
protected:
    // options() runs here before rig_ exists and reads sharing_, which works only because alerts_
    // and sharing_ are declared above rig_. The pointers set below are borrowed from the rig and
    // are valid only as long as it is.
    ShareConsoleTest() : rig_(options()) {
        rig_.window().setGeometry(100, 100, 600, 400);
        rig_.window().show();
        edit_ = rig_.window().form().textBox;
        shareButton_ = rig_.window().form().shareButton;
        textView_ = &rig_.consoleView();
        controller_ = &rig_.controller();
        shareButtonAdapter_ = &rig_.window().shareButton();
    }

    // Puts the fixture's own services into the rig, so that a click on the share button and a
    // test's direct calls on sharing_ reach the same object.
    RigOptions options() const {
        RigOptions o = RigOptions::eventLoop();
        o.doubles.sharing = sharing_;
        return o;
    }

    // Pickers may still be open when a test ends, one over the other, so the topmost is closed
    // until none is left. This happens in the destructor's body, while the rig's window and
    // controller still exist, and the last turn lets the events of closing run before they go.
    ~ShareConsoleTest() override {
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        turnEventLoop();
    }

    // Presses the share button and returns the picker it shows.
    QMenu* share() {
        // An earlier picker may still be open when the button is pressed again. Remembering it
        // keeps the wait below from taking it for the new one.
        QWidget* before = QApplication::activePopupWidget();
        controller_->onShareButton(shareButtonAdapter_);
        QMenu* picker = nullptr;
        testing::pollUntil(
            [&] {
                picker = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return picker && picker != before && picker->isVisible();
            },
            std::chrono::seconds(30), turnEventLoop);
        return picker;
    }

    // Compares the title as the user sees it, since the action's raw text also carries the mark of
    // its mnemonic. Returns null when no entry has the title.
    static QAction* entry(QMenu* picker, const char* title) {
        for (QAction* action : picker->actions()) {
            if (visibleTitle(action->text()) == title) return action;
        }
        return nullptr;
    }

    // What "Copy" of `picker` puts on the clipboard.
    static std::string copied(QMenu* picker) {
        // A marker no test shares: without it a Copy that does nothing could pass for one that
        // copied, above all with an empty console, where "" is expected.
        QGuiApplication::clipboard()->setText("(nothing copied)");
        QAction* copy = entry(picker, QtSharingServices::kCopyTitle);
        if (!copy) return "(no Copy entry)";
        copy->trigger();
        return QGuiApplication::clipboard()->text().toStdString();
    }

    // Emails through `picker` and returns the mail program's arguments.
    std::vector<std::string> emailed(QMenu* picker) {
        const std::string record = scratch_ / "arguments";
        // A record left by an earlier mail would end the wait below at once with the wrong
        // arguments.
        std::remove(record.c_str());
        // The mail program is a child process and finds its target in the environment it inherits,
        // so this must be set before the entry is triggered.
        setenv("TOVIMAR_RECORDED_ARGUMENTS", record.c_str(), 1);
        entry(picker, QtSharingServices::kEmailTitle)->trigger();
        // A non-empty file is enough to go on: the recorder writes under another name and renames
        // it after closing, so a half-written list is never seen here.
        EXPECT_TRUE(testing::pollUntil([&] { return testing::readFile(record).size() > 0; },
                                       std::chrono::seconds(60), turnEventLoop));
        return splitAtNul(testing::readFile(record));
    }

    // Answers the save dialog, once it is up, with `target`, as a user would
    // type it; for as long as the returned timer lives.
    static std::unique_ptr<QTimer> answerSaveDialog(const std::string& target) {
        // A repeating timer, because the dialog opens some time after the entry is triggered and
        // may run an event loop of its own, in which timers still fire. Ticks that find no dialog
        // do nothing. The target is captured by value, as the caller's string may be gone by then.
        auto answer = std::make_unique<QTimer>();
        QObject::connect(answer.get(), &QTimer::timeout, [target] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            // Typed as a user would: selectFile() leaves a focused name field alone.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            if (!name) return;
            name->setText(QString::fromStdString(target));
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        answer->start(20);
        return answer;
    }

    // Numbered lines make a missing, doubled or swapped part show up in a comparison. A line with
    // a one-digit number has 51 bytes, and each further digit adds one: 5000 lines come to 268893
    // bytes. The quotes and $HOME would change if a shell touched them.
    std::string consoleText(int lines) {
        std::string text;
        for (int i = 1; i <= lines; ++i) {
            text +=
                "line " + std::to_string(i) + " of the console: wine output, \"quoted\" $HOME\n";
        }
        return text;
    }

    // Declared first and so destroyed last, after the services and the rig that may still use
    // files in it.
    TempDir scratch_{"tovimar-share"};
    // Answers the alert that follows an e-mail no mail program took.
    const std::shared_ptr<testing::ScriptedAlerts> alerts_ =
        std::make_shared<testing::ScriptedAlerts>();
    // The recorder's path takes the place of the mail program. The fixture keeps its own reference
    // so that a test can call the sweep directly.
    const std::shared_ptr<QtSharingServices> sharing_ =
        std::make_shared<QtSharingServices>(alerts_, TOVIMAR_RECORD_ARGUMENTS);
    // Must stay below alerts_ and sharing_, which its options need, and above the pointers, which
    // the constructor's body fills from it.
    ControllerRig rig_;
    QPlainTextEdit* edit_ = nullptr;
    QPushButton* shareButton_ = nullptr;
    QtTextView* textView_ = nullptr;
    AppDelegate* controller_ = nullptr;
    QtButton* shareButtonAdapter_ = nullptr;
};

TEST_F(ShareConsoleTest, SharesTheWholeConsoleRegardlessOfTheSelection) {
    const std::string text = consoleText(5000);
    controller_->appendToConsole(text);
    // The selection is made in the widget's own document, so the text has to be there first: a
    // cursor ignores positions beyond the end.
    textView_->flushNow();
    // Select a few lines in the middle, as a user might before sharing.
    QTextCursor cursor = edit_->textCursor();
    cursor.setPosition(1000);
    cursor.setPosition(1400, QTextCursor::KeepAnchor);
    edit_->setTextCursor(cursor);
    ASSERT_TRUE(edit_->textCursor().hasSelection());

    QMenu* picker = share();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(copied(picker), text);
}

TEST_F(ShareConsoleTest, PickerSitsBelowTheButtonWithItsServices) {
    QMenu* picker = share();
    ASSERT_NE(picker, nullptr);
    std::vector<std::string> titles;
    std::vector<std::string> mnemonics;
    for (QAction* action : picker->actions()) {
        titles.push_back(visibleTitle(action->text()));
        // Qt derives the key from the mark in the raw text, so this reads action->text() and not
        // the visible title.
        mnemonics.push_back(QKeySequence::mnemonic(action->text()).toString().toStdString());
    }
    // Compares whole lists, so an added, missing or reordered service fails here too.
    EXPECT_EQ(titles, (std::vector<std::string>{QtSharingServices::kEmailTitle,
                                                QtSharingServices::kCopyTitle,
                                                QtSharingServices::kSaveTitle}));
    EXPECT_EQ(mnemonics, (std::vector<std::string>{"Alt+E", "Alt+C", "Alt+S"}));
    // The keyboard starts on the first service.
    EXPECT_EQ(picker->activeAction(), picker->actions().value(0));
    // The minimum-Y edge: the picker's top touches the button's bottom.
    const QPoint buttonBottomLeft = shareButton_->mapToGlobal(QPoint(0, shareButton_->height()));
    // The button covers rows 0 to height - 1, so the mapped point is the first row below it: the
    // picker neither overlaps the button nor leaves a gap.
    EXPECT_EQ(picker->geometry().topLeft(), buttonBottomLeft);
}

TEST_F(ShareConsoleTest, EachClickSharesTheTextOfItsMoment) {
    controller_->appendToConsole("first part\n");
    QMenu* first = share();
    ASSERT_NE(first, nullptr);
    // Output that arrives after the click is not part of the first item.
    controller_->appendToConsole("arrived later\n");
    // The first picker is left open on purpose: both must hold their own text at the same time.
    QMenu* second = share();
    ASSERT_NE(second, nullptr);
    // When its wait runs out, share() returns the last popup it saw, which could be the first
    // picker again.
    EXPECT_NE(first, second);

    // Read only after the second click, so a text shared between the pickers, or read at the time
    // of copying, would show "arrived later" here.
    EXPECT_EQ(copied(first), "first part\n");
    EXPECT_EQ(copied(second), "first part\narrived later\n");
}

TEST_F(ShareConsoleTest, AnEmptyConsoleIsStillOffered) {
    QMenu* picker = share();
    ASSERT_NE(picker, nullptr);
    // copied() returns other words when the entry is missing or copies nothing, so "" can only
    // come from a real copy.
    EXPECT_EQ(copied(picker), "");
}

TEST_F(ShareConsoleTest, EmailCarriesTheTextAsOneArgument) {
    // Text that a shell would take apart; no shell ever sees it.
    const std::string text = "ERR: it's \"broken\"; $(touch " + (scratch_ / "owned") +
                             ") `id` && rm -rf ~\n--attach /etc/passwd\n";
    controller_->appendToConsole(text);
    QMenu* picker = share();
    ASSERT_NE(picker, nullptr);
    // The text must come back as a single element, with its quotes, line breaks and the "--attach"
    // at the start of its second line intact.
    EXPECT_EQ(emailed(picker), (std::vector<std::string>{"--utf8", "--subject", kSubject, "--body",
                                                         text, "support@tovimar.com"}));
    EXPECT_TRUE(alerts_->shown.empty());
    // The text holds a touch of this very path in $(...); the file would exist if a shell had
    // expanded it.
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "owned"));
}

TEST_F(ShareConsoleTest, EmailAttachesATextTooLongForACommandLine) {
    const std::string text = consoleText(5000);
    // Guards the test itself: were the limit raised above the text's 268893 bytes, the mail would
    // go out with --body and the checks below would test the wrong way.
    ASSERT_GT(text.size(), QtSharingServices::kMaxBodyBytes);
    controller_->appendToConsole(text);
    QMenu* picker = share();
    ASSERT_NE(picker, nullptr);
    const std::vector<std::string> arguments = emailed(picker);
    // An assertion and not an expectation, because the indexes below need all six: --utf8,
    // --subject, the subject, --attach, the path and the address.
    ASSERT_EQ(arguments.size(), 6u);
    EXPECT_EQ(arguments[3], "--attach");
    EXPECT_EQ(testing::readFile(arguments[4]), text);
    EXPECT_EQ(arguments[5], "support@tovimar.com");

    // In a private folder of the launcher's state folder, not in /tmp.
    const std::filesystem::path attachment(arguments[4]);
    // Needs XDG_STATE_HOME to be set, since a string cannot be built from null. Below this folder
    // each attachment has a folder of its own, hence the two parent_path() steps in the next
    // check.
    const std::filesystem::path folder = std::string(std::getenv("XDG_STATE_HOME")) + "/" +
                                         controller_->mainBundle.bundleIdentifier() + "/" +
                                         QtSharingServices::kAttachmentsFolder;
    EXPECT_EQ(attachment.parent_path().parent_path(), folder);
    EXPECT_EQ(attachment.filename(), QtSharingServices::kFileName);
    for (const std::filesystem::path& directory : {folder, attachment.parent_path()}) {
        struct stat st {};
        ASSERT_EQ(::stat(directory.c_str(), &st), 0) << directory;
        // The mask 07777 also covers the set-user-ID, set-group-ID and sticky bits, so exactly
        // 0700 is demanded: the owner alone may list or enter.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << directory;
    }
    // Once the recorder has returned (its file is complete a moment before
    // it ends), the quit's sweep removes the attachment.
    EXPECT_TRUE(testing::pollUntil(
        [&] {
            // Swept again at every check, because a sweep that comes before the recorder has ended
            // leaves the attachment in place.
            sharing_->removeReturnedAttachments();
            return !std::filesystem::exists(attachment.parent_path());
        },
        std::chrono::seconds(30)));
    // Only the mail's own folder goes; the one above it stays for later mails.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// The attachments' folder outside a rig: a mail program that still runs at
// the quit keeps its attachment, one that has returned does not, and what is
// left is swept at the next launch.
class AttachmentFolderTest : public ::testing::Test {
protected:
    // A test that fails before it opens the gate leaves the script looping, so it is ended here.
    // The wait is only for a task that was started, which a process identifier other than 0 shows.
    // Both come before scratch_, the script's own folder, is destroyed.
    ~AttachmentFolderTest() override {
        if (mail_ && mail_->isRunning()) mail_->terminate();
        if (mail_ && mail_->processIdentifier() != 0) mail_->waitUntilExit();
    }

    // A mail program that returns once `gate_` exists.
    std::string waitingMailProgram() {
        const std::string path = scratch_ / "mail-program";
        // The script looks for the gate every 0.05 s, so the test decides when the mail program
        // returns and needs no guess about timing.
        testing::writeFile(path,
                           "#!/bin/sh\nwhile [ ! -e '" + gate_ + "' ]; do sleep 0.05; done\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    std::string folder() const { return state_ / QtSharingServices::kAttachmentsFolder; }
    // One byte over the limit is enough to make startEmail() attach the text instead of passing it
    // as an argument.
    static std::string longText() { return std::string(QtSharingServices::kMaxBodyBytes + 1, 'x'); }

    TempDir scratch_{"tovimar-share-folder"};
    TempDir state_{"tovimar-share-state"};
    // Built from scratch_, so it must be declared after it.
    const std::string gate_ = scratch_ / "gate";
    std::shared_ptr<Task> mail_;  // stopped at the end when a case could not let it return
};

TEST_F(AttachmentFolderTest, AMailProgramStillRunningKeepsItsAttachment) {
    // Held by pointer so that the test can end the services at a chosen moment, while mail_ lives
    // on.
    auto services = std::make_unique<QtSharingServices>(std::make_shared<testing::ScriptedAlerts>(),
                                                        waitingMailProgram());
    // Has to come before startEmail(): without a folder a long text is refused.
    services->keepFilesInDirectory(state_.path());
    Result<std::shared_ptr<Task>> started = services->startEmail(longText(), MailHeader{});
    ASSERT_TRUE(started) << started.error();
    mail_ = *std::move(started);
    ASSERT_TRUE(mail_);
    std::vector<std::filesystem::path> sent;
    // One mail makes one entry here, and the console text lies inside it.
    for (const auto& entry : std::filesystem::directory_iterator(folder())) sent.push_back(entry);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_regular_file(sent[0] / QtSharingServices::kFileName));

    // The script is still waiting for its gate, so this sweep must pass its attachment by.
    services->removeReturnedAttachments();
    EXPECT_TRUE(std::filesystem::exists(sent[0] / QtSharingServices::kFileName));

    testing::writeFile(gate_, "");
    // The order matters: the program must have ended before the services go, or they would rightly
    // keep the attachment.
    mail_->waitUntilExit();
    // The services' end, as at the quit.
    services.reset();
    EXPECT_FALSE(std::filesystem::exists(sent[0]));
}

TEST_F(AttachmentFolderTest, WhatEarlierRunsLeftIsSweptAtLaunch) {
    std::filesystem::create_directories(folder() + "/mail-old");
    testing::writeFile(folder() + "/mail-old/" + QtSharingServices::kFileName, "old console\n");
    // Opened to everyone first, so that the 0700 below shows the folder was tightened and not
    // merely left as it was made.
    std::filesystem::permissions(folder(), std::filesystem::perms::all);
    // A link left there is removed, not followed.
    const std::string outside = scratch_ / "outside";
    testing::writeFile(outside, "not the launcher's\n");
    // The link points to the folder that holds "outside". A removal that followed it would delete
    // that file, which the last check would notice.
    std::filesystem::create_symlink(scratch_.path(), folder() + "/link");

    QtSharingServices services(std::make_shared<testing::ScriptedAlerts>(), "true");
    // This call alone does the sweep and sets the folder's mode; no mail is sent in this test.
    services.keepFilesInDirectory(state_.path());
    EXPECT_TRUE(std::filesystem::is_empty(folder()));
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(testing::readFile(outside), "not the launcher's\n");
}

TEST_F(AttachmentFolderTest, WithoutAFolderALongTextIsNotSent) {
    // keepFilesInDirectory() is left out on purpose. The refusal comes back as an error in the
    // Result, so no task is started.
    QtSharingServices services(std::make_shared<testing::ScriptedAlerts>(), "true");
    const Result<std::shared_ptr<Task>> started = services.startEmail(longText(), MailHeader{});
    EXPECT_FALSE(started);
    EXPECT_EQ(started.error(), "no folder for the attachment");
}

TEST_F(ShareConsoleTest, SaveWritesTheTextToTheChosenFile) {
    const std::string text = consoleText(300);
    controller_->appendToConsole(text);
    QMenu* picker = share();
    ASSERT_NE(picker, nullptr);

    const std::string target = scratch_ / "saved console.txt";
    // Started before the entry is triggered, so that it is already ticking when the dialog opens,
    // and kept in a variable because the answering stops with the timer.
    const auto answer = answerSaveDialog(target);
    entry(picker, QtSharingServices::kSaveTitle)->trigger();
    // Triggering an action from code leaves its menu open, unlike a user's click.
    picker->close();
    EXPECT_TRUE(testing::pollUntil([&] { return std::filesystem::exists(target); },
                                   std::chrono::seconds(60), turnEventLoop));
    EXPECT_EQ(testing::readFile(target), text);
}

TEST_F(ShareConsoleTest, AnEmptyConsoleIsMailedWithoutABody) {
    QMenu* picker = share();
    ASSERT_NE(picker, nullptr);
    // Neither --body nor --attach may appear: an empty text adds no arguments at all.
    EXPECT_EQ(emailed(picker),
              (std::vector<std::string>{"--utf8", "--subject", kSubject, "support@tovimar.com"}));
}

// The recipient, as the bundle gives it, reaches the mail program only when
// it is a plain address.
TEST_F(ShareConsoleTest, OnlyAPlainAddressIsARecipient) {
    const std::pair<std::string, bool> cases[] = {
        {"help@example.org", true},
        {"first.last+tag@sub.example.org", true},
        {"", false},
        {"--attach=/etc/passwd@example.org", false},
        {"two words@example.org", false},
        {"no-at-sign", false},
        {"a@b@c", false},
        {"line@example.org\nBcc: x@y", false},
        {"X.Y_Z-1@Sub-1.Example.org", true},
        {"help@localhost", true},
        // What xdg-email would make part of its mailto: link.
        {"mailto:x@y?attach=/etc/passwd", false},
        {"x@y?attach=/etc/passwd", false},
        {"x@example.org&attach=/etc/passwd", false},
        {"x@example.org?cc=other@example.org", false},
        {"x%40y@example.org", false},
        {"x@example.org%3Fattach=%2Fetc%2Fpasswd", false},
        {"\"x\"@example.org", false},
        {"x/y@example.org", false},
        {".x@example.org", false},
        {"x.@example.org", false},
        {"x..y@example.org", false},
        {"x@example..org", false},
        {"x@.example.org", false},
        {"x@example.org.", false},
        {"x@-example.org", false},
        {"x@example-.org", false},
        {"x@exa_mple.org", false},
        {"x@[127.0.0.1]", false},
        {"t\xc3\xb6@example.org", false},
    };
    const std::string record = scratch_ / "arguments";
    for (const auto& [address, taken] : cases) {
        std::remove(record.c_str());
        testing::ScopedEnv target("TOVIMAR_RECORDED_ARGUMENTS", record);
        // The services are a temporary that is gone after this statement; the task lives on
        // through the shared pointer in the Result. The short text goes as --body, so no folder is
        // needed.
        const Result<std::shared_ptr<Task>> started =
            QtSharingServices(alerts_, TOVIMAR_RECORD_ARGUMENTS)
                .startEmail("text\n", MailHeader{address, kSubject});
        ASSERT_TRUE(started) << started.error();
        const std::shared_ptr<Task>& task = *started;
        ASSERT_NE(task, nullptr);
        // Waiting for the end is enough here, as the recorder renames its finished file before it
        // returns.
        task->waitUntilExit();
        std::vector<std::string> expected{"--utf8", "--subject", kSubject, "--body", "text\n"};
        if (taken) expected.push_back(address);
        EXPECT_EQ(splitAtNul(testing::readFile(record)), expected) << address;
    }
}

// ---- When no mail program takes the message ----

struct NoMailCase {
    // Also becomes the end of the test's name, where GoogleTest allows only letters, digits and
    // underscores.
    std::string name;
    // The mail program (a name is looked up in PATH), made in `scratch`.
    std::function<std::string(const TempDir& scratch)> tool;
    // PATH while sending; none: the test's own.
    std::optional<std::string> path;
    // Words of the alert's reason.
    std::string reason;
};

// GoogleTest finds this by argument-dependent lookup and would otherwise print the struct's raw
// bytes in its messages.
void PrintTo(const NoMailCase& c, std::ostream* os) { *os << c.name; }

class NoMailTest : public ShareConsoleTest, public ::testing::WithParamInterface<NoMailCase> {
protected:
    // Sends the console by e-mail through the case's mail program; the alert
    // that follows.
    AlertContent emailFails(const std::string& text, long answer) {
        const NoMailCase& c = GetParam();
        controller_->appendToConsole(text);
        // Queued before anything is sent, since the alert comes up while the event loop is turned
        // below.
        alerts_->answers.push_back(answer);
        // Separate from the rig's services, which use the recorder. They must outlive the waits
        // below, during which the mail program fails and the alert is shown.
        QtSharingServices services(alerts_, c.tool(scratch_));
        const char* own = std::getenv("PATH");
        // PATH becomes the case's folder alone, so an xdg-email installed on the machine cannot be
        // found. A case without a folder gets the present value again.
        testing::ScopedEnv path("PATH", c.path ? scratch_ / *c.path : std::string(own ? own : ""));
        QtButton anchor(shareButton_);
        services.showPicker({textView_->string()}, MailHeader{"support@tovimar.com", kSubject},
                            anchor, RectEdge::minY);
        QMenu* picker = nullptr;
        testing::pollUntil(
            [&] { return (picker = qobject_cast<QMenu*>(QApplication::activePopupWidget())); },
            std::chrono::seconds(30), turnEventLoop);
        if (!picker) return {};
        entry(picker, QtSharingServices::kEmailTitle)->trigger();
        picker->close();
        EXPECT_TRUE(testing::pollUntil([&] { return !alerts_->shown.empty(); },
                                       std::chrono::seconds(60), turnEventLoop));
        // After a timeout the list is empty and front() would be undefined, so the caller gets an
        // empty alert and its checks fail in the normal way.
        return alerts_->shown.empty() ? AlertContent{} : alerts_->shown.front();
    }
};

TEST_P(NoMailTest, TheUserIsToldAndCanCopyTheText) {
    const std::string text = consoleText(20);
    QGuiApplication::clipboard()->setText("(nothing copied)");
    const AlertContent alert = emailFails(text, kAlertFirstButtonReturn);

    EXPECT_EQ(alert.messageText, "No e-mail program could take the console text");
    EXPECT_NE(alert.informativeText.find("send it to support@tovimar.com yourself"),
              std::string::npos)
        << alert.informativeText;
    // Ties the alert to its cause: each case expects different words, so a general message would
    // not pass.
    EXPECT_NE(alert.informativeText.find(GetParam().reason), std::string::npos)
        << alert.informativeText;
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Copy", "Save to File...", "Cancel"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);
    // One failed mail must be reported once, not again for each stage that notices it.
    EXPECT_EQ(alerts_->shown.size(), 1u);
}

TEST_P(NoMailTest, TheUserCanSaveTheTextInstead) {
    const std::string text = consoleText(20);
    const std::string target = scratch_ / "kept console.txt";
    const auto answer = answerSaveDialog(target);
    // Answers count up from the first button, so + 1 is "Save to File...", the second of the
    // three.
    emailFails(text, kAlertFirstButtonReturn + 1);
    EXPECT_TRUE(testing::pollUntil([&] { return std::filesystem::exists(target); },
                                   std::chrono::seconds(60), turnEventLoop));
    EXPECT_EQ(testing::readFile(target), text);
}

INSTANTIATE_TEST_SUITE_P(
    MailPrograms, NoMailTest,
    ::testing::Values(NoMailCase{"NoneInPath",
                                 [](const TempDir& scratch) {
                                     // The folder exists but stays empty, so the lookup runs
                                     // normally and finds nothing.
                                     std::filesystem::create_directories(scratch / "empty-bin");
                                     return std::string("xdg-email");
                                 },
                                 std::string("empty-bin"), "xdg-email was not found"},
                      NoMailCase{"OneThatFails",
                                 [](const TempDir& scratch) {
                                     // What xdg-email does where no mail program is set up.
                                     const std::string tool = scratch / "bin/xdg-email";
                                     // PATH holds only this folder while the script runs, so it
                                     // uses nothing but the shell's own echo and exit; /bin/sh is
                                     // named by its full path.
                                     testing::writeFileAt(
                                         tool,
                                         "#!/bin/sh\necho 'xdg-email: no method available "
                                         "for opening mailto:' >&2\nexit 3\n",
                                         true);
                                     return std::string("xdg-email");
                                 },
                                 std::string("bin"), "ended with status 3"},
                      NoMailCase{"OneThatCannotBeStarted",
                                 [](const TempDir& scratch) {
                                     const std::string tool = scratch / "not-a-program";
                                     // Plain text with the execute bits set gets past the
                                     // permission check, but it is neither a binary nor a script
                                     // with a #! line, so the system refuses to run it.
                                     testing::writeFileAt(tool, "just text\n", false);
                                     ::chmod(tool.c_str(), 0755);
                                     // A full path, not a name to look up, which is why this case
                                     // needs no PATH of its own.
                                     return tool;
                                 },
                                 std::nullopt, "could not be started"}),
    [](const ::testing::TestParamInfo<NoMailCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace tovimar

// The environment has to be complete before QApplication is made, as Qt picks its platform then.
// The 0 in the first setenv keeps a platform chosen from outside, while the 1 in the others
// replaces the user's real folders.
int main(int argc, char** argv) {
    // No display needed: the offscreen platform has windows, popups and an
    // in-process clipboard.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The file dialog keeps its history in the user's settings: a home of
    // the test's own.
    const tovimar::testing::TempDir home("tovimar-share-home");
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    // Made after home and so destroyed before it: the temporary folder is still there while Qt
    // shuts down. Qt takes its own options out of argc and argv first, and GoogleTest sees the
    // rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
