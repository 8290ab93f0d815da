#include "platform/linux/level_indicator_qt.h"

#include <QProgressBar>
#include <QSizePolicy>

#include <algorithm>
#include <cmath>

namespace tovimar {

QtLevelIndicator::QtLevelIndicator(QProgressBar* bar) : bar_(bar) {
    if (!bar_) return;
    bar_->setRange(0, kSteps);
    bar_->setTextVisible(false);
    QSizePolicy policy = bar_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    bar_->setSizePolicy(policy);
    hidden_ = bar_->isHidden();
    show();
}

void QtLevelIndicator::setMinValue(double value) {
    min_ = value;
    show();
}

void QtLevelIndicator::setMaxValue(double value) {
    max_ = value;
    show();
}

void QtLevelIndicator::setDoubleValue(double value) {
    value_ = value;
    show();
}

double QtLevelIndicator::doubleValue() const { return value_; }

void QtLevelIndicator::setHidden(bool hidden) {
    hidden_ = hidden;
    if (bar_) bar_->setVisible(!hidden);
}

bool QtLevelIndicator::isHidden() const { return hidden_; }

QProgressBar* QtLevelIndicator::widget() const { return bar_; }

void QtLevelIndicator::show() {
    if (!bar_) return;
    // An empty or reversed range, or a value that is not a number (the level
    // of silence is minus infinity, which is fine), shows an empty bar.
    double fraction = 0.0;
    if (max_ > min_ && !std::isnan(value_))
        fraction = std::clamp((value_ - min_) / (max_ - min_), 0.0, 1.0);
    bar_->setValue(static_cast<int>(std::lround(fraction * kSteps)));
}

}  // namespace tovimar
