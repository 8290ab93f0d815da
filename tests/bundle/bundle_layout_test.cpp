// The bundle the build assembles: its layout, its information dictionaries
// and the parts that must agree with each other.

#include "platform/bundle.h"

#include "tests/bundle/child_run.h"
#include "tests/support/test_paths.h"
#include "tests/support/wine_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace tovimar {
namespace {

namespace fs = std::filesystem;
using testing::kBundle;

Bundle builtBundle() {
    auto bundle = Bundle::atPath(kBundle);
    if (!bundle) throw std::runtime_error("the bundle was not built: " + kBundle);
    return *bundle;
}

struct KeyCase {
    const char* key;
    const char* value;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const KeyCase& value, std::ostream* out) { *out << value.key; }

class InfoPlistKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(InfoPlistKeyTest, HasTheValue) {
    EXPECT_EQ(builtBundle().stringForInfoKey(GetParam().key), std::string(GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, InfoPlistKeyTest,
    ::testing::Values(KeyCase{"CFBundleIdentifier", TOVIMAR_EXPECTED_IDENTIFIER},
                      KeyCase{"CFBundleExecutable", TOVIMAR_EXPECTED_EXECUTABLE},
                      KeyCase{"CFBundleName", "Tovimar"}, KeyCase{"CFBundleDisplayName", "Tovimar"},
                      KeyCase{"CFBundlePackageType", "APPL"},
                      KeyCase{"CFBundleShortVersionString", TOVIMAR_EXPECTED_VERSION},
                      KeyCase{kSupportEmailKey, TOVIMAR_EXPECTED_SUPPORT_EMAIL}),
    [](const auto& info) { return std::string(info.param.key); });

TEST(BundleLayoutTest, MicrophoneUsageIsExplained) {
    const auto text = builtBundle().stringForInfoKey("NSMicrophoneUsageDescription");
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("voice"), std::string::npos) << *text;
}

enum class Kind { ExecutableFile, File, Directory, DirectoryLink };

struct FileCase {
    const char* path;  // relative to the bundle
    Kind kind;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FileCase& value, std::ostream* out) { *out << value.path; }

class BundleFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(BundleFileTest, IsThere) {
    const std::string path = kBundle + "/" + GetParam().path;
    struct stat own, target;
    ASSERT_EQ(::lstat(path.c_str(), &own), 0) << path;
    switch (GetParam().kind) {
        case Kind::ExecutableFile:
            EXPECT_TRUE(S_ISREG(own.st_mode)) << path << " is not a regular file";
            EXPECT_EQ(::access(path.c_str(), X_OK), 0) << path << " is not executable";
            break;
        case Kind::File:
            EXPECT_TRUE(S_ISREG(own.st_mode)) << path << " is not a regular file";
            break;
        case Kind::Directory:
            EXPECT_TRUE(S_ISDIR(own.st_mode)) << path << " is not a directory";
            break;
        case Kind::DirectoryLink:
            EXPECT_TRUE(S_ISLNK(own.st_mode)) << path << " is not a link";
            ASSERT_EQ(::stat(path.c_str(), &target), 0) << path << " is a dangling link";
            EXPECT_TRUE(S_ISDIR(target.st_mode)) << path << " does not lead to a directory";
            break;
    }
}

#define WINE_RUNTIME "Contents/Frameworks/Wine.bundle/Contents/Resources/"
INSTANTIATE_TEST_SUITE_P(
    Files, BundleFileTest,
    ::testing::Values(FileCase{"Contents/Info.plist", Kind::File},
                      FileCase{"Contents/Resources/startwine.sh", Kind::ExecutableFile},
                      FileCase{"Contents/Resources/wineprefix.zip", Kind::File},
                      FileCase{"Contents/Frameworks/Wine.bundle/Contents/Info.plist", Kind::File},
                      FileCase{WINE_RUNTIME "bin/wine", Kind::ExecutableFile},
                      FileCase{WINE_RUNTIME "bin/wineserver", Kind::ExecutableFile},
                      FileCase{WINE_RUNTIME "bin/wineboot", Kind::ExecutableFile},
                      // Copies, not links: a process's executable must lie in the bundle.
                      FileCase{WINE_RUNTIME "lib/wine/wine64", Kind::ExecutableFile},
                      FileCase{WINE_RUNTIME "lib/wine/wineserver", Kind::ExecutableFile},
                      FileCase{WINE_RUNTIME "lib/x86_64-linux-gnu/wine", Kind::DirectoryLink},
                      FileCase{WINE_RUNTIME "share/wine", Kind::DirectoryLink},
                      FileCase{"Contents/Frameworks/Winetricks.bundle/Contents/Info.plist",
                               Kind::File},
                      FileCase{"Contents/Frameworks/Winetricks.bundle/Contents/MacOS/makeprefix",
                               Kind::ExecutableFile}),
    [](const auto& info) {
        std::string name = info.param.path;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });
#undef WINE_RUNTIME

TEST(BundleLayoutTest, WineBundleHasItsRuntimeInResources) {
    const std::string wineBundle = kBundle + "/Contents/Frameworks/Wine.bundle";
    const auto bundle = Bundle::atPath(wineBundle);
    ASSERT_TRUE(bundle);
    EXPECT_FALSE(bundle->bundleIdentifier().empty());
    EXPECT_EQ(testing::wineRuntimeOf(kBundle), wineBundle + "/Contents/Resources");
    // Only one runtime directory, so the launcher and the scripts agree on it.
    EXPECT_FALSE(fs::exists(wineBundle + "/Contents/Frameworks/bin/wine"));
}

TEST(BundleLayoutTest, BundledLoaderRuns) {
    const auto result =
        testing::runChild({testing::wineRuntimeOf(kBundle) + "/bin/wine", "--version"},
                          testing::childEnvironment({}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("wine-", 0), 0u) << result.out;
}

TEST(BundleLayoutTest, WinetricksMainExecutableIsThePrefixBuilder) {
    const auto winetricks = Bundle::atPath(kBundle + "/Contents/Frameworks/Winetricks.bundle");
    ASSERT_TRUE(winetricks);
    EXPECT_EQ(winetricks->executablePath(),
              kBundle + "/Contents/Frameworks/Winetricks.bundle/Contents/MacOS/makeprefix");
}

TEST(BundleLayoutTest, TemplateHoldsTheProgramThatWineProgramPathNames) {
    const auto windowsPath = builtBundle().stringForInfoKey(kWineProgramPathKey);
    ASSERT_TRUE(windowsPath);
    // C:\dir\name.exe lies at drive_c/dir/name.exe of the prefix.
    std::string relative = *windowsPath;
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    ASSERT_EQ(relative.rfind("C:/", 0), 0u) << *windowsPath;
    relative = "drive_c/" + relative.substr(3);

    const auto zip = builtBundle().pathForResource("wineprefix", "zip");
    ASSERT_TRUE(zip);
    const auto listing =
        testing::runChild({"/usr/bin/unzip", "-Z1", *zip}, testing::childEnvironment({}));
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::istringstream lines(listing.out);
    bool found = false;
    for (std::string line; std::getline(lines, line);) found = found || line == relative;
    EXPECT_TRUE(found) << relative << " not in\n" << listing.out;
    // Only the program's files: Wine makes everything else of the prefix.
    EXPECT_EQ(listing.out.find("system.reg"), std::string::npos);
}

}  // namespace
}  // namespace tovimar
