#include "platform/qt/sharing_qt.h"

#include "platform/alerts.h"
#include "platform/qt/controls_qt.h"
#include "platform/task.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace tovimar {

namespace {

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += "\n";
        text += items[i];
    }
    return text;
}

bool writeWhole(QFileDevice& file, const std::string& text) {
    return file.write(text.data(), static_cast<qint64>(text.size())) ==
           static_cast<qint64>(text.size());
}

void warn(QWidget* parent, const QString& text) {
    QMessageBox::warning(parent, QApplication::applicationDisplayName(), text);
}

// Where the menu's top-left corner goes so that it touches `edge` of `widget`.
QPoint popupPosition(QWidget* widget, QMenu& menu, RectEdge edge) {
    const QSize size = menu.sizeHint();
    switch (edge) {
        case RectEdge::minY:
            return widget->mapToGlobal(QPoint(0, widget->height()));
        case RectEdge::maxY:
            return widget->mapToGlobal(QPoint(0, -size.height()));
        case RectEdge::minX:
            return widget->mapToGlobal(QPoint(-size.width(), 0));
        case RectEdge::maxX:
            break;
    }
    return widget->mapToGlobal(QPoint(widget->width(), 0));
}

void saveToFile(QWidget* parent, const std::string& text) {
    const QString path = QFileDialog::getSaveFileName(
        parent, "Save Console Text", QDir::home().filePath(QtSharingServices::kFileName),
        "Text files (*.txt);;All files (*)");
    if (path.isEmpty()) return;
    // Written beside the target and moved into place, so a failed save never
    // leaves a cut-off file behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !writeWhole(file, text) || !file.commit()) {
        warn(parent, "The console text could not be saved to " + path + ": " + file.errorString());
    }
}

// How often a running mail program is looked at to learn its end.
constexpr int kMailProgramPollMs = 100;

// `name` as the shell would find it: a name with a "/" as it stands, else the
// first executable file of that name in PATH (empty entries, which would mean
// the working directory, are skipped).
std::optional<std::string> programInPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string remaining = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!remaining.empty()) {
        const std::size_t colon = remaining.find(':');
        const std::string directory = remaining.substr(0, colon);
        remaining = colon == std::string::npos ? "" : remaining.substr(colon + 1);
        if (directory.empty()) continue;
        const std::string candidate = directory + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// A recipient xdg-email takes as an address and nothing else: a plain
// name@host. xdg-email builds a mailto: link from it, so anything beyond that
// (a "mailto:" of its own, "?attach=", "&cc=", "%" escapes, white space)
// would become part of the message the mail program makes. The name: letters,
// digits, ".", "_", "+" and "-", not beginning with "." or "-" (an option);
// the host: labels of letters, digits and "-", joined by single dots.
bool isPlainAddress(const std::string& address) {
    const std::size_t at = address.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == address.size()) return false;
    const auto isAlnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    const std::string_view name(address.data(), at);
    if (name.front() == '.' || name.front() == '-' || name.back() == '.' ||
        name.find("..") != std::string_view::npos)
        return false;
    for (char c : name)
        if (!isAlnum(c) && c != '.' && c != '_' && c != '+' && c != '-') return false;
    std::size_t labelStart = at + 1;
    for (std::size_t i = at + 1; i <= address.size(); ++i) {
        if (i < address.size() && address[i] != '.') {
            if (!isAlnum(address[i]) && address[i] != '-') return false;
            continue;
        }
        if (i == labelStart || address[labelStart] == '-' || address[i - 1] == '-') return false;
        labelStart = i + 1;
    }
    return true;
}

// After the mail program failed: tells the user and offers the two other
// ways, so the text is not lost. Runs from the event loop, once whatever
// menu or dialog led here has closed.
void offerOtherWays(std::shared_ptr<Alerts> alerts, QPointer<QWidget> parent,
                    std::shared_ptr<const std::string> text, std::string recipient,
                    std::string problem) {
    QMetaObject::invokeMethod(
        qApp,
        [alerts, parent, text, recipient, problem] {
            AlertContent alert;
            alert.messageText = QtSharingServices::kNoMailMessage;
            alert.informativeText = "Copy the text or save it to a file, then send it to " +
                                    (recipient.empty() ? std::string("support") : recipient) +
                                    " yourself.\n\n(" + problem + ")";
            alert.style = AlertStyle::warning;
            alert.buttons = {QtSharingServices::kCopyTitle, QtSharingServices::kSaveTitle,
                             QtSharingServices::kCancelTitle};
            const long answer = alerts->runModal(alert);
            if (answer == kAlertFirstButtonReturn) {
                QGuiApplication::clipboard()->setText(QString::fromStdString(*text));
            } else if (answer == kAlertFirstButtonReturn + 1) {
                saveToFile(parent, *text);
            }
        },
        Qt::QueuedConnection);
}

// Sends `text` with the mail program and watches it to its end: one that
// cannot be started, or ends with a failure status, took nothing.
void email(const QtSharingServices& services, std::shared_ptr<Alerts> alerts,
           QPointer<QWidget> parent, std::shared_ptr<const std::string> text,
           const MailHeader& mail) {
    Result<std::shared_ptr<Task>> started = services.startEmail(*text, mail);
    if (!started) {
        offerOtherWays(std::move(alerts), parent, std::move(text), mail.recipient, started.error());
        return;
    }
    const std::shared_ptr<Task> task = *std::move(started);
    // The mail program may run for as long as its composer is open; it is
    // looked at from the event loop, never waited for.
    auto* watch = new QTimer(qApp);
    watch->setInterval(kMailProgramPollMs);
    const std::string tool = task->executable();
    QObject::connect(watch, &QTimer::timeout, watch,
                     [watch, task, tool, alerts, parent, text, recipient = mail.recipient] {
                         if (task->isRunning()) return;
                         watch->stop();
                         watch->deleteLater();
                         const int status = task->terminationStatus();
                         if (status == 0) return;
                         offerOtherWays(alerts, parent, text, recipient,
                                        tool + " ended with status " + std::to_string(status));
                     });
    watch->start();
}

}  // namespace

