#include "platform/qt/application_qt.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWidget>

namespace tovimar {

bool QtApplication::isActive() const {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void QtApplication::activateIgnoringOtherApps() {
    auto activate = [](QWidget* window) {
        window->show();
        window->raise();
        window->activateWindow();
    };
    if (mainWindow_) {
        activate(mainWindow_);
        return;
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) activate(window);
    }
}

void QtApplication::terminate(int exitStatus) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app, [exitStatus] { QCoreApplication::exit(exitStatus); }, Qt::QueuedConnection);
}

}  // namespace tovimar
