// The services factory as the entry point uses it: the process information
// and the display check before the toolkit, the desktop's DPI setting read
// from a real X server, and the window the services attach to.

#include "platform/system_services.h"
#include "platform/application.h"
#include "platform/controls.h"
#include "platform/desktop_scale.h"
#include "platform/display_connection.h"
#include "platform/process_info.h"
#include "platform/qt/controls_qt.h"
#include "platform/qt/desktop_scale_qt.h"
#include "tests/support/test_paths.h"
#include "tests/support/xvfb_fixture.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace tovimar {
namespace {

TEST(SystemServicesTest, ProcessInformationBeforeTheToolkit) {
    testing::ScopedEnv marker("TOVIMAR_SYSTEM_SERVICES_TEST", "a value\twith a tab");
    const std::unique_ptr<ProcessInfo> info = makeProcessInfo();
    ASSERT_NE(info, nullptr);
    const Environment environment = info->environment();
    const auto found = environment.find("TOVIMAR_SYSTEM_SERVICES_TEST");
    ASSERT_NE(found, environment.end());
    EXPECT_EQ(found->second, "a value\twith a tab");
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(info->hostName(), host);
}

TEST(SystemServicesTest, DisplayConnectionOnlyToAServerThatAccepts) {
    testing::Xvfb x;
    ASSERT_TRUE(x.ok()) << x.error();
    EXPECT_NE(openX11Display(x.display()), nullptr);
    EXPECT_EQ(openX11Display(":9999"), nullptr);
    EXPECT_EQ(openX11Display("not a display"), nullptr);
}

// The desktop's DPI setting is the Xft.dpi resource of DISPLAY, where Wine
// draws; nothing without DISPLAY or where the desktop set none.
TEST(SystemServicesTest, DesktopDpiSettingFromTheXResourcesOfDisplay) {
    testing::Xvfb x;
    ASSERT_TRUE(x.ok()) << x.error();
    SystemServices system;
    ASSERT_NE(system.services.desktopScale, nullptr);
    DesktopScale& scale = *system.services.desktopScale;
    {
        testing::ScopedEnv display("DISPLAY", x.display());
        EXPECT_EQ(scale.desktopDpiSetting(), std::nullopt);
        const std::string set = "DISPLAY='" + x.display() +
                                "' xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "
                                "\"$(printf 'Xft.dpi:\\t144\\n')\"";
        ASSERT_EQ(std::system(set.c_str()), 0);
        EXPECT_EQ(scale.desktopDpiSetting(), 144.0);
    }
    testing::ScopedEnv noDisplay("DISPLAY", std::nullopt);
    EXPECT_EQ(scale.desktopDpiSetting(), std::nullopt);
}

// The Qt adapter itself: the setting is its source's, none without one.
TEST(SystemServicesTest, QtDesktopScaleTakesItsSettingFromItsSource) {
    EXPECT_EQ(QtDesktopScale().desktopDpiSetting(), std::nullopt);
    EXPECT_EQ(QtDesktopScale([] { return std::optional<double>(120.0); }).desktopDpiSetting(),
              120.0);
    EXPECT_EQ(QtDesktopScale([] { return std::optional<double>(); }).desktopDpiSetting(),
              std::nullopt);
    EXPECT_GT(QtDesktopScale().devicePixelRatio(), 0.0);
}

// Activation brings the attached window forward: a hidden one is shown. A
// window that is none of the toolkit's, or one whose widget is gone, is not
// attached, and activation then leaves hidden windows hidden.
TEST(SystemServicesTest, AttachedWindowIsTheOneActivationBringsForward) {
    struct ForeignWindow final : Window {
        void orderFront() override {}
    };
    enum class Given { qtWindow, foreignWindow, goneWidget };
    for (const Given given : {Given::qtWindow, Given::foreignWindow, Given::goneWidget}) {
        SCOPED_TRACE(static_cast<int>(given));
        SystemServices system;
        QWidget hidden;
        QtWindow qtWindow(&hidden);
        ForeignWindow foreign;
        auto gone = std::make_unique<QWidget>();
        QtWindow goneWindow(gone.get());
        gone.reset();
        switch (given) {
            case Given::qtWindow:
                system.attachWindow(qtWindow);
                break;
            case Given::foreignWindow:
                system.attachWindow(foreign);
                break;
            case Given::goneWidget:
                system.attachWindow(goneWindow);
                break;
        }
        system.services.application->activateIgnoringOtherApps();
        EXPECT_EQ(hidden.isVisible(), given == Given::qtWindow);
        system.closeMainQueue();
    }
}

}  // namespace
}  // namespace tovimar
