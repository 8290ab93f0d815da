// The desktop's scale as the Windows program gets it: the DPI chosen from
// the desktop's setting and the device pixel ratio, the Xft.dpi resource as
// xrdb writes it, and read from a real X server.

#include "platform/desktop_scale.h"
#include "platform/linux/x_resources_x11.h"
#include "tests/support/xvfb_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace tovimar {
namespace {

// Checks how the DPI is chosen and where the desktop's own setting comes from. One table drives
// desktopDpi, which prefers a usable setting and otherwise derives the value from the pixel ratio.
// Another feeds resource text to xftDpiIn, whose optional result has the same type as that
// setting. The last test runs xftDpiOf against a virtual X server, before and after the resource
// is set.
struct DpiCase {
    const char* name;
    std::optional<double> setting;
    double ratio;
    int dpi;
};

void PrintTo(const DpiCase& c, std::ostream* os) { *os << c.name; }

class DesktopDpiTest : public ::testing::TestWithParam<DpiCase> {};

TEST_P(DesktopDpiTest, FromTheSettingElseTheRatio) {
    EXPECT_EQ(desktopDpi(GetParam().setting, GetParam().ratio), GetParam().dpi);
}

// A ratio of 1 stands for 96, so 1.25 gives 120. The ratio 40 would give 3840 but is held at 960.
// The settings 0 and 5000 are passed over for the ratio, and a ratio of zero or NaN counts as 1.
INSTANTIATE_TEST_SUITE_P(Cases, DesktopDpiTest,
                         ::testing::Values(DpiCase{"PlainScreen", std::nullopt, 1.0, 96},
                                           DpiCase{"DoubleScale", std::nullopt, 2.0, 192},
                                           DpiCase{"FractionalScale", std::nullopt, 1.25, 120},
                                           DpiCase{"SettingWins", 144.0, 2.0, 144},
                                           DpiCase{"SettingRounded", 143.6, 1.0, 144},
                                           DpiCase{"UnusableSettingFallsBackToTheRatio", 0.0, 2.0,
                                                   192},
                                           DpiCase{"SettingBeyondAnyScreen", 5000.0, 1.0, 96},
                                           DpiCase{"NoRatio", std::nullopt, 0.0, 96},
                                           DpiCase{"NotANumber", std::nullopt, std::nan(""), 96},
                                           DpiCase{"HugeRatio", std::nullopt, 40.0, 960}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct ResourceCase {
    const char* name;
    std::string resources;
    std::optional<double> dpi;
};

void PrintTo(const ResourceCase& c, std::ostream* os) { *os << c.name; }

class XftDpiTest : public ::testing::TestWithParam<ResourceCase> {};

TEST_P(XftDpiTest, ReadsTheResource) { EXPECT_EQ(xftDpiIn(GetParam().resources), GetParam().dpi); }

// "Xft.dpix" guards against matching a mere prefix of the name, and "*dpi" shows that wildcard
// resources are not taken. "Fraction" has no final line break, so the last line must count without
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, XftDpiTest,
    ::testing::Values(ResourceCase{"AsXrdbWritesIt", "Xft.dpi:\t192\n", 192.0},
                      ResourceCase{"AmongOthers",
                                   "Xft.antialias:\t1\nXft.dpi:  144 \nXcursor.size:\t24\n", 144.0},
                      ResourceCase{"LastOneCounts", "Xft.dpi:\t96\nXft.dpi:\t120\n", 120.0},
                      ResourceCase{"Fraction", "Xft.dpi:\t110.5", 110.5},
                      ResourceCase{"OtherResourceOnly", "*dpi:\t192\nXft.dpix:\t192\n",
                                   std::nullopt},
                      ResourceCase{"NoNumber", "Xft.dpi:\tlarge\n", std::nullopt},
                      ResourceCase{"Nothing", "", std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// What the desktop set on the X server (the root window's RESOURCE_MANAGER,
// as xrdb sets it); nothing where it set nothing.
TEST(XResourcesTest, XftDpiOfARealDisplay) {
    testing::Xvfb x;
    ASSERT_TRUE(x.ok()) << x.error();
    // The fresh server has no such property yet, which must give no value instead of a default.
    EXPECT_EQ(xftDpiOf(x.display()), std::nullopt);
    // The doubled backslashes leave "\t" and "\n" for the shell's printf, which turns them into a
    // real tab and line breaks. The format 8s stores the property as a string of 8-bit characters.
    const std::string set = "DISPLAY='" + x.display() +
                            "' xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "
                            "\"$(printf 'Xft.antialias:\\t1\\nXft.dpi:\\t192\\n')\"";
    ASSERT_EQ(std::system(set.c_str()), 0);
    EXPECT_EQ(xftDpiOf(x.display()), 192.0);
    // No server is expected at this display, and a failed connection must look like a missing
    // setting.
    EXPECT_EQ(xftDpiOf(":9999"), std::nullopt);
}

}  // namespace
}  // namespace tovimar
