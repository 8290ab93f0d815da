#include "platform/qt/controls_qt.h"

#include "platform/unnamed_file.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSet>
#include <QSizePolicy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

namespace tovimar {

namespace {

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// `piece` as the widget shows it: a line that grows beyond
// QtTextView::kDisplayLineBytes is continued on a new display line (at a
// character's start). `lineBytes` is the length of the widget's last line
// before the piece, and after it on return.
std::string displayed(std::string_view piece, std::size_t& lineBytes) {
    std::string out;
    out.reserve(piece.size() + piece.size() / QtTextView::kDisplayLineBytes + 1);
    std::size_t i = 0;
    while (i < piece.size()) {
        const std::size_t lineEnd = piece.find_first_of("\n\r", i);
        const std::size_t runEnd = lineEnd == std::string_view::npos ? piece.size() : lineEnd;
        // The part of the run that still fits on the current display line.
        while (runEnd - i > QtTextView::kDisplayLineBytes - lineBytes) {
            std::size_t cut = i + (QtTextView::kDisplayLineBytes - lineBytes);
            while (cut > i && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80) --cut;
            out.append(piece.substr(i, cut - i)).push_back('\n');
            i = cut;
            lineBytes = 0;
        }
        out.append(piece.substr(i, runEnd - i));
        lineBytes += runEnd - i;
        i = runEnd;
        if (lineEnd != std::string_view::npos) {
            out.push_back(piece[lineEnd]);
            lineBytes = 0;
            ++i;
        }
    }
    return out;
}

// The length at which `piece` may be cut at most `wanted` bytes in, without
// splitting a UTF-8 character or a "\r\n" pair. Never 0 when `wanted` is
// not, so showing always makes progress.
std::size_t cutLength(std::string_view piece, std::size_t wanted) {
    if (wanted >= piece.size()) return piece.size();
    std::size_t cut = wanted;
    // Back up over at most three continuation bytes to a character's start.
    for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80;
         ++i)
        --cut;
    if (cut > 0 && piece[cut - 1] == '\r' && piece[cut] == '\n') --cut;
    return cut > 0 ? cut : wanted;
}

// Where the marker goes in `title`: the first letter of a word whose key is
// free, else any letter whose key is free; -1 for none.
qsizetype mnemonicPlace(const QString& title, const QSet<QChar>& taken) {
    const auto free = [&](qsizetype i) {
        return title[i].isLetterOrNumber() && !taken.contains(title[i].toLower());
    };
    for (qsizetype i = 0; i < title.size(); ++i)
        if ((i == 0 || title[i - 1].isSpace()) && free(i)) return i;
    for (qsizetype i = 0; i < title.size(); ++i)
        if (free(i)) return i;
    return -1;
}

}  // namespace

// --- QtView ---

QtView::QtView(QWidget* widget) : widget_(widget) {}

QWidget* QtView::widget() const { return widget_; }

// --- QtButton ---

std::string visibleTitle(const QString& text) {
    QString visible;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        visible += text[i];
    }
    return visible.toStdString();
}

std::vector<QString> withMnemonics(const std::vector<std::string>& titles) {
    std::vector<QString> texts;
    QSet<QChar> taken;
    for (const std::string& title : titles) {
        const QString plain = QString::fromStdString(title);
        const qsizetype place = mnemonicPlace(plain, taken);
        QString text;
        for (qsizetype i = 0; i < plain.size(); ++i) {
            if (i == place) text += u'&';
            text += plain[i];
            if (plain[i] == u'&') text += u'&';
        }
        if (place >= 0) taken.insert(plain[place].toLower());
        texts.push_back(text);
    }
    return texts;
}

QtButton::QtButton(QAbstractButton* button, std::vector<std::string> mnemonicTitles)
    : button_(button), mnemonicTitles_(std::move(mnemonicTitles)) {}

QString QtButton::textFor(const std::string& title) const {
    for (const std::string& withMnemonic : mnemonicTitles_) {
        const QString text = QString::fromStdString(withMnemonic);
        if (visibleTitle(text) == title) return text;
    }
    return QString::fromStdString(title).replace(u'&', QStringLiteral("&&"));
}

void QtButton::setTitle(const std::string& title) {
    if (button_) button_->setText(textFor(title));
}

std::string QtButton::title() const { return button_ ? visibleTitle(button_->text()) : ""; }

void QtButton::setEnabled(bool enabled) {
    if (button_) button_->setEnabled(enabled);
}

bool QtButton::isEnabled() const { return button_ && button_->isEnabled(); }

