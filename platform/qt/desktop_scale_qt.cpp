#include "platform/qt/desktop_scale_qt.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tovimar {

std::optional<double> QtDesktopScale::desktopDpiSetting() {
    if (!setting_) return std::nullopt;
    return setting_();
}

double QtDesktopScale::devicePixelRatio() {
    if (window_) return window_->devicePixelRatioF();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) return screen->devicePixelRatio();
    return 1.0;
}

}  // namespace tovimar
