#pragma once
// Modal alerts on QMessageBox.
//
// Main thread only. Tests give the next answer through setNextAnswer(): while
// answers are queued, runModal() shows nothing, records the alert and returns
// the first queued answer.

#include "platform/alerts.h"

#include <vector>

class QWidget;

namespace tovimar {

class QtAlerts final : public Alerts {
public:
    // `parent`: the window the alert is modal to; none makes it application-modal.
    explicit QtAlerts(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }

    // Shows the message text, the informative text, an icon for the style and
    // the buttons in order (none: one "OK"). The first button is the default;
    // a button titled "Cancel" answers the Escape key. Returns
    // kAlertFirstButtonReturn + the pressed button's index.
    long runModal(const AlertContent& alert) override;

    // --- The test seam (process-wide) ---
    // Queues the answer of the next alert that any QtAlerts would show.
    static void setNextAnswer(long answer);
    // The alerts that were "shown" with a queued answer, oldest first.
    static const std::vector<AlertContent>& shownAlerts();
    // Forgets queued answers and recorded alerts.
    static void resetSeam();

private:
    QWidget* parent_;
};

}  // namespace tovimar