// The attachments' folder and each attachment's folder with the mail program
// that was given it.
struct QtSharingServices::Attachments {
    std::string folder;  // empty: none given
    struct Sent {
        std::string directory;
        std::shared_ptr<Task> mailProgram;  // null: it never ran
    };
    std::vector<Sent> sent;

    void removeReturned() {
        std::vector<Sent> kept;
        for (Sent& s : sent) {
            if (s.mailProgram && s.mailProgram->isRunning()) {
                kept.push_back(std::move(s));
                continue;
            }
            std::error_code error;
            std::filesystem::remove_all(s.directory, error);
        }
        sent = std::move(kept);
    }
};

QtSharingServices::QtSharingServices(std::shared_ptr<Alerts> alerts, std::string emailTool)
    : alerts_(std::move(alerts)),
      emailTool_(std::move(emailTool)),
      attachments_(std::make_shared<Attachments>()) {
    if (!qApp) return;
    std::weak_ptr<Attachments> weak = attachments_;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [weak] {
        if (const auto attachments = weak.lock()) attachments->removeReturned();
    });
}

QtSharingServices::~QtSharingServices() {
    // Copies made for the pickers share the attachments; the last one cleans.
    if (attachments_.use_count() == 1) attachments_->removeReturned();
}

void QtSharingServices::keepFilesInDirectory(const std::string& directory) {
    const std::filesystem::path folder = std::filesystem::path(directory) / kAttachmentsFolder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Private, also when it was there already; a symbolic link is not taken.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ::chmod(folder.c_str(), 0700) != 0) {
        attachments_->folder.clear();
        return;
    }
    attachments_->folder = folder.string();
    // What earlier runs left. remove_all does not follow symbolic links.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

void QtSharingServices::removeReturnedAttachments() { attachments_->removeReturned(); }

void QtSharingServices::showPicker(std::vector<std::string> items, const MailHeader& mail,
                                   Button& anchor, RectEdge edge) {
    auto* button = dynamic_cast<QtButton*>(&anchor);
    QWidget* widget = button ? button->widget() : nullptr;

    auto* menu = new QMenu(widget);
    menu->setObjectName("sharingServicePicker");
    // Deleted once the event loop turns after the menu has closed; an entry's
    // own work is done by then or runs on copies of its own.
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);

    const auto text = std::make_shared<const std::string>(joined(items));
    const QPointer<QWidget> parent = widget ? widget->window() : nullptr;
    const QtSharingServices services(*this);
    const std::vector<QString> titles = withMnemonics({kEmailTitle, kCopyTitle, kSaveTitle});
    menu->addAction(titles[0], [services, alerts = alerts_, text, parent, mail] {
        email(services, alerts, parent, text, mail);
    });
    menu->addAction(titles[1], [text] {
        QGuiApplication::clipboard()->setText(QString::fromStdString(*text));
    });
    menu->addAction(titles[2], [text, parent] {
        // The dialog runs from the event loop, once the menu has closed.
        QMetaObject::invokeMethod(
            qApp, [text, parent] { saveToFile(parent, *text); }, Qt::QueuedConnection);
    });

    menu->popup(widget ? popupPosition(widget, *menu, edge) : QCursor::pos());
    // The keyboard starts on the first service, and a screen reader says
    // which it is.
    menu->setActiveAction(menu->actions().constFirst());
}

Result<std::shared_ptr<Task>> QtSharingServices::startEmail(const std::string& text,
                                                            const MailHeader& mail) const {
    const std::optional<std::string> tool = programInPath(emailTool_);
    if (!tool) return Failure{emailTool_ + " was not found"};
    std::vector<std::string> arguments{"--utf8"};
    if (!mail.subject.empty()) arguments.insert(arguments.end(), {"--subject", mail.subject});
    bool attached = false;
    // xdg-email refuses an empty body, so an empty text gets none. A NUL byte
    // would cut an argument short.
    if (!text.empty() && text.size() <= kMaxBodyBytes && text.find('\0') == std::string::npos) {
        arguments.insert(arguments.end(), {"--body", text});
    } else if (!text.empty()) {
        std::string directory =
            attachments_->folder.empty() ? std::string() : attachments_->folder + "/mail-XXXXXX";
        // mkdtemp makes the folder with mode 0700.
        if (directory.empty() || !::mkdtemp(directory.data()))
            return Failure{"no folder for the attachment"};
        // The mail program reads the file after this returns; the folder
        // goes when the launcher quits, once that program has returned.
        attachments_->sent.push_back({directory, nullptr});
        const QString path = QString::fromStdString(directory + "/" + kFileName);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !writeWhole(file, text))
            return Failure{"the attachment could not be written: " +
                           file.errorString().toStdString()};
        file.close();
        arguments.insert(arguments.end(), {"--attach", path.toStdString()});
        attached = true;
    }
    if (isPlainAddress(mail.recipient)) arguments.push_back(mail.recipient);
    Result<std::shared_ptr<Task>> launched = Task::launchedTask(*tool, std::move(arguments));
    if (!launched) return Failure{*tool + " could not be started: " + launched.error()};
    std::shared_ptr<Task> task = *std::move(launched);
    if (attached) attachments_->sent.back().mailProgram = task;
    return task;
}

}  // namespace tovimar
