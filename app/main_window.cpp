/*
 * Lays out the window and joins it to one controller in both directions. The constructor wraps the
 * form's widgets in adapters, passes them to the controller as outlets and then connects the
 * buttons and menu items, whose signals call back into the controller with the sender. Closing the
 * window is put to the controller too, which may refuse.
 */
#include "app/main_window.h"

#include "ui_main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QPushButton>

namespace tovimar {

namespace {

// setupUi() makes the widgets as children of the window, which therefore owns them; the form holds
// plain pointers. It runs as ui_ is initialised, ahead of the adapters that take those pointers.
std::unique_ptr<Ui::MainWindow> makeForm(QMainWindow* window) {
    auto form = std::make_unique<Ui::MainWindow>();
    form->setupUi(window);
    return form;
}

}  // namespace

StartButton::StartButton(QAbstractButton* button, QAction* menuItem)
    : button_(button, {"&Start Tovimar", "&Cancel"}), menuItem_(menuItem) {}

void StartButton::setTitle(const std::string& title) {
    button_.setTitle(title);
    if (menuItem_) menuItem_->setText(button_.textFor(title));
}

QIcon bundleIcon(const Bundle& bundle) {
    QIcon icon;
    const QDir theme(QString::fromStdString(bundle.resourcePath() + "/icons/hicolor"));
    const QString file = "apps/" + QString::fromStdString(bundle.bundleIdentifier()) + ".png";
    for (const QString& size : theme.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A size folder such as 48x48 counts only if it holds the identifier's PNG under apps;
        // with no match the icon stays null.
        if (theme.exists(size + "/" + file)) icon.addFile(theme.filePath(size + "/" + file));
    }
    return icon;
}

MainWindow::MainWindow(Bundle mainBundle, Services services, LaunchOptions options, QWidget* parent)
    : QMainWindow(parent),
      ui_(makeForm(this)),
      window_(this),
      mainView_(ui_->mainView),
      microphoneLabel_(ui_->microphoneLabel),
      startButton_(ui_->startButton, ui_->actionStartTovimar),
      debugOutput_(ui_->debugOutput),
      shareButton_(ui_->shareButton),
      shareMenu_(ui_->shareMenu),
      runningIndicator_(ui_->runningIndicator),
      microphoneLevel_(ui_->microphoneLevel) {
    // Must come before mainBundle is moved into the controller below.
    setWindowIcon(bundleIcon(mainBundle));
    auto console = std::make_unique<QtTextView>(ui_->textBox);
    // Taken before ownership moves to the controller, so the pointer is good only as long as the
    // controller keeps its textBox.
    console_ = console.get();

    Outlets outlets;
    outlets.window = &window_;
    outlets.mainView = &mainView_;
    outlets.microphoneLabel = &microphoneLabel_;
    outlets.textBox = std::move(console);
    outlets.startButton = &startButton_;
    outlets.debugOutput = &debugOutput_;
    outlets.shareMenu = &shareMenu_;
    outlets.runningIndicator = &runningIndicator_;
    outlets.microphoneLevel = &microphoneLevel_;
    controller_ = std::make_unique<AppDelegate>(std::move(mainBundle), std::move(outlets), services,
                                                std::move(options));
    connectActions();
}

// Defined here because the header only forward-declares Ui::MainWindow, and deleting the form
// needs the complete type.
MainWindow::~MainWindow() = default;

void MainWindow::closeEvent(QCloseEvent* event) {
    if (controller_->applicationShouldTerminate()) {
        event->accept();
    } else {
        event->ignore();
    }
}

void MainWindow::connectActions() {
    AppDelegate* c = controller_.get();
    connect(ui_->startButton, &QPushButton::clicked, this,
            [c, b = ui_->startButton] { c->startWineScript(b); });
    connect(ui_->shareButton, &QPushButton::clicked, this,
            [c, b = &shareButton_] { c->onShareButton(b); });

    const std::pair<QAction*, void (AppDelegate::*)(Sender)> menu[] = {
        {ui_->actionStartTovimar, &AppDelegate::startWineScript},
        {ui_->actionStartWine, &AppDelegate::startWine},
        {ui_->actionCheckMicrophone, &AppDelegate::checkMicrophone},
        {ui_->actionKillAll, &AppDelegate::killAll},
        {ui_->actionResetPermissions, &AppDelegate::resetPermissions},
        {ui_->actionResetConfiguration, &AppDelegate::resetConfiguration},
        {ui_->actionQuit, &AppDelegate::quitNow},
    };
    for (const auto& [item, action] : menu) {
        // Item and action are captured by value, since the table is local and is gone by the time
        // a signal fires.
        connect(item, &QAction::triggered, this, [c, item, action] { (c->*action)(item); });
    }
}

}  // namespace tovimar
