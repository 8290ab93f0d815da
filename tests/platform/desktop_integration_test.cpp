// The desktop's application menu and icons: copies of the built bundle
// registered into a data folder of the test's own, read back as a desktop
// reads them and checked with desktop-file-validate.

#include "platform/bundle.h"
#include "platform/linux/desktop_integration_xdg.h"
#include "platform/task.h"
#include "tests/support/desktop_entry.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tovimar {
namespace {

namespace fs = std::filesystem;
using Registration = DesktopIntegration::Registration;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kIdentifier = "com.tovimar.launcher";
const std::vector<std::string> kIconSizes = {"16x16", "22x22",   "24x24",   "32x32",  "48x48",
                                             "64x64", "128x128", "256x256", "512x512"};

// A PNG's width and height, from its header.
std::pair<int, int> pngSize(const std::string& path) {
    const std::string data = testing::readFile(path);
    if (data.size() < 24 || data.compare(1, 3, "PNG") != 0) return {0, 0};
    auto word = [&](std::size_t at) {
        return (static_cast<unsigned char>(data[at]) << 24) |
               (static_cast<unsigned char>(data[at + 1]) << 16) |
               (static_cast<unsigned char>(data[at + 2]) << 8) |
               static_cast<unsigned char>(data[at + 3]);
    };
    return {static_cast<int>(word(16)), static_cast<int>(word(20))};
}

class DesktopIntegrationTest : public ::testing::Test {
protected:
    // A copy of the built bundle at `relative` below the test's folder.
    Bundle copyOfBuiltBundle(const std::string& relative) {
        const std::string path = root_ / relative;
        fs::create_directories(fs::path(path).parent_path());
        fs::copy(testing::builtBundlePath(), path,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        return *Bundle::atPath(path);
    }

    std::string entryPath() const { return data_ + "/applications/" + kIdentifier + ".desktop"; }

    // The executable the registered entry starts.
    std::optional<std::vector<std::string>> registeredCommand() const {
        return testing::desktopExecArguments(testing::desktopEntryKeys(entryPath())["Exec"]);
    }

    TempDir root_{"tovimar-desktop"};
    const std::string data_ = root_ / "data";
    ScopedEnv dataHome_{"XDG_DATA_HOME", data_};
    XdgDesktopIntegration desktop_;
};

TEST(DesktopEntryTest, TheBundlesEntryIsValid) {
    const std::string entry =
        std::string(testing::builtBundlePath()) + "/Contents/Resources/" + kIdentifier + ".desktop";
    const Result<void> valid = testing::validateDesktopEntry(entry);
    EXPECT_TRUE(valid) << valid.error();
    const auto keys = testing::desktopEntryKeys(entry);
    EXPECT_EQ(keys.at("Name"), "Tovimar");
    EXPECT_EQ(keys.at("Icon"), kIdentifier);
    EXPECT_EQ(keys.at("Type"), "Application");
}

TEST(DesktopEntryTest, TheBundleHasItsIconInEverySize) {
    const std::string theme =
        std::string(testing::builtBundlePath()) + "/Contents/Resources/icons/hicolor";
    for (const std::string& size : kIconSizes) {
        const int pixels = std::stoi(size);
        EXPECT_EQ(pngSize(theme + "/" + size + "/apps/" + kIdentifier + ".png"),
                  std::make_pair(pixels, pixels))
            << size;
    }
    EXPECT_TRUE(fs::exists(theme + "/scalable/apps/" + std::string(kIdentifier) + ".svg"));
}

struct PathCase {
    std::string name;
    // Where the bundle lies, below the test's folder.
    std::string relative;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class RegisteredPathTest : public DesktopIntegrationTest,
                           public ::testing::WithParamInterface<PathCase> {};

TEST_P(RegisteredPathTest, TheEntryStartsTheBundlesExecutableAndIsValid) {
    const Bundle bundle = copyOfBuiltBundle(GetParam().relative);
    const std::string executable = bundle.bundlePath() + "/Contents/MacOS/tovimar";
    const Result<Registration> registration = desktop_.registerApplication(bundle);
    ASSERT_EQ(registration, Registration::written) << registration.error();

    const Result<void> valid = testing::validateDesktopEntry(entryPath());
    EXPECT_TRUE(valid) << valid.error();
    // A desktop looks for Exec's first word before it undoes "%%": a path
    // with a "%" is started by a shell, as its $0.
    const std::vector<std::string> command =
        executable.find('%') == std::string::npos
            ? std::vector<std::string>{executable}
            : std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\"", executable};
    EXPECT_EQ(registeredCommand(), command);
    const auto keys = testing::desktopEntryKeys(entryPath());
    EXPECT_EQ(testing::unescapedDesktopString(keys.at("TryExec")), executable);
    EXPECT_EQ(keys.at("Icon"), kIdentifier);
    // Everything else is the bundle's entry as it stands.
    auto bundled =
        testing::desktopEntryKeys(bundle.resourcePath() + "/" + kIdentifier + ".desktop");
    auto registered = keys;
    for (const char* key : {"Exec", "TryExec"}) {
        bundled.erase(key);
        registered.erase(key);
    }
    EXPECT_EQ(registered, bundled);

