#pragma once
// The running application on QApplication. Main thread only.

#include "platform/application.h"

#include <QPointer>

class QWidget;

namespace tovimar {

class QtApplication final : public Application {
public:
    // `mainWindow`: the window that activation brings to the front; may be
    // given later with setMainWindow().
    explicit QtApplication(QWidget* mainWindow = nullptr) : mainWindow_(mainWindow) {}
    void setMainWindow(QWidget* window) { mainWindow_ = window; }

    // Whether the application has the keyboard focus (Qt::ApplicationActive).
    bool isActive() const override;
    // Shows, raises and activates the main window (or every visible top-level
    // window when none was given).
    void activateIgnoringOtherApps() override;
    // Queues QCoreApplication::exit(exitStatus) behind the work already posted,
    // so the current work item returns first. Also before the event loop has
    // started: the loop then ends as soon as it turns.
    void terminate(int exitStatus = 0) override;

private:
    QPointer<QWidget> mainWindow_;
};

}  // namespace tovimar
