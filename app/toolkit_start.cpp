/*
 * Makes the QApplication while collecting Qt's messages, so that a failed start ends in one
 * composed line. makeApplication() keeps the state on its stack and publishes it through the start
 * pointer, where onMessage() adds each message. Outside that call the pointer is null and the
 * handler does nothing.
 */
#include "app/toolkit_start.h"

#include "platform/standard_error_capture.h"

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace tovimar {

namespace {

// The start in progress, for the message handler (a plain function).
struct Start {
    StandardErrorCapture capture;
    QtMessageHandler previous = nullptr;
    std::vector<std::string> reasons;
};
Start* start = nullptr;

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (!start) return;
    std::string text = message.toStdString();
    // Qt aborts once the handler returns from a fatal message, so the process has to end inside
    // this branch. _exit() skips the flushing of stdio buffers, hence the flushes by hand.
    if (type == QtFatalMsg) {
        start->reasons.push_back(std::move(text));
        start->capture.drop();
        const std::string line = noDisplayLine(start->reasons) + "\n";
        std::fflush(stdout);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        ::_exit(2);
    }
    start->reasons.push_back(std::move(text));
    if (start->previous) start->previous(type, context, message);
}

}  // namespace

// The reasons "could not connect to display :9." and "This application failed to start because
// ..." leave just "could not connect to display :9" after the prefix.
std::string noDisplayLine(const std::vector<std::string>& reasons) {
    std::string joined;
    for (const std::string& reason : reasons) {
        // Each message's first part; Qt's advice and plugin list say nothing
        // about this launcher's display.
        std::string part = reason.substr(0, reason.find('\n'));
        if (part.rfind("This application failed to start because", 0) == 0) continue;
        while (!part.empty() && (part.back() == ' ' || part.back() == '.')) part.pop_back();
        if (part.empty()) continue;
        if (!joined.empty()) joined += "; ";
        joined += part;
    }
    if (joined.empty()) joined = "Qt cannot use its platform";
    if (joined.size() > 600) joined = joined.substr(0, 600) + "...";
    return "tovimar: no display to open the window on: " + joined;
}

std::unique_ptr<QApplication> makeApplication(int& argc, char** argv) {
    Start state;
    start = &state;
    state.previous = qInstallMessageHandler(onMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    // The handler goes back before the pointer is cleared and state leaves scope, so no later
    // message reaches the finished state.
    qInstallMessageHandler(state.previous);
    start = nullptr;
    state.capture.release();
    return application;
}

}  // namespace tovimar
