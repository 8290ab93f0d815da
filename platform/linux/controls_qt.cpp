#include "platform/linux/controls_qt.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSizePolicy>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace tovimar {

namespace {

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Blocks of the storage are filled up to this size.
constexpr std::size_t kBlockBytes = 1024 * 1024;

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

}  // namespace

// --- QtView ---

QtView::QtView(QWidget* widget) : widget_(widget) {}

QWidget* QtView::widget() const { return widget_; }

// --- QtButton ---

QtButton::QtButton(QAbstractButton* button) : button_(button) {}

void QtButton::setTitle(const std::string& title) {
    if (button_) button_->setText(QString::fromStdString(title));
}

std::string QtButton::title() const { return button_ ? button_->text().toStdString() : ""; }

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
    if (label_) label_->setText(QString::fromStdString(value));
}

std::string QtTextField::stringValue() const { return label_ ? label_->text().toStdString() : ""; }

// --- QtProgressIndicator ---

QtProgressIndicator::QtProgressIndicator(QProgressBar* bar) : bar_(bar) {
    if (!bar_) return;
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
}

void QtProgressIndicator::stopAnimation() {
    animating_ = false;
    if (bar_) bar_->setVisible(false);
}

bool QtProgressIndicator::isAnimating() const { return animating_; }

// --- QtWindow ---

QtWindow::QtWindow(QWidget* window) : window_(window) {}

void QtWindow::orderFront() {
    if (!window_) return;
    window_->show();
    window_->raise();
}

// --- QtMenu ---

QtMenu::QtMenu(QMenu* menu) : menu_(menu) {}

// --- QtTextView ---

QtTextView::QtTextView(QPlainTextEdit* edit, std::chrono::milliseconds sliceBudget)
    : edit_(edit), timer_(std::make_unique<QTimer>()), sliceBudget_(sliceBudget) {
    timer_->setSingleShot(true);
    timer_->setInterval(0);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { showSlice(); });
    if (!edit_) return;
    edit_->setReadOnly(true);
    edit_->setUndoRedoEnabled(false);
    edit_->document()->setUndoRedoEnabled(false);
    // Whatever the layout put in the view is the storage's starting text.
    store(edit_->toPlainText().toStdString());
    shownBytes_ = storedBytes_;
    shownBlock_ = blocks_.empty() ? 0 : blocks_.size() - 1;
    shownOffset_ = blocks_.empty() ? 0 : blocks_.back().size();
    const std::string text = string();
    const std::size_t lastBreak = text.find_last_of("\n\r");
    shownLineBytes_ =
        std::min(kDisplayLineBytes,
                 lastBreak == std::string::npos ? text.size() : text.size() - lastBreak - 1);
}

QtTextView::~QtTextView() = default;

QPlainTextEdit* QtTextView::widget() const { return edit_; }

void QtTextView::store(std::string_view text) {
    storedBytes_ += text.size();
    while (!text.empty()) {
        if (blocks_.empty() || blocks_.back().size() >= kBlockBytes) blocks_.emplace_back();
        std::string& block = blocks_.back();
        const std::size_t take = std::min(text.size(), kBlockBytes - block.size());
        block.append(text.substr(0, take));
        text.remove_prefix(take);
    }
}

void QtTextView::appendToStorage(std::string_view text) {
    if (text.empty()) return;
    store(text);
    scheduleShow();
}

std::string QtTextView::string() const {
    std::string text;
    text.reserve(storedBytes_);
    for (const std::string& block : blocks_) text.append(block);
    return text;
}

void QtTextView::setString(const std::string& text) {
    blocks_.clear();
    storedBytes_ = 0;
    store(text);
    shownBytes_ = shownBlock_ = shownOffset_ = shownLineBytes_ = 0;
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
    if (edit_)
        edit_->setLineWrapMode(tracks ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void QtTextView::flushNow() {
    timer_->stop();
    if (pendingBytes() > 0) showPiece(pendingBytes());
    if (scrollWanted_) scrollWidgetToEnd();
}

void QtTextView::scheduleShow() {
    if (!edit_) {
        shownBytes_ = storedBytes_;
        shownBlock_ = blocks_.empty() ? 0 : blocks_.size() - 1;
        shownOffset_ = blocks_.empty() ? 0 : blocks_.back().size();
        return;
    }
    if (!timer_->isActive()) timer_->start();
}

void QtTextView::showSlice() {
    if (!edit_ || pendingBytes() == 0) return;
    const auto started = std::chrono::steady_clock::now();
    const std::size_t bytes = std::min(pendingBytes(), sliceBytes_);
    showPiece(bytes);
    if (scrollWanted_) scrollWidgetToEnd();
    const auto elapsed = std::chrono::steady_clock::now() - started;

    // Size the next slice from what this one cost, only when it was a full
    // one (a small tail says little about the rate); grow by at most double.
    if (bytes == sliceBytes_) {
        const double seconds = std::max(std::chrono::duration<double>(elapsed).count(), 1e-4);
        const double budget = std::chrono::duration<double>(sliceBudget_).count();
        const double next = static_cast<double>(bytes) * budget / seconds;
        const double capped = std::min(next, 2.0 * static_cast<double>(sliceBytes_));
        sliceBytes_ = static_cast<std::size_t>(std::clamp(capped, 4096.0, 16.0 * 1024 * 1024));
    }
    if (pendingBytes() > 0) timer_->start();
}

void QtTextView::showPiece(std::size_t bytes) {
    // Gather the piece (and the few bytes after it that decide where it may
    // be cut) from the blocks.
    std::string piece;
    piece.reserve(std::min(bytes + 4, pendingBytes()));
    for (std::size_t b = shownBlock_, offset = shownOffset_;
         b < blocks_.size() && piece.size() < bytes + 4; ++b, offset = 0) {
        const std::string_view block = std::string_view(blocks_[b]).substr(offset);
        piece.append(block.substr(0, bytes + 4 - piece.size()));
    }
    const std::size_t length = cutLength(piece, bytes);

    QTextCursor end(edit_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(
        toQString(displayed(std::string_view(piece).substr(0, length), shownLineBytes_)));

    shownBytes_ += length;
    for (std::size_t left = length; left > 0;) {
        const std::size_t inBlock = std::min(left, blocks_[shownBlock_].size() - shownOffset_);
        shownOffset_ += inBlock;
        left -= inBlock;
        if (shownOffset_ == blocks_[shownBlock_].size() && shownBlock_ + 1 < blocks_.size()) {
            ++shownBlock_;
            shownOffset_ = 0;
        }
    }
}

void QtTextView::scrollWidgetToEnd() {
    if (!edit_) return;
    QScrollBar* bar = edit_->verticalScrollBar();
    bar->setValue(bar->maximum());
    if (pendingBytes() == 0) scrollWanted_ = false;
}

}  // namespace tovimar
