#pragma once
// The launcher's window: the layout of app/main_window.ui, the Qt adapters
// for its controls, and the single controller wired to them.
//
// The window creates the controller with its controls as outlets and the
// platform services it is given, and sends every action of its buttons and
// its menu to the controller. It does not call the application delegate
// hooks; the entry point does, on the event loop. Main thread only.

#include "controller/app_delegate.h"
#include "platform/linux/controls_qt.h"
#include "platform/linux/level_indicator_qt.h"

#include <QMainWindow>

#include <memory>

namespace Ui {
class MainWindow;
}

namespace tovimar {

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    // The controller shares `services` with whoever made them.
    MainWindow(Bundle mainBundle, Services services, LaunchOptions options = {},
               QWidget* parent = nullptr);
    ~MainWindow() override;

    AppDelegate& controller() { return *controller_; }
    // The widgets of the layout, for tests.
    Ui::MainWindow& form() { return *ui_; }
    // The console's view; owned by the controller (its textBox).
    QtTextView& console() { return *console_; }
    QtButton& shareButton() { return shareButton_; }

private:
    void connectActions();

    std::unique_ptr<Ui::MainWindow> ui_;
    // The outlets. Declared before the controller so they outlive it.
    QtWindow window_;
    QtView mainView_;
    QtTextField microphoneLabel_;
    QtButton startButton_;
    QtButton debugOutput_;
    QtButton shareButton_;
    QtMenu shareMenu_;
    QtProgressIndicator runningIndicator_;
    QtLevelIndicator microphoneLevel_;
    QtTextView* console_ = nullptr;
    std::unique_ptr<AppDelegate> controller_;
};

}  // namespace tovimar
