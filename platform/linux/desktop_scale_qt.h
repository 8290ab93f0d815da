#pragma once
// The desktop's scale on Linux: Xft.dpi from the X resources of DISPLAY (set
// by the desktop, also under XWayland), and the device pixel ratio Qt gives
// the launcher's window. Main thread (the window's screen is Qt's).

#include "platform/desktop_scale.h"

class QWidget;

namespace tovimar {

class QtDesktopScale final : public DesktopScale {
public:
    // `window` may be given later; until then the primary screen counts.
    explicit QtDesktopScale(QWidget* window = nullptr) : window_(window) {}
    void setWindow(QWidget* window) { window_ = window; }

    std::optional<double> desktopDpiSetting() override;
    double devicePixelRatio() override;

private:
    QWidget* window_;
};

}  // namespace tovimar
