#pragma once
// The window's controls on Qt widgets.
//
// Each adapter refers to a widget owned by the window layout and does not own
// it; an adapter whose widget has gone does nothing and reports defaults. Main
// thread only, like the widgets.

#include "platform/controls.h"

#include <QPointer>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QAbstractButton;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QTimer;
class QWidget;

namespace tovimar {

// Any widget as a plain view.
class QtView final : public View {
public:
    explicit QtView(QWidget* widget);
    QWidget* widget() const;

private:
    QPointer<QWidget> widget_;
};

// A push button or a check box. The title is the button's text; the state is
// 1 while a checkable button is checked, and always 0 for a push button.
class QtButton final : public Button {
public:
    explicit QtButton(QAbstractButton* button);
    void setTitle(const std::string& title) override;
    std::string title() const override;
    void setEnabled(bool enabled) override;
    bool isEnabled() const override;
    int state() const override;
    void setState(int state) override;
    QAbstractButton* widget() const;

private:
    QPointer<QAbstractButton> button_;
};

class QtTextField final : public TextField {
public:
    explicit QtTextField(QLabel* label);
    void setStringValue(const std::string& value) override;
    std::string stringValue() const override;

private:
    QPointer<QLabel> label_;
};

// A busy indicator: a progress bar in busy mode (range 0..0), shown only while
// it animates. Its place in the layout is kept while it is hidden.
class QtProgressIndicator final : public ProgressIndicator {
public:
    explicit QtProgressIndicator(QProgressBar* bar);
    void startAnimation() override;
    void stopAnimation() override;
    bool isAnimating() const override;

private:
    QPointer<QProgressBar> bar_;
    bool animating_ = false;
};

class QtWindow final : public Window {
public:
    explicit QtWindow(QWidget* window);
    void orderFront() override;

private:
    QPointer<QWidget> window_;
};

class QtMenu final : public Menu {
public:
    explicit QtMenu(QMenu* menu);

private:
    QPointer<QMenu> menu_;
};

// The console over a read-only QPlainTextEdit.
//
// The text storage is this object's own copy of the text, exactly as appended
// (line breaks of any kind included); string() and setString() work on it at
// once and never wait for the screen. The widget shows the storage and catches
// up with it in pieces: a zero-delay timer inserts the text not yet shown in
// slices sized so that each takes about `sliceBudget` of main-thread time,
// then returns to the event loop. A flood of appends therefore keeps the
// window responsive, and every byte reaches the widget in order.
//
// The storage is a list of blocks of at most 1 MiB, so an append copies only
// the appended text and never moves what is already stored, however long the
// console is; inserting a slice at the end of the widget costs in proportion
// to the slice. The widget never keeps an undo history of the console.
//
// Lines are never wrapped at the view's width. The widget lays out a line
// whole each time it grows, so a line longer than kDisplayLineBytes (far
// wider than any screen) is shown continued on further display lines of that
// length; the storage, and so string(), keeps it as one line.
class QtTextView final : public TextView {
public:
    static constexpr std::size_t kDisplayLineBytes = 4 * 1024;

    explicit QtTextView(QPlainTextEdit* edit,
                        std::chrono::milliseconds sliceBudget = std::chrono::milliseconds(20));
    ~QtTextView() override;

    void appendToStorage(std::string_view text) override;
    std::string string() const override;
    void setString(const std::string& text) override;
    void scrollToEndOfDocument() override;
    void setUsesAdaptiveColorMappingForDarkAppearance(bool on) override;
    void setWidthTracksTextView(bool tracks) override;

    // Bytes of the storage (string().size() without the copy).
    std::size_t storedBytes() const { return storedBytes_; }
    // Bytes of the storage that the widget does not show yet.
    std::size_t pendingBytes() const { return storedBytes_ - shownBytes_; }
    // Shows everything at once, without slicing (for tests and shutdown).
    void flushNow();
    QPlainTextEdit* widget() const;
    bool usesAdaptiveColorMapping() const { return adaptiveColorMapping_; }

private:
    void store(std::string_view text);
    void scheduleShow();
    void showSlice();
    void showPiece(std::size_t bytes);
    void scrollWidgetToEnd();

    QPointer<QPlainTextEdit> edit_;
    std::unique_ptr<QTimer> timer_;
    std::chrono::milliseconds sliceBudget_;
    std::vector<std::string> blocks_;
    std::size_t storedBytes_ = 0;
    // What the widget shows: a byte count, and where it ends in the blocks.
    std::size_t shownBytes_ = 0;
    std::size_t shownBlock_ = 0;
    std::size_t shownOffset_ = 0;
    // Bytes of the widget's last display line.
    std::size_t shownLineBytes_ = 0;
    // Bytes the next slice inserts; adapted to the measured cost.
    std::size_t sliceBytes_ = 64 * 1024;
    bool scrollWanted_ = false;
    bool adaptiveColorMapping_ = false;
};

}  // namespace tovimar
