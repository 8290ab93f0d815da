#pragma once
// A level meter on a Qt progress bar.
//
// The bar shows the value's place between minimum and maximum in 1000 steps,
// without text. It refers to a bar owned by the window layout and does not own
// it; once the bar has gone it does nothing and reports what it was last
// given. Main thread only, like the widget.

#include "platform/controls.h"

#include <QPointer>

class QProgressBar;

namespace tovimar {

class QtLevelIndicator final : public LevelIndicator {
public:
    static constexpr int kSteps = 1000;

    explicit QtLevelIndicator(QProgressBar* bar);
    void setMinValue(double value) override;
    void setMaxValue(double value) override;
    void setDoubleValue(double value) override;
    double doubleValue() const override;
    void setHidden(bool hidden) override;
    bool isHidden() const override;
    QProgressBar* widget() const;

private:
    void show();

    QPointer<QProgressBar> bar_;
    double min_ = 0.0;
    double max_ = 1.0;
    double value_ = 0.0;
    bool hidden_ = false;
};

}  // namespace tovimar
