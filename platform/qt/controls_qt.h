#pragma once
// The window's controls on Qt widgets.
//
// Each adapter refers to a widget owned by the window layout and does not own
// it; an adapter whose widget has gone does nothing and reports defaults. Main
// thread only, like the widgets.

#include "platform/controls.h"
#include "platform/text_store.h"

#include <QPointer>
#include <QString>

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

// A title as the user sees it: `text` with its mnemonic marker taken out
// ("&Start" reads "Start", "&&" reads "&").
std::string visibleTitle(const QString& text);

// Plain `titles` of buttons or menu items shown together, as texts with a
// mnemonic each: the marker on the first letter of one of a title's words
// whose key no earlier title has taken, else on any letter or digit whose
// key is free, else none. An "&" of a title is shown as it stands.
std::vector<QString> withMnemonics(const std::vector<std::string>& titles);

// A push button or a check box. The title is the button's text as the user
// sees it; the state is 1 while a checkable button is checked, and always 0
// for a push button.
//
// `mnemonicTitles` are titles written with their mnemonic ("&Start Tovimar"):
// a title set that reads like one of them gets its mnemonic (Alt+S), any
// other is shown as it stands (an "&" in it is a plain "&").
class QtButton final : public Button {
public:
    explicit QtButton(QAbstractButton* button, std::vector<std::string> mnemonicTitles = {});
    void setTitle(const std::string& title) override;
    std::string title() const override;
    void setEnabled(bool enabled) override;
    bool isEnabled() const override;
    int state() const override;
    void setState(int state) override;
    QAbstractButton* widget() const;
    // `title` as the button's text: with its mnemonic, when one is known.
    QString textFor(const std::string& title) const;

private:
    QPointer<QAbstractButton> button_;
    std::vector<std::string> mnemonicTitles_;
};

// A label. Its text is its accessible name (the layout gives it none of its
// own, only a description), so a screen reader reads what it says and hears
// each change as a change of the name.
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
//
// The style animates a busy bar at the display's frame rate (about 60 frames
// a second, each an image sent to the display server), which would be nearly
// all the launcher's cost while it waits. The indicator moves the style's
// animation on itself, once every frameInterval(), so the bar looks and moves
// as before, in fewer and larger steps; while the window is hidden or
// minimised nothing is animated or repainted.
class QtProgressIndicator final : public ProgressIndicator {
public:
    static constexpr std::chrono::milliseconds kFrameInterval{125};

    explicit QtProgressIndicator(QProgressBar* bar);
    ~QtProgressIndicator() override;
    void startAnimation() override;
    void stopAnimation() override;
    bool isAnimating() const override;

    // At most one frame in `interval`; zero lets every frame of the style
    // through (for comparison in the benchmark).
    void setFrameInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds frameInterval() const { return frameInterval_; }
    // Frames the bar has been let to repaint since it was made.
    long framesShown() const { return framesShown_; }

private:
    class FrameFilter;

    QPointer<QProgressBar> bar_;
    std::unique_ptr<FrameFilter> filter_;
    bool animating_ = false;
    std::chrono::milliseconds frameInterval_ = kFrameInterval;
    long framesShown_ = 0;
};

