#include "platform/linux/desktop_scale_qt.h"

#include "platform/linux/x_resources_x11.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cstdlib>

namespace tovimar {

std::optional<double> QtDesktopScale::desktopDpiSetting() {
    // Wine draws through X11 (also under Wayland, through XWayland), so the
    // X resources of its display are the setting that counts.
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return std::nullopt;
    return xftDpiOf(display);
}

double QtDesktopScale::devicePixelRatio() {
    if (window_) return window_->devicePixelRatioF();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) return screen->devicePixelRatio();
    return 1.0;
}

}  // namespace tovimar