    for (const std::string& size : kIconSizes) {
        const std::string icon = "/icons/hicolor/" + size + "/apps/" + kIdentifier + ".png";
        EXPECT_EQ(testing::readFile(data_ + icon), testing::readFile(bundle.resourcePath() + icon))
            << size;
    }
    EXPECT_TRUE(fs::exists(data_ + "/icons/hicolor/scalable/apps/" + kIdentifier + ".svg"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RegisteredPathTest,
    ::testing::Values(PathCase{"Plain", "Applications/Tovimar.app"},
                      PathCase{"WithSpaces", "My Applications/Tovimar Launcher.app"},
                      PathCase{"WithCharactersTheShellKnows",
                               "it's \"$HOME\" `x` \\ & 100% ; (a) #1/Tovimar.app"},
                      PathCase{"NotAscii", "Программы/Tövimar.app"}),
    [](const ::testing::TestParamInfo<PathCase>& caseInfo) { return caseInfo.param.name; });

// Started the way the desktop starts it (GIO's lookup and launch, `gio
// launch`), the registered entry runs the bundle's executable, wherever the
// bundle lies; the executable here records how it was started.
class LaunchedEntryTest : public DesktopIntegrationTest,
                          public ::testing::WithParamInterface<PathCase> {
protected:
    // A small bundle at `relative` with the built bundle's entry and an
    // executable that writes its $0 and arguments into `record_`.
    Bundle recordingBundle(const std::string& relative) {
        const std::string path = root_ / relative;
        testing::writeFileAt(path + "/Contents/Info.plist",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                             "version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" +
                                 std::string(kIdentifier) +
                                 "</string><key>CFBundleExecutable</key><string>tovimar</string>"
                                 "</dict></plist>\n");
        fs::create_directories(path + "/Contents/Resources");
        fs::copy_file(std::string(testing::builtBundlePath()) + "/Contents/Resources/" +
                          kIdentifier + ".desktop",
                      path + "/Contents/Resources/" + kIdentifier + ".desktop");
        testing::writeFileAt(path + "/Contents/MacOS/tovimar",
                             "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + record_ + ".new'\nmv '" +
                                 record_ + ".new' '" + record_ + "'\n",
                             true);
        return *Bundle::atPath(path);
    }

    const std::string record_ = root_ / "started";
};

TEST_P(LaunchedEntryTest, TheDesktopStartsTheBundlesExecutable) {
    const Bundle bundle = recordingBundle(GetParam().relative);
    const Result<Registration> registered = desktop_.registerApplication(bundle);
    ASSERT_EQ(registered, Registration::written) << registered.error();
    // Only this test's entries: no system folder is searched.
    ScopedEnv dataDirs("XDG_DATA_DIRS", root_ / "no-system-data");
    Task gio;
    gio.setExecutable("/usr/bin/gio");
    gio.setArguments({"launch", entryPath()});
    const Result<void> launched = gio.launch();
    ASSERT_TRUE(launched) << launched.error();
    gio.waitUntilExit();
    ASSERT_EQ(gio.terminationStatus(), 0);
    ASSERT_TRUE(testing::pollUntil([&] { return fs::exists(record_); }));
    EXPECT_EQ(testing::readFile(record_), bundle.bundlePath() + "/Contents/MacOS/tovimar|");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LaunchedEntryTest,
    ::testing::Values(PathCase{"Plain", "Applications/Tovimar.app"},
                      PathCase{"WithSpaces", "My Applications/Tovimar Launcher.app"},
                      PathCase{"WithCharactersTheShellKnows",
                               "it's \"$HOME\" `x` \\ & ; (a) #1/Tovimar.app"},
                      PathCase{"WithAPercentSign", "100% Apps/Tovi%mar.app"},
                      PathCase{"WithAFieldCode", "Apps %f %U/Tovimar %%.app"},
                      PathCase{"NotAscii", "Программы/Tövimar.app"}),
    [](const ::testing::TestParamInfo<PathCase>& caseInfo) { return caseInfo.param.name; });

// The installation speaks of this desktop, and runs no attribute tool: Linux
// marks no downloaded file. The macOS words stay for a macOS build.
TEST(InstallationWordingTest, LinuxSpeaksOfTheApplicationMenuAndRunsNoTool) {
    const XdgDesktopIntegration desktop;
    const InstallationWording onLinux = desktop.installationWording();
    EXPECT_EQ(onLinux.offerTitle, "Install Tovimar");
    EXPECT_EQ(onLinux.installButton, "Install");
    EXPECT_EQ(onLinux.quitButton, "Quit");
    const InstallationWording mac = launchpadWording();
    for (const std::string& text :
         {onLinux.offerTitle, onLinux.offerText, onLinux.successText, onLinux.failureText}) {
        for (const char* foreign : {"Launchpad", "drag", "installation disk", "Installing"})
            EXPECT_EQ(text.find(foreign), std::string::npos) << text;
    }
    EXPECT_EQ(mac.installButton, "OK");
    EXPECT_NE(mac.successText.find("Launchpad"), std::string::npos);
    EXPECT_FALSE(desktop.downloadMarkRemover("/home/u/Applications/Tovimar.app").has_value());
}

TEST_F(DesktopIntegrationTest, ALaterRegistrationReplacesTheEntry) {
    const Bundle first = copyOfBuiltBundle("first/Tovimar.app");
    const Bundle second = copyOfBuiltBundle("second/Tovimar.app");
    const Result<Registration> registeredFirst = desktop_.registerApplication(first);
    ASSERT_EQ(registeredFirst, Registration::written) << registeredFirst.error();
    const Result<Registration> registeredSecond = desktop_.registerApplication(second);
    ASSERT_EQ(registeredSecond, Registration::written) << registeredSecond.error();

    EXPECT_EQ(registeredCommand(),
              std::vector<std::string>{second.bundlePath() + "/Contents/MacOS/tovimar"});
    // One entry, no leftovers of the replacement.
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(data_ + "/applications"))
        entries.push_back(entry.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{std::string(kIdentifier) + ".desktop"});
}

TEST_F(DesktopIntegrationTest, RegisteringAgainWritesNothing) {
    const Bundle bundle = copyOfBuiltBundle("Applications/Tovimar.app");
    const Result<Registration> registered = desktop_.registerApplication(bundle);
    ASSERT_EQ(registered, Registration::written) << registered.error();
    const auto before = fs::last_write_time(entryPath());
    const Result<Registration> again = desktop_.registerApplication(bundle);
    EXPECT_EQ(again, Registration::unchanged) << again.error();
    EXPECT_EQ(fs::last_write_time(entryPath()), before);

    // A lost icon is put back.
    fs::remove(data_ + "/icons/hicolor/48x48/apps/" + kIdentifier + ".png");
    const Result<Registration> repaired = desktop_.registerApplication(bundle);
    EXPECT_EQ(repaired, Registration::written) << repaired.error();
    EXPECT_TRUE(fs::exists(data_ + "/icons/hicolor/48x48/apps/" + kIdentifier + ".png"));
}

TEST_F(DesktopIntegrationTest, WithoutXdgDataHomeTheHomesDataFolderIsUsed) {
    const std::string home = root_ / "home";
    ScopedEnv homeVariable("HOME", home);
    ScopedEnv noDataHome("XDG_DATA_HOME", std::nullopt);
    const Result<Registration> registered =
        desktop_.registerApplication(copyOfBuiltBundle("Applications/Tovimar.app"));
    ASSERT_EQ(registered, Registration::written) << registered.error();
    EXPECT_TRUE(fs::exists(home + "/.local/share/applications/" + kIdentifier + ".desktop"));
}

// ---- Bundles that cannot be registered ----

// An entry the desktop would not start (here its program cannot be run, so
// GIO's lookup refuses it as "no such application") never takes its place,
// and the registration says so.
TEST_F(DesktopIntegrationTest, AnEntryTheDesktopWouldNotStartIsNotWritten) {
    const Bundle bundle = copyOfBuiltBundle("Applications/Tovimar.app");
    const std::string executable = bundle.bundlePath() + "/Contents/MacOS/tovimar";
    fs::permissions(executable, fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
    const Result<Registration> registered = desktop_.registerApplication(bundle);
    EXPECT_FALSE(registered);
    EXPECT_EQ(registered.error(),
              "the desktop would not start the entry written for \"" + executable + "\"");
    EXPECT_FALSE(fs::exists(entryPath()));
    // Nothing of the attempt is left beside the entries either.
    std::error_code missing;
    EXPECT_TRUE(fs::is_empty(data_ + "/applications", missing) || missing);
}

struct RefusedCase {
    std::string name;
    // Changes the copy of the built bundle at `path`.
    std::function<void(const std::string& path)> spoil;
    std::string relative = "Applications/Tovimar.app";
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedTest : public DesktopIntegrationTest,
                    public ::testing::WithParamInterface<RefusedCase> {};

void setIdentifier(const std::string& bundle, const std::string& identifier) {
    const std::string plist = bundle + "/Contents/Info.plist";
    std::string text = testing::readFile(plist);
    const std::string old = std::string("<string>") + kIdentifier + "</string>";
    text.replace(text.find(old), old.size(), "<string>" + identifier + "</string>");
    testing::writeFile(plist, text);
}

TEST_P(RefusedTest, WritesNothing) {
    const std::string path = root_ / GetParam().relative;
    copyOfBuiltBundle(GetParam().relative);
    GetParam().spoil(path);
    const Result<Registration> registered = desktop_.registerApplication(*Bundle::atPath(path));
    EXPECT_FALSE(registered);
    EXPECT_FALSE(registered.error().empty());
    EXPECT_FALSE(fs::exists(data_));
}

INSTANTIATE_TEST_SUITE_P(
    Bundles, RefusedTest,
    ::testing::Values(RefusedCase{"IdentifierLeadingOutOfTheFolder",
                                  [](const std::string& b) { setIdentifier(b, "../../escape"); }},
                      RefusedCase{"IdentifierWithASlash",
                                  [](const std::string& b) { setIdentifier(b, "com/tovimar"); }},
                      RefusedCase{
                          "NoExecutable",
                          [](const std::string& b) { fs::remove(b + "/Contents/MacOS/tovimar"); }},
                      RefusedCase{"NoDesktopEntry",
                                  [](const std::string& b) {
                                      fs::remove(b + "/Contents/Resources/" +
                                                 std::string(kIdentifier) + ".desktop");
                                  }},
                      RefusedCase{"ALineBreakInThePath", [](const std::string&) {},
                                  "Applica\ntions/Tovimar.app"}),
    [](const ::testing::TestParamInfo<RefusedCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace tovimar