class QtWindow final : public Window {
public:
    explicit QtWindow(QWidget* window);
    void orderFront() override;
    // The window's widget; null once it is gone.
    QWidget* widget() const;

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
// The text storage (a TextStore, platform/text_store.h) is this object's own
// copy of the whole text, exactly as appended (line breaks of any kind
// included), one byte per byte: in memory blocks of at most 1 MiB, or, once
// keepTextInDirectory() has found a place for one, in an unnamed file there
// (it goes with the view). Memory keeps only the last kKeptInMemoryBytes
// once a file was asked for and cannot be had (a full disk), and says so in
// the text's first line. An append copies only the appended text; string()
// and setString() work on the storage at once and never wait for the screen.
// Share, copy, save and the transcript take their text from the storage, so
// they always get every byte.
//
// The widget shows only the storage's last part, at most about
// kShownCharacters characters, and once earlier text has left it, its first
// line is kEarlierTextNote. It catches up with the storage in pieces: a
// zero-delay timer takes what has grown beyond the bound off the top, then
// inserts text not yet shown, in slices sized so that each takes about
// `sliceBudget` of main-thread time, and returns to the event loop; while it
// catches up the widget paints at most every kPaintInterval, in a turn of its
// own. Text that is already more than kShownCharacters behind the end when
// its turn comes would only be taken off again, so it is passed over: under a
// flood the widget keeps up with the end, and the window stays responsive.
// The bound is what keeps every step short: now and then Qt compacts a
// document's text in one step whose time grows with the document (15 to 30 ms
// at 8 Mi characters, about 5 ms at 2 Mi). The widget never keeps an undo
// history of the console.
//
// With setWidthTracksTextView(true) lines wrap at the view's width, at spaces
// where they can and anywhere in a word (a path) wider than the view; the
// wrap is only the widget's, the storage keeps each line as it came. The
// widget lays out a line whole each time it grows, so a line longer than
// kDisplayLineBytes is shown continued on further display lines of that
// length; the storage, and so string(), keeps it as one line.
class QtTextView final : public TextView {
public:
    static constexpr std::size_t kDisplayLineBytes = 512;
    static constexpr std::size_t kShownCharacters = 2 * 1024 * 1024;
    static constexpr const char* kEarlierTextNote =
        "[Earlier output is not shown here. The shared and saved copies of the console hold "
        "all of it.]\n";
    // When no file can be had for the text (none can be made, or the disk is
    // full), memory keeps about this much of its end; string() then begins
    // with a line that says the earlier text was lost (kLostTextDiskFullNote
    // on a full disk), and so do the shared and saved copies and the note the
    // widget shows.
    static constexpr std::size_t kKeptInMemoryBytes = TextStore::kKeptInMemoryBytes;
    static constexpr const char* kLostTextDiskFullNote = TextStore::kLostTextDiskFullNote;

    explicit QtTextView(QPlainTextEdit* edit,
                        std::chrono::milliseconds sliceBudget = std::chrono::milliseconds(3));
    ~QtTextView() override;

    void keepTextInDirectory(const std::string& directory) override;
    void appendToStorage(std::string_view text) override;
    std::string string() const override;
    std::size_t length() const override { return storedBytes(); }
    std::string substring(std::size_t offset, std::size_t count) const override;
    void setString(const std::string& text) override;
    void scrollToEndOfDocument() override;
    void setUsesAdaptiveColorMappingForDarkAppearance(bool on) override;
    void setWidthTracksTextView(bool tracks) override;

    // Bytes appended to the storage since the last setString(): string().size()
    // without the copy, unless text was lost (then string() holds less).
    std::size_t storedBytes() const;
    // Bytes of the storage that the widget has neither shown nor passed over.
    std::size_t pendingBytes() const { return storedBytes() - shownBytes_; }
    // Whether the widget has caught up with the storage: nothing left to
    // show or pass over, and nothing beyond its bound.
    bool isCaughtUp() const;
    // Whether the storage is in a file (keepTextInDirectory found a place).
    bool keepsTextInFile() const;
    // Shows everything at once, without slicing (for tests and shutdown).
    void flushNow();
    QPlainTextEdit* widget() const;
    bool usesAdaptiveColorMapping() const { return adaptiveColorMapping_; }

private:
    void scheduleShow();
    void showSlice();
    // Passes over pending text that is more than kShownCharacters behind.
    void passOverUnseenText();
    // Puts kEarlierTextNote up as the widget's first line, once.
    void showEarlierTextNote();
    // Takes text beyond kShownCharacters off the widget's top (below the
    // note), at most `maxCharacters` of it, in whole display lines. Returns
    // whether it took anything off.
    bool trimTop(std::size_t maxCharacters);
    void showPiece(std::size_t bytes);
    void scrollWidgetToEnd();

    QPointer<QPlainTextEdit> edit_;
    std::unique_ptr<QTimer> timer_;
    std::chrono::milliseconds sliceBudget_;
    std::unique_ptr<TextStore> storage_;
    // How far the widget has caught up with the storage, in its bytes.
    std::size_t shownBytes_ = 0;
    // Bytes of the widget's last display line.
    std::size_t shownLineBytes_ = 0;
    // The widget's first line is kEarlierTextNote, or the storage's note of
    // lost text (noteSaysLost_).
    bool noteShown_ = false;
    bool noteSaysLost_ = false;
    // Bytes the next slice inserts; adapted to the measured cost.
    std::size_t sliceBytes_ = 16 * 1024;
    bool scrollWanted_ = false;
    bool adaptiveColorMapping_ = false;
    // While catching up the widget paints this often.
    static constexpr std::chrono::milliseconds kPaintInterval{40};
    std::chrono::steady_clock::time_point lastPaint_{};
};

}  // namespace tovimar
