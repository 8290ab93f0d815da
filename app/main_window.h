#pragma once
// The launcher's window: the layout of app/main_window.ui, the Qt adapters
// for its controls, and the single controller wired to them.
//
// The window creates the controller with its controls as outlets and the
// platform services it is given, and sends every action of its buttons and
// its menu to the controller. It does not call the application delegate
// hooks; the entry point does, on the event loop. Main thread only.

#include "controller/app_delegate.h"
#include "platform/qt/controls_qt.h"
#include "platform/qt/level_indicator_qt.h"

#include <QIcon>
#include <QMainWindow>
#include <QPointer>

#include <memory>

class QAction;

namespace Ui {
class MainWindow;
}

namespace tovimar {

// The start button as the controller sees it: the window's button, and the
// menu's start item, which sends the same action and so says the same thing
// ("Start Tovimar", or "Cancel" during a run). Everything but the title is
// the button's alone.
class StartButton final : public Button {
public:
    StartButton(QAbstractButton* button, QAction* menuItem);
    void setTitle(const std::string& title) override;
    std::string title() const override { return button_.title(); }
    void setEnabled(bool enabled) override { button_.setEnabled(enabled); }
    bool isEnabled() const override { return button_.isEnabled(); }
    int state() const override { return button_.state(); }
    void setState(int state) override { button_.setState(state); }

private:
    QtButton button_;
    QPointer<QAction> menuItem_;
};

// The application's icon from the bundle: every size of
// Contents/Resources/icons/hicolor/<size>/apps/<identifier>.png. A null icon
// when the bundle has none.
QIcon bundleIcon(const Bundle& bundle);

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
    // The window as the controller sees it (its window outlet), for the
    // platform's services to attach to.
    QtWindow& windowControl() { return window_; }

protected:
    // Closing the window quits; the controller may ask first.
    void closeEvent(QCloseEvent* event) override;

private:
    void connectActions();

    std::unique_ptr<Ui::MainWindow> ui_;
    // The outlets. Declared before the controller so they outlive it.
    QtWindow window_;
    QtView mainView_;
    QtTextField microphoneLabel_;
    StartButton startButton_;
    QtButton debugOutput_;
    QtButton shareButton_;
    QtMenu shareMenu_;
    QtProgressIndicator runningIndicator_;
    QtLevelIndicator microphoneLevel_;
    QtTextView* console_ = nullptr;
    std::unique_ptr<AppDelegate> controller_;
};

}  // namespace tovimar