int QtButton::state() const {
    return button_ && button_->isCheckable() && button_->isChecked() ? ControlStateOn
                                                                     : ControlStateOff;
}

void QtButton::setState(int state) {
    if (button_ && button_->isCheckable()) button_->setChecked(state == ControlStateOn);
}

QAbstractButton* QtButton::widget() const { return button_; }

// --- QtTextField ---

QtTextField::QtTextField(QLabel* label) : label_(label) {}

void QtTextField::setStringValue(const std::string& value) {
    if (!label_) return;
    // QLabel names itself by its text and tells assistive technology of each
    // new name, as long as no fixed accessible name stands in the way.
    label_->setText(QString::fromStdString(value));
}

std::string QtTextField::stringValue() const { return label_ ? label_->text().toStdString() : ""; }

// --- QtProgressIndicator ---

// Stands between the style's animation and the bar. The style animates a
// busy bar with an animation object of its own, a child of the bar, driven by
// Qt's animation timer at the display's frame rate; each of its frames reaches
// the bar as a StyleAnimationUpdate event, which makes the bar repaint. The
// filter pauses that animation as soon as it sees it run, which stops the
// frame-rate timer, and moves it on itself once every frame interval by the
// time that has passed, so the stripes travel as fast as before in fewer
// steps. An update the bar does not take (hidden, or its window minimised)
// stops the style's animation; the style makes a new one when the bar is
// painted again, and the filter takes that one over the same way. With a zero
// interval the style's animation runs as it would without the filter.
class QtProgressIndicator::FrameFilter final : public QObject {
public:
    explicit FrameFilter(QtProgressIndicator& owner) : owner_(owner) {
        timer_.setTimerType(Qt::CoarseTimer);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { step(); });
    }

    void setRunning(bool running) {
        if (running && owner_.frameInterval_.count() > 0) {
            timer_.start(owner_.frameInterval_);
        } else {
            timer_.stop();
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::StyleAnimationUpdate) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->isVisible() || widget->window()->isMinimized()) return false;
        if (stepping_ || owner_.frameInterval_.count() == 0) {
            ++owner_.framesShown_;
            return false;
        }
        // A frame of the style's own timer: this one is shown, and the
        // animation goes on only by step() from now on.
        takeOver(*widget);
        ++owner_.framesShown_;
        return false;
    }

private:
    void takeOver(QWidget& bar) {
        for (QAbstractAnimation* animation :
             bar.findChildren<QAbstractAnimation*>(Qt::FindDirectChildrenOnly)) {
            if (animation->state() != QAbstractAnimation::Running) continue;
            animation->pause();
            animation_ = animation;
            lastStep_ = std::chrono::steady_clock::now();
        }
    }

    void step() {
        if (!animation_ || animation_->state() != QAbstractAnimation::Paused) return;
        const auto now = std::chrono::steady_clock::now();
        const auto passed =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - lastStep_).count();
        lastStep_ = now;
        stepping_ = true;
        animation_->setCurrentTime(animation_->currentTime() + static_cast<int>(passed));
        stepping_ = false;
    }

    QtProgressIndicator& owner_;
    QTimer timer_;
    QPointer<QAbstractAnimation> animation_;
    std::chrono::steady_clock::time_point lastStep_{};
    bool stepping_ = false;
};

QtProgressIndicator::QtProgressIndicator(QProgressBar* bar)
    : bar_(bar), filter_(std::make_unique<FrameFilter>(*this)) {
    if (!bar_) return;
    bar_->installEventFilter(filter_.get());
    bar_->setRange(0, 0);  // busy mode
    bar_->setTextVisible(false);
    QSizePolicy policy = bar_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    bar_->setSizePolicy(policy);
    bar_->setVisible(false);
}

void QtProgressIndicator::startAnimation() {
    animating_ = true;
    if (bar_) bar_->setVisible(true);
    filter_->setRunning(true);
}

void QtProgressIndicator::stopAnimation() {
    animating_ = false;
    if (bar_) bar_->setVisible(false);
    filter_->setRunning(false);
}

bool QtProgressIndicator::isAnimating() const { return animating_; }

QtProgressIndicator::~QtProgressIndicator() {
    if (bar_) bar_->removeEventFilter(filter_.get());
}

void QtProgressIndicator::setFrameInterval(std::chrono::milliseconds interval) {
    frameInterval_ = std::max(interval, std::chrono::milliseconds(0));
    filter_->setRunning(animating_);
}

// --- QtWindow ---

QtWindow::QtWindow(QWidget* window) : window_(window) {}

