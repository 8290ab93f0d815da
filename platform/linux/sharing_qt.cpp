#include "platform/linux/sharing_qt.h"

#include "platform/linux/controls_qt.h"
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
#include <QTemporaryDir>

#include <memory>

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

}  // namespace

void QtSharingServices::showPicker(std::vector<std::string> items, Button& anchor, RectEdge edge) {
    auto* button = dynamic_cast<QtButton*>(&anchor);
    QWidget* widget = button ? button->widget() : nullptr;

    auto* menu = new QMenu(widget);
    menu->setObjectName("sharingServicePicker");
    // Deleted once the event loop turns after the menu has closed; an entry's
    // own work is done by then or runs on copies of its own.
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);

    const auto text = std::make_shared<const std::string>(joined(items));
    const QPointer<QWidget> parent = widget ? widget->window() : nullptr;
    const std::string emailTool = emailTool_;
    menu->addAction(kEmailTitle, [text, parent, emailTool] {
        if (!QtSharingServices(emailTool).email(*text)) {
            warn(parent, "The e-mail program could not be started.");
        }
    });
    menu->addAction(kCopyTitle, [text] {
        QGuiApplication::clipboard()->setText(QString::fromStdString(*text));
    });
    menu->addAction(kSaveTitle, [text, parent] {
        // The dialog runs from the event loop, once the menu has closed.
        QMetaObject::invokeMethod(
            qApp, [text, parent] { saveToFile(parent, *text); }, Qt::QueuedConnection);
    });

    menu->popup(widget ? popupPosition(widget, *menu, edge) : QCursor::pos());
}

bool QtSharingServices::email(const std::string& text) const {
    std::vector<std::string> arguments{"--utf8"};
    // A NUL byte would cut an argument short.
    if (text.size() <= kMaxBodyBytes && text.find('\0') == std::string::npos) {
        arguments.insert(arguments.end(), {"--body", text});
    } else {
        QTemporaryDir directory(QDir::temp().filePath("tovimar-share-XXXXXX"));
        if (!directory.isValid()) return false;
        // The mail program reads the file after this returns.
        directory.setAutoRemove(false);
        const QString path = directory.filePath(kFileName);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !writeWhole(file, text)) return false;
        file.close();
        arguments.insert(arguments.end(), {"--attach", path.toStdString()});
    }
    const std::shared_ptr<Task> task = Task::launchedTask(emailTool_, std::move(arguments));
    return task->processIdentifier() != 0;
}

}  // namespace tovimar
