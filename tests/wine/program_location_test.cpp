// The program's file name and directory derived from WineProgramPath.

#include "wine/bundle_configuration.h"

#include <gtest/gtest.h>

namespace tovimar {
namespace {

struct LocationCase {
    const char* name;
    const char* windowsPath;
    const char* exeName;
    const char* directory;
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class ProgramLocationTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(ProgramLocationTest, SplitsWindowsPath) {
    const LocationCase& c = GetParam();
    InfoDictionary info{{kWineProgramPathKey, std::string(c.windowsPath)}};
    const std::optional<ProgramLocation> location = deriveProgramLocation(info);
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->exeName, c.exeName);
    EXPECT_EQ(location->directory, c.directory);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ProgramLocationTest,
    ::testing::Values(
        LocationCase{"UpperDriveBackslashes", R"(C:\Apps\Demo\prog.exe)", "prog.exe", "Apps/Demo"},
        LocationCase{"LowerDriveSlashes", "c:/Apps/Demo/prog.exe", "prog.exe", "Apps/Demo"},
        LocationCase{"NoDrive", R"(Apps\Demo\prog.exe)", "prog.exe", "Apps/Demo"},
        LocationCase{"OtherDriveStays", R"(D:\Apps\prog.exe)", "prog.exe", "D:/Apps"},
        LocationCase{"BareFileName", "prog.exe", "prog.exe", ""},
        LocationCase{"LeadingSeparatorOnly", R"(\prog.exe)", "prog.exe", ""},
        LocationCase{"TrailingSeparator", R"(C:\Apps\Demo\)", "", "Apps/Demo"},
        LocationCase{"InnerEmptyComponentStays", R"(C:\Apps\\prog.exe)", "prog.exe", "Apps/"},
        LocationCase{"DriveRemovedAnywhere", R"(Apps\C:\prog.exe)", "prog.exe", "Apps/"},
        LocationCase{"OnlyOneLeadingEmptyRemoved", R"(\\Apps\prog.exe)", "prog.exe", "/Apps"},
        LocationCase{"EmptyValue", "", "", ""},
        LocationCase{"MixedSeparators", R"(C:/Apps\Demo/prog.exe)", "prog.exe", "Apps/Demo"},
        LocationCase{"UpperThenLowerPass", "cC::prog.exe", "prog.exe", ""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ProgramLocationAbsentTest, KeyMissingOrNotAString) {
    EXPECT_FALSE(deriveProgramLocation({}).has_value());
    EXPECT_FALSE(deriveProgramLocation({{"CFBundleIdentifier", std::string("x")}}).has_value());
    EXPECT_FALSE(deriveProgramLocation({{kWineProgramPathKey, std::int64_t{42}}}).has_value());
    EXPECT_FALSE(deriveProgramLocation({{kWineProgramPathKey, 1.5}}).has_value());
    EXPECT_FALSE(deriveProgramLocation({{kWineProgramPathKey, true}}).has_value());
    EXPECT_FALSE(deriveProgramLocation({{kWineProgramPathKey, OtherValue{}}}).has_value());
}

}  // namespace
}  // namespace tovimar