QWidget* QtWindow::widget() const { return window_; }

void QtWindow::orderFront() {
    if (!window_) return;
    window_->show();
    window_->raise();
}

// --- QtMenu ---

QtMenu::QtMenu(QMenu* menu) : menu_(menu) {}

// --- QtTextView ---

QtTextView::QtTextView(QPlainTextEdit* edit, std::chrono::milliseconds sliceBudget)
    : edit_(edit),
      timer_(std::make_unique<QTimer>()),
      sliceBudget_(sliceBudget),
      storage_(std::make_unique<TextStore>()) {
    timer_->setSingleShot(true);
    timer_->setInterval(0);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { showSlice(); });
    if (!edit_) return;
    edit_->setReadOnly(true);
    edit_->setUndoRedoEnabled(false);
    edit_->document()->setUndoRedoEnabled(false);
    // Whatever the layout put in the view is the storage's starting text.
    const std::string text = edit_->toPlainText().toStdString();
    storage_->append(text);
    shownBytes_ = text.size();
    const std::size_t lastBreak = text.find_last_of("\n\r");
    shownLineBytes_ =
        std::min(kDisplayLineBytes,
                 lastBreak == std::string::npos ? text.size() : text.size() - lastBreak - 1);
}

QtTextView::~QtTextView() = default;

QPlainTextEdit* QtTextView::widget() const { return edit_; }

void QtTextView::keepTextInDirectory(const std::string& directory) {
    storage_->moveToFile([&directory] {
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        return openUnnamedFile(directory);
    });
}

bool QtTextView::keepsTextInFile() const { return storage_->inFile(); }

bool QtTextView::isCaughtUp() const {
    if (pendingBytes() > 0) return false;
    return !edit_ ||
           static_cast<std::size_t>(edit_->document()->characterCount()) <= kShownCharacters + 1;
}

std::size_t QtTextView::storedBytes() const { return storage_->size(); }

void QtTextView::appendToStorage(std::string_view text) {
    if (text.empty()) return;
    storage_->append(text);
    scheduleShow();
}

std::string QtTextView::string() const { return storage_->whole(); }

std::string QtTextView::substring(std::size_t offset, std::size_t count) const {
    return storage_->read(offset, count);
}

void QtTextView::setString(const std::string& text) {
    storage_->clear();
    storage_->append(text);
    shownBytes_ = shownLineBytes_ = 0;
    noteShown_ = noteSaysLost_ = false;
    if (edit_) {
        edit_->clear();
        edit_->document()->setUndoRedoEnabled(false);
    }
    scheduleShow();
}

void QtTextView::scrollToEndOfDocument() {
    scrollWanted_ = true;
    // With text still to show, each slice scrolls once it is in.
    if (pendingBytes() == 0) scrollWidgetToEnd();
}

void QtTextView::setUsesAdaptiveColorMappingForDarkAppearance(bool on) {
    // Qt's palette already follows the system's light or dark appearance.
    adaptiveColorMapping_ = on;
}

