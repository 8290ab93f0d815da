#pragma once
// The platform's own services, made in one place: every implementation the
// platform's folder holds (platform/linux/system_services_linux.cpp on Linux:
// Qt for the main queue, alerts, sharing and the application, POSIX for files,
// process information and the background queue, /proc for the process table,
// X11 for the window list, XDG for the workspace and the desktop's
// application menu, libpulse for the sound server).
//
// The entry point, the tests' controller rig and the benchmarks make their
// services here. Main thread, after the QApplication exists.

#include "platform/services.h"

#include <memory>

class QWidget;

namespace tovimar {

class SystemServices {
public:
    // Makes every service; standard output is descriptor `outputFd`.
    explicit SystemServices(int outputFd = 1);
    ~SystemServices();
    SystemServices(const SystemServices&) = delete;
    SystemServices& operator=(const SystemServices&) = delete;

    // Handed to the controller. A caller may replace members first; what it
    // replaces is then simply not used.
    Services services;

    // The window the alerts are modal to and that activation brings forward.
    void attachWindow(QWidget* window);
    // Ends the main queue: no work item runs any more, also none that pipe
    // readers of children that keep running put later. For the end of the
    // event loop.
    void closeMainQueue();

private:
    // The platform's own objects behind the services that need more than
    // their interface (the window to attach, the queue to close).
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace tovimar