void QtTextView::setWidthTracksTextView(bool tracks) {
    if (!edit_) return;
    edit_->setLineWrapMode(tracks ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    // A path has no spaces to break at: it is broken anywhere rather than run
    // past the right edge.
    edit_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void QtTextView::flushNow() {
    timer_->stop();
    if (!edit_) return;
    passOverUnseenText();
    if (pendingBytes() > 0) showPiece(pendingBytes());
    trimTop(std::numeric_limits<std::size_t>::max());
    if (scrollWanted_) scrollWidgetToEnd();
    edit_->setUpdatesEnabled(true);
}

void QtTextView::scheduleShow() {
    if (!edit_) {
        shownBytes_ = storedBytes();
        return;
    }
    if (!timer_->isActive()) timer_->start();
}

void QtTextView::showSlice() {
    if (!edit_) return;
    const auto started = std::chrono::steady_clock::now();
    // The widget paints in a turn of its own, not inside the slice, and
    // while it catches up at most every kPaintInterval.
    if (edit_->updatesEnabled()) edit_->setUpdatesEnabled(false);
    passOverUnseenText();
    if (noteShown_) showEarlierTextNote();
    // What the last slice pushed past the bound comes off first.
    const bool trimmed = trimTop(sliceBytes_);
    const std::size_t bytes = std::min(pendingBytes(), sliceBytes_);
    if (bytes > 0) showPiece(bytes);
    if (scrollWanted_) scrollWidgetToEnd();
    const auto sliceEnd = std::chrono::steady_clock::now();
    if (pendingBytes() == 0 || sliceEnd - lastPaint_ >= kPaintInterval) {
        edit_->setUpdatesEnabled(true);
        lastPaint_ = sliceEnd;
    }
    const auto elapsed = sliceEnd - started;

    // Size the next slice from what this one cost, only when it was a full
    // one (a small tail says little about the rate); grow by at most half.
    if (bytes == sliceBytes_) {
        const double seconds = std::max(std::chrono::duration<double>(elapsed).count(), 1e-4);
        const double budget = std::chrono::duration<double>(sliceBudget_).count();
        const double next = static_cast<double>(bytes) * budget / seconds;
        const double capped = std::min(next, 1.5 * static_cast<double>(sliceBytes_));
        sliceBytes_ = static_cast<std::size_t>(std::clamp(capped, 4096.0, 16.0 * 1024 * 1024));
    }
    // Beyond the bound the next slice trims, as long as trimming gets on.
    if (pendingBytes() > 0 || ((trimmed || bytes > 0) && !isCaughtUp())) timer_->start();
}

void QtTextView::passOverUnseenText() {
    if (pendingBytes() <= kShownCharacters) return;
    // Resume at the first line that begins in the last kShownCharacters
    // bytes (or at a character's start, in a line longer than that).
    std::size_t resume = storedBytes() - kShownCharacters;
    const std::string window = storage_->read(resume, 64 * 1024);
    const std::size_t lineEnd = window.find_first_of("\n\r");
    if (lineEnd != std::string::npos) {
        resume += lineEnd + 1;
        if (window[lineEnd] == '\r' && lineEnd + 1 < window.size() && window[lineEnd + 1] == '\n')
            ++resume;
    } else {
        for (std::size_t i = 0;
             i < 3 && i < window.size() && (static_cast<unsigned char>(window[i]) & 0xC0) == 0x80;
             ++i)
            ++resume;
    }
    shownBytes_ = resume;
    // What the widget shows next starts a line of its own.
    if (shownLineBytes_ > 0) {
        QTextCursor end(edit_->document());
        end.movePosition(QTextCursor::End);
        end.insertText(QStringLiteral("\n"));
        shownLineBytes_ = 0;
    }
    showEarlierTextNote();
}

void QtTextView::showEarlierTextNote() {
    // Once text was lost, the note says so instead.
    const bool lost = !storage_->lostNote().empty();
    if (noteShown_ && noteSaysLost_ == lost) return;
    QTextCursor start(edit_->document());
    start.movePosition(QTextCursor::Start);
    if (noteShown_) {
        start.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        start.removeSelectedText();
    }
    const std::string& note = lost ? storage_->lostNote() : std::string(kEarlierTextNote);
    start.insertText(QString::fromUtf8(note.data(), static_cast<qsizetype>(note.size())));
    noteShown_ = true;
    noteSaysLost_ = lost;
}

bool QtTextView::trimTop(std::size_t maxCharacters) {
    QTextDocument* document = edit_->document();
    // characterCount() holds one more than the text: the last line's end.
    if (static_cast<std::size_t>(document->characterCount()) <= kShownCharacters + 1) return false;
    showEarlierTextNote();
    const auto count = static_cast<std::size_t>(document->characterCount());
    const std::size_t excess = std::min(count - kShownCharacters - 1, maxCharacters);
    const int noteEnd = document->firstBlock().next().position();
    // Whole display lines only: through the line the cut falls in, so that
    // the widget is within its bound afterwards.
    const int target = noteEnd + static_cast<int>(excess);
    QTextBlock line = document->findBlock(target);
    if (line.position() < target && line.next().isValid()) line = line.next();
    const int cut = line.position();
    if (cut <= noteEnd) return false;
    QTextCursor range(document);
    range.setPosition(noteEnd);
    range.setPosition(cut, QTextCursor::KeepAnchor);
    range.removeSelectedText();
    return true;
}

void QtTextView::showPiece(std::size_t bytes) {
    // The piece, and the few bytes after it that decide where it may be cut.
    const std::string piece = storage_->read(shownBytes_, bytes + 4);
    const std::size_t length = cutLength(piece, bytes);

    QTextCursor end(edit_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(
        toQString(displayed(std::string_view(piece).substr(0, length), shownLineBytes_)));
    shownBytes_ += length;
}

void QtTextView::scrollWidgetToEnd() {
    if (!edit_) return;
    QScrollBar* bar = edit_->verticalScrollBar();
    bar->setValue(bar->maximum());
    if (pendingBytes() == 0) scrollWanted_ = false;
}

}  // namespace tovimar
