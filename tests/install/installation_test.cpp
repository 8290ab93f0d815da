// The translocation gate and the installation into the Applications folder,
// on real copies of the built bundle under a temporary HOME. Alerts are
// answered through their seam; the installed copy is really started, and
// stopped again by the fixture.

#include "controller/app_delegate.h"
#include "install/translocation.h"
#include "platform/file_manager.h"
#include "platform/qt/controls_qt.h"
#include "tests/support/controller_rig.h"
#include "tests/support/desktop_entry.h"
#include "tests/support/system_doubles.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovimar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ControllerRig;
using testing::RigOptions;
using testing::TempDir;

constexpr long kOK = kAlertFirstButtonReturn;
constexpr long kQuit = kAlertFirstButtonReturn + 1;

void turnEventLoop() { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); }

// ---- Small services the tests watch or steer ----

// ---- Files ----

// Makes `dir` refuse changes to its entries, for root too (with the immutable
// flag; root ignores mode bits). False when this system cannot.
bool lockDirectory(const std::string& dir) {
    if (geteuid() != 0) {
        chmod(dir.c_str(), 0555);
    } else {
        const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        close(fd);
    }
    return access(dir.c_str(), W_OK) != 0;
}

void unlockDirectory(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        int flags = 0;
        if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
            flags &= ~FS_IMMUTABLE_FL;
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        close(fd);
    }
    chmod(dir.c_str(), 0755);
}

void unlockTree(const std::string& root) {
    std::error_code ec;
    unlockDirectory(root);
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) unlockDirectory(it->path());
    }
}

// Every entry below `root`: its type, mode, and link target or content's hash.
std::map<std::string, std::string> describeTree(const std::string& root) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        struct stat st {};
        lstat(path.c_str(), &st);
        std::string description = std::to_string(st.st_mode & 07777) + " ";
        if (S_ISLNK(st.st_mode)) {
            description += "link " + fs::read_symlink(path, ec).string();
        } else if (S_ISDIR(st.st_mode)) {
            description += "dir";
        } else if (S_ISFIFO(st.st_mode)) {
            description += "named pipe";
        } else {
            description += "file of " + std::to_string(st.st_size) + " bytes, hash " +
                           std::to_string(std::hash<std::string>{}(testing::readFile(path)));
        }
        entries[path.lexically_relative(root).string()] = description;
    }
    return entries;
}

// The processes started from below `dir`: their executable lies there, or,
// for one that has not yet replaced itself with it (setsid before its exec),
// an argument names a path there.
std::vector<pid_t> processesRunningFrom(const std::string& dir) {
    const std::string prefix = dir + "/";
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        bool ours = fs::read_symlink(entry.path() / "exe", ec).string().rfind(prefix, 0) == 0;
        const std::string arguments = testing::readFile(entry.path() / "cmdline");
        for (std::size_t at = 0; !ours && at < arguments.size();
             at = arguments.find('\0', at) + 1) {
            ours = arguments.compare(at, prefix.size(), prefix) == 0;
            if (arguments.find('\0', at) == std::string::npos) break;
        }
        if (ours) pids.push_back(std::stoi(name));
    }
    return pids;
}

// Standard output and error, also of the children started meanwhile, go to a
// file.
class RedirectedStandardOutput {
public:
    explicit RedirectedStandardOutput(const std::string& path) {
        std::fflush(stdout);
        std::fflush(stderr);
        savedOutput_ = dup(1);
        savedError_ = dup(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    ~RedirectedStandardOutput() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedOutput_, 1);
        dup2(savedError_, 2);
        close(savedOutput_);
        close(savedError_);
    }

private:
    int savedOutput_;
    int savedError_;
};

// ---- The fixture ----

// A fresh HOME, a copy of the built bundle at a translocated place, and a
// controller over that copy with Qt controls and the real file manager and
// workspace.
class InstallationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) savedHome_ = home;
        if (const char* data = std::getenv("XDG_DATA_HOME")) savedDataHome_ = data;
        fs::create_directories(home_);
        setenv("HOME", home_.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        // resetConfiguration deletes this file.
        fs::create_directories(home_ + "/.local/share/com.tovimar.launcher");
        testing::writeFile(home_ + "/.local/share/com.tovimar.launcher/version", "1\n");
        clearConsoleOnReset = false;
    }

    void TearDown() override {
        stopInstalledCopies();
        rig_.reset();
        clearConsoleOnReset = true;
        if (savedHome_) setenv("HOME", savedHome_->c_str(), 1);
        if (savedDataHome_) setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1);
        unlockTree(root_.path());
    }

    // The built bundle, copied to `path`, with a start script that only
    // reports that it ran, and a relative link of its own; marked as a
    // release's bundle unless `released` is false.
    void makeBundle(const std::string& path, bool released = true) {
        const std::string built = testing::builtBundlePath();
        ASSERT_TRUE(fs::exists(built + "/Contents/MacOS/tovimar"))
            << "no built bundle at " << built;
        fs::create_directories(fs::path(path).parent_path());
        fs::copy(built, path, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        const std::string script = path + "/Contents/Resources/startwine.sh";
        fs::remove(script);
        testing::writeFileAt(script, "#!/bin/sh\necho \"fixture start script ran\"\n", true);
        fs::create_symlink("startwine.sh", path + "/Contents/Resources/script-link");
        fs::remove(fs::path(path) / kReleaseMarkPath);
        if (released) testing::writeFile(fs::path(path) / kReleaseMarkPath, "1.0.0\n");
    }

    // A controller over the bundle at `bundlePath` without a window, on Qt's
    // event loop, with the file manager `files` (null: the real one) and the
    // command line's `launchOptions`.
    void makeController(std::string bundlePath, std::shared_ptr<FileManager> files = nullptr,
                        LaunchOptions launchOptions = {}) {
        RigOptions options = RigOptions::withoutWindow(std::move(bundlePath));
        options.queue = RigOptions::Queue::qt;
        options.launchOptions = std::move(launchOptions);
        alerts_ = std::make_shared<testing::ScriptedAlerts>();
        alerts_->onShow = [this](const AlertContent&) {
            consoleAtAlert_.push_back(console_->string());
        };
        options.doubles.alerts = alerts_;
        options.doubles.application = application_;
        options.doubles.standardOutput = output_;
        options.doubles.processTable = processTable_;
        options.doubles.fileManager = std::move(files);
        // The rig starts as a fresh launcher; the test chose the flag already.
        const bool clearFlag = clearConsoleOnReset;
        rig_ = std::make_unique<ControllerRig>(std::move(options));
        clearConsoleOnReset = clearFlag;
        controller_ = &rig_->controller();
        console_ = &rig_->consoleView();
    }

    // Runs the launch of the controller, with children's standard output in
    // a file, and turns the event loop until the termination it queues.
    void launch() {
        {
            RedirectedStandardOutput redirect(childOutput_);
            controller_->applicationDidFinishLaunching();
        }
        const int before = application_->terminations();
        EXPECT_TRUE(testing::pollUntil([&] { return application_->terminations() > before; }, 30s,
                                       turnEventLoop));
    }

    // Whether the desktop's entry is valid and starts the bundle at `bundle`,
    // with the bundle's icon in place.
    ::testing::AssertionResult registeredFor(const std::string& bundle) const {
        if (const Result<void> valid = testing::validateDesktopEntry(desktopEntry_); !valid)
            return ::testing::AssertionFailure() << "invalid entry: " << valid.error();
        const auto command =
            testing::desktopExecArguments(testing::desktopEntryKeys(desktopEntry_)["Exec"]);
        const std::vector<std::string> expected{bundle + "/Contents/MacOS/tovimar"};
        if (command != expected)
            return ::testing::AssertionFailure() << "the entry starts something else:\n"
                                                 << testing::readFile(desktopEntry_);
        const std::string icon = "/icons/hicolor/48x48/apps/com.tovimar.launcher.png";
        if (testing::readFile(home_ + "/.local/share" + icon) !=
            testing::readFile(bundle + "/Contents/Resources" + icon))
            return ::testing::AssertionFailure() << "no icon";
        return ::testing::AssertionSuccess();
    }

    // The console: nothing runs that could fail to launch (no attribute
    // tool on Linux), so it is compared whole.
    std::string console() const { return console_->string(); }

    bool printed(const std::string& line) const {
        for (const std::string& l : output_->lines()) {
            if (l == line) return true;
        }
        return false;
    }

    void stopInstalledCopies() {
        for (pid_t pid : processesRunningFrom(home_)) kill(pid, SIGKILL);
        EXPECT_TRUE(testing::pollUntil([&] { return processesRunningFrom(home_).empty(); }, 60s))
            << "an installed copy is still running";
    }

    TempDir root_{"tovimar-install"};
    const std::string home_ = root_ / "home";
    const std::string applications_ = home_ + "/Applications";
    const std::string source_ = root_ / "var/folders/xx/AppTranslocation/ID/d/Tovimar.app";
    const std::string destination_ = applications_ + "/Tovimar.app";
    const std::string versionFile_ = home_ + "/.local/share/com.tovimar.launcher/version";
    // The desktop's entry for the launcher, in the home's data folder.
    const std::string desktopEntry_ =
        home_ + "/.local/share/applications/com.tovimar.launcher.desktop";
    const std::string childOutput_ = root_ / "children.out";
    std::optional<std::string> savedHome_;
    std::optional<std::string> savedDataHome_;

    const std::shared_ptr<testing::RecordingApplication> application_ =
        std::make_shared<testing::RecordingApplication>();
    const std::shared_ptr<testing::CapturedOutput> output_ =
        std::make_shared<testing::CapturedOutput>();
    std::shared_ptr<testing::FixedProcessTable> processTable_ =
        std::make_shared<testing::FixedProcessTable>();
    std::shared_ptr<testing::ScriptedAlerts> alerts_;
    // The console's text at the moment each alert came up.
    std::vector<std::string> consoleAtAlert_;
    std::unique_ptr<ControllerRig> rig_;
    QtTextView* console_ = nullptr;
    AppDelegate* controller_ = nullptr;
};

// ---- The translocation test itself ----

struct PathCase {
    const char* path;
    bool translocated;
};

TEST(TranslocationTest, NeedsBothMarkers) {
    const PathCase cases[] = {
        {"/private/var/folders/ab/T/AppTranslocation/1F2E/d/Tovimar.app", true},
        {"/var/folders/AppTranslocation", true},
        {"/private/var/folders/ab/T/Tovimar.app", false},
        {"/Volumes/Tovimar/AppTranslocation/Tovimar.app", false},
        {"/var/foldersAppTranslocation/Tovimar.app", false},
        {"/private/var/folders/ab/apptranslocation/Tovimar.app", false},
        {"/Applications/Tovimar.app", false},
        {"", false},
    };
    for (const PathCase& c : cases) EXPECT_EQ(isTranslocatedPath(c.path), c.translocated) << c.path;
}

// A bundle in a download folder, and not in the Applications folder.
struct DownloadPathCase {
    const char* path;
    bool fromDownload;
};

TEST(TranslocationTest, ADownloadFolderCountsByWholeComponents) {
    const std::vector<std::string> folders = {"/home/u/Downloads", "/tmp", "relative", ""};
    const std::optional<std::string> applications = "/home/u/Applications";
    const DownloadPathCase cases[] = {
        {"/home/u/Downloads/Tovimar.app", true},
        {"/home/u/Downloads/Tovimar-1.0/Tovimar.app", true},
        {"/home/u/Downloads/", true},
        {"/tmp/.fr-Ab12Cd/Tovimar.app", true},
        {"/tmp/xa-1234/Tovimar.app/", true},
        {"/home/u/DownloadsOld/Tovimar.app", false},
        {"/tmpfiles/Tovimar.app", false},
        {"/home/u/Downloads/../Documents/Tovimar.app", false},
        {"/home/u/Applications/Tovimar.app", false},
        {"/home/u/Documents/Tovimar.app", false},
        {"relative/Tovimar.app", false},
        {"", false},
        // The design's markers count as ever.
        {"/private/var/folders/ab/T/AppTranslocation/1F2E/d/Tovimar.app", true},
    };
    for (const DownloadPathCase& c : cases) {
        EXPECT_EQ(isRunFromDownload(c.path, true, folders, applications), c.fromDownload) << c.path;
        // A bundle the build tree made is a download only where the system
        // translocated it.
        EXPECT_EQ(isRunFromDownload(c.path, false, folders, applications),
                  c.fromDownload && isTranslocatedPath(c.path))
            << c.path;
    }
}

TEST(TranslocationTest, OnlyAReleasesBundleCarriesTheReleaseMark) {
    TempDir dir("tovimar-release-mark");
    const std::string bundle = dir / "Tovimar.app";
    fs::create_directories(bundle + "/Contents/Resources");
    EXPECT_FALSE(isReleasedBundle(bundle));
    // A folder of that name is no mark.
    fs::create_directory(fs::path(bundle) / kReleaseMarkPath);
    EXPECT_FALSE(isReleasedBundle(bundle));
    fs::remove(fs::path(bundle) / kReleaseMarkPath);
    testing::writeFile(fs::path(bundle) / kReleaseMarkPath, "1.0.0\n");
    EXPECT_TRUE(isReleasedBundle(bundle));
    EXPECT_FALSE(isReleasedBundle(""));
}

TEST(TranslocationTest, AnInstalledCopyInATemporaryHomeIsNoDownload) {
    const std::vector<std::string> folders = {"/tmp/h/Downloads", "/tmp"};
    EXPECT_FALSE(isInDownloadDirectory("/tmp/h/Applications/Tovimar.app", folders,
                                       std::string("/tmp/h/Applications/")));
    EXPECT_TRUE(isInDownloadDirectory("/tmp/h/Applications/Tovimar.app", folders, std::nullopt));
    EXPECT_TRUE(isInDownloadDirectory("/tmp/h/Downloads/Tovimar.app", folders,
                                      std::string("/tmp/h/Applications")));
}

TEST(TranslocationTest, LinksToAndFromTheDownloadFolderAreFollowed) {
    TempDir dir("tovimar-download-links");
    const std::string real = dir / "real";
    fs::create_directories(real + "/Tovimar.app");
    fs::create_directory_symlink(real, dir / "link");
    const std::optional<std::string> applications = dir / "Applications";
    // The folder is named through a link, the bundle by its real path.
    EXPECT_TRUE(isInDownloadDirectory(real + "/Tovimar.app", {dir / "link"}, applications));
    // The bundle is reached through a link.
    EXPECT_TRUE(isInDownloadDirectory(dir / "link/Tovimar.app", {real}, applications));
    EXPECT_FALSE(isInDownloadDirectory(dir / "link/Tovimar.app", {dir / "other"}, applications));
    // An Applications folder that is a link to the download folder keeps its
    // copies installed.
    EXPECT_FALSE(isInDownloadDirectory(real + "/Tovimar.app", {real}, dir / "link"));
}

// ---- Launchers in their proper place ----

class UntranslocatedTest : public InstallationTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(UntranslocatedTest, PassesTheGateWithoutAnAlert) {
    const std::string path = root_ / GetParam();
    fs::create_directories(path);
    makeController(path);

    EXPECT_TRUE(controller_->checkAppTranslocation());
    EXPECT_EQ(output_->lines(), std::vector<std::string>{"Bundle path " + path});
    EXPECT_EQ(application_->activations, 1);
    EXPECT_EQ(application_->terminations(), 0);
    EXPECT_TRUE(alerts_->shown.empty());
    EXPECT_EQ(console_->string(), "");
    EXPECT_FALSE(fs::exists(applications_));
}

INSTANTIATE_TEST_SUITE_P(OneMarkerOnly, UntranslocatedTest,
                         ::testing::Values("var/folders/xx/T/Tovimar.app",
                                           "Volumes/AppTranslocation/ID/d/Tovimar.app"));
// Beside the download folder.
INSTANTIATE_TEST_SUITE_P(OutsideTheDownloadFolder, UntranslocatedTest,
                         ::testing::Values("home/Documents/Tovimar.app",
                                           "home/DownloadsOld/Tovimar.app"));

// ---- Translocated launchers ----

TEST_F(InstallationTest, QuitTouchesNothingAndTerminates) {
    makeBundle(source_);
    makeController(source_);
    const auto homeBefore = describeTree(home_);
    const auto sourceBefore = describeTree(source_);
    alerts_->answers.push_back(kQuit);

    launch();

    ASSERT_EQ(alerts_->shown.size(), 1u);
    const AlertContent& offer = alerts_->shown[0];
    EXPECT_EQ(offer.messageText, "Install Tovimar");
    EXPECT_EQ(offer.informativeText,
              "Tovimar was started from your download folder. Install it in your Applications "
              "folder (~/Applications) and add it to your application menu?");
    EXPECT_EQ(offer.style, AlertStyle::informational);
    EXPECT_EQ(offer.buttons, (std::vector<std::string>{"Install", "Quit"}));
    EXPECT_EQ(offer.defaultButton, 0u);

    EXPECT_EQ(console_->string(), "");
    EXPECT_TRUE(describeTree(home_) == homeBefore);
    EXPECT_TRUE(describeTree(source_) == sourceBefore);
    EXPECT_EQ(output_->lines(), std::vector<std::string>{"Bundle path " + source_});
    EXPECT_EQ(application_->activations, 1);
    EXPECT_GE(application_->terminations(), 1);
    // No start: the start button is as the layout made it, and no script ran.
    EXPECT_EQ(controller_->startButton->title(), "(as the layout made it)");
    EXPECT_EQ(controller_->scriptProcess->processIdentifier(), 0);
    EXPECT_TRUE(processTable_->patterns.empty());
}

// What is at the destination before the installation.
enum class Earlier {
    none,
    // An older installation that the swap replaces.
    replaceable,
    // The same, but the swap into place fails.
    swapFails,
    // The swap works, but the earlier installation it moves out cannot be
    // removed afterwards.
    cleanupFails,
};

// What else is in the way of the copy.
enum class Obstacle {
    none,
    // A file where the Applications folder should be.
    fileInPlaceOfApplications,
    // No Applications folder, and a home that refuses a new one.
    homeLocked,
    // The bundle holds a named pipe, which cannot be copied.
    pipeInTheBundle,
};

struct InstallCase {
    std::string name;
    Earlier earlier;
    bool applicationsLocked;
    // The console's texts; "{dest}" stands for the destination's path. No
    // attribute tool runs on Linux, and the console says nothing of one.
    std::vector<std::string> console;
    bool succeeds;
    // Whether killAll's console reset empties the console.
    bool clearConsole = false;
    // How the one "Error: could not ..." line on standard output begins
    // ("{dest}" and "{apps}" stand for the destination and the Applications
    // folder, "{src}" for the bundle installed); none when empty.
    std::string error = "";
    // What else stands in the installation's way.
    Obstacle obstacle = Obstacle::none;
};

void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }

class InstallTest : public InstallationTest, public ::testing::WithParamInterface<InstallCase> {
protected:
    // The lines on standard output that say what could not be done.
    std::vector<std::string> errorLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : output_->lines())
            if (line.rfind("Error: could not ", 0) == 0) lines.push_back(line);
        return lines;
    }

    std::string expectedError(const InstallCase& c) const {
        std::string text = c.error;
        for (const auto& [name, value] :
             {std::pair<std::string, std::string>{"{dest}", destination_},
              {"{apps}", applications_},
              {"{src}", source_}}) {
            if (const auto at = text.find(name); at != std::string::npos)
                text.replace(at, name.size(), value);
        }
        return text;
    }

    // Puts the case's obstacle in place; false when this system cannot.
    bool placeObstacle(Obstacle obstacle) {
        switch (obstacle) {
            case Obstacle::none:
                return true;
            case Obstacle::fileInPlaceOfApplications:
                testing::writeFile(applications_, "not a folder\n");
                return true;
            case Obstacle::homeLocked:
                return lockDirectory(home_);
            case Obstacle::pipeInTheBundle:
                return mkfifo((source_ + "/Contents/Resources/a-pipe").c_str(), 0644) == 0;
        }
        return false;
    }

    std::string expectedConsole(const InstallCase& c) const {
        std::string text;
        for (std::string piece : c.console) {
            if (const auto at = piece.find("{dest}"); at != std::string::npos) {
                piece.replace(at, 6, destination_);
            }
            text += piece;
        }
        return text;
    }

    // An older installation at the destination.
    void makeEarlierInstallation(Earlier earlier) {
        if (earlier == Earlier::none) return;
        fs::create_directories(destination_ + "/Contents/MacOS");
        testing::writeFile(destination_ + "/Contents/old-version-only", "old\n");
        // The older installation's entry, from when it lay elsewhere.
        testing::writeFileAt(desktopEntry_,
                             "[Desktop Entry]\nType=Application\nName=Tovimar\n"
                             "Exec=/old/place/Tovimar.app/Contents/MacOS/tovimar\n");
        testing::writeFile(destination_ + "/Contents/MacOS/tovimar", "old launcher\n");
        if (earlier == Earlier::cleanupFails) {
            const std::string locked = destination_ + "/Contents/locked";
            fs::create_directories(locked);
            testing::writeFile(locked + "/kept", "old\n");
            if (!lockDirectory(locked)) GTEST_SKIP() << "cannot make a directory unwritable here";
        }
    }
};

TEST_P(InstallTest, InstallsOrFailsAsItShould) {
    const InstallCase& c = GetParam();
    clearConsoleOnReset = c.clearConsole;
    makeBundle(source_);
    makeEarlierInstallation(c.earlier);
    if (HasFatalFailure() || IsSkipped()) return;
    if (!placeObstacle(c.obstacle)) GTEST_SKIP() << "cannot put the obstacle in place here";
    if (c.applicationsLocked) {
        fs::create_directories(applications_);
        if (!lockDirectory(applications_))
            GTEST_SKIP() << "cannot make a directory unwritable here";
    }
    makeController(source_, c.earlier == Earlier::swapFails
                                ? std::make_shared<testing::SwapRefusingFileManager>()
                                : nullptr);
    const auto sourceBefore = describeTree(source_);
    alerts_->answers.push_back(kOK);
    alerts_->answers.push_back(kOK);

    launch();

    // The offer, then the result.
    ASSERT_EQ(alerts_->shown.size(), 2u);
    const AlertContent& result = alerts_->shown[1];
    EXPECT_EQ(result.messageText, "Install Tovimar");
    EXPECT_EQ(result.style, AlertStyle::informational);
    EXPECT_TRUE(result.buttons.empty());
    EXPECT_EQ(result.informativeText,
              c.succeeds ? "Tovimar is now installed in your Applications folder and in your "
                           "application menu. Click OK to start it from there."
                         : "Tovimar could not be installed in your Applications folder "
                           "(~/Applications). Copy the Tovimar folder there yourself and start "
                           "it from there.");

    // Every console text, in order, was there when the result came up.
    ASSERT_EQ(consoleAtAlert_.size(), 2u);
    EXPECT_EQ(consoleAtAlert_[0], "");
    EXPECT_EQ(consoleAtAlert_[1], expectedConsole(c));
    EXPECT_EQ(console(), expectedConsole(c));

    // What went wrong is on standard output, also where the fallback made
    // the copy after all.
    const std::vector<std::string> errors = errorLines();
    if (c.error.empty()) {
        EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
        ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
        EXPECT_EQ(errors[0].rfind(expectedError(c), 0), 0u) << errors[0] << "\nshould begin with\n"
                                                            << expectedError(c);
    }

    // Kill All's look before the copy, in both endings (it asks for the
    // program's processes: their prefix's, any bundle's); resetConfiguration
    // and the kill only once the copy is in place.
    EXPECT_EQ(processTable_->patterns, std::vector<std::string>{source_});
    EXPECT_EQ(fs::exists(versionFile_), !c.succeeds);
    EXPECT_EQ(printed("delete file " + versionFile_), c.succeeds);
    EXPECT_TRUE(processTable_->kills.empty());
    EXPECT_EQ(output_->lines().front(), "Bundle path " + source_);
    EXPECT_GE(application_->terminations(), 1);
    EXPECT_EQ(controller_->startButton->title(), "(as the layout made it)");
    EXPECT_TRUE(describeTree(source_) == sourceBefore);

    if (!c.succeeds) {
        EXPECT_TRUE(processesRunningFrom(home_).empty());
        EXPECT_EQ(fs::exists(desktopEntry_), c.earlier != Earlier::none);
        // Nothing of the try is left: an earlier copy stays alone.
        if (fs::is_directory(applications_)) {
            EXPECT_EQ(testing::entriesOf(applications_),
                      c.earlier == Earlier::none ? std::vector<std::string>{}
                                                 : std::vector<std::string>{"Tovimar.app"});
        }
        return;
    }

    // The desktop's application menu starts the installed copy; an earlier
    // entry was replaced, not joined by a second one.
    EXPECT_TRUE(registeredFor(destination_));
    EXPECT_EQ(testing::entriesOf(home_ + "/.local/share/applications"),
              std::vector<std::string>{"com.tovimar.launcher.desktop"});
    EXPECT_TRUE(printed("Added to the desktop's applications: " + destination_));

    // A fresh copy under the bundle's own name, links and modes kept. A
    // replacement that went wrong leaves its directory behind; one that
    // worked leaves nothing.
    EXPECT_TRUE(describeTree(destination_) == sourceBefore);
    const bool fellBack = c.earlier == Earlier::swapFails || c.earlier == Earlier::cleanupFails;
    EXPECT_EQ(testing::entriesOf(applications_).size(), fellBack ? 2u : 1u);
    EXPECT_EQ(fs::read_symlink(destination_ + "/Contents/Resources/script-link"), "startwine.sh");
    EXPECT_EQ(testing::readFile(destination_ + "/Contents/Resources/script-link"),
              testing::readFile(destination_ + "/Contents/Resources/startwine.sh"));
    EXPECT_NE(access((destination_ + "/Contents/MacOS/tovimar").c_str(), X_OK), -1);

    // The installed copy was started; it passed its own gate and began a run.
    const std::string gateLine = "Bundle path " + destination_ + "\n";
    EXPECT_TRUE(testing::pollUntil(
        [&] {
            const std::string out = testing::readFile(childOutput_);
            return out.find(gateLine) != std::string::npos &&
                   out.find("fixture start script ran") != std::string::npos;
        },
        60s))
        << testing::readFile(childOutput_);
}

const std::vector<std::string> kNoEarlierCopy = {
    "\n*** Installing Tovimar...\n", "Application should be at {dest}\n",
    "Copy new version to Application folder...\n",
    "\nConfiguration reset. Try Starting Tovimar again...\n",
    "\n*** No Tovimar processes found...\n"};

// A replacement that went wrong (the swap itself, or removing the earlier copy
// it moved aside), done again by removing the earlier copy, then copying.
const std::vector<std::string> kEarlierCopyRemovedFirst = {
    "\n*** Installing Tovimar...\n",
    "Application should be at {dest}\n",
    "Already exists\n",
    "Replacing previous Tovimar...\n",
    "Remove old version...\n",
    "Copy new version...\n",
    "\nConfiguration reset. Try Starting Tovimar again...\n",
    "\n*** No Tovimar processes found...\n"};

INSTANTIATE_TEST_SUITE_P(
    Translocated, InstallTest,
    ::testing::Values(
        InstallCase{"FirstInstallation", Earlier::none, false, kNoEarlierCopy, true},
        // killAll's console reset empties the console when the flag is set.
        InstallCase{"FirstInstallationWithConsoleReset",
                    Earlier::none,
                    false,
                    {"\n*** No Tovimar processes found...\n"},
                    true,
                    true},
        InstallCase{"EarlierCopyReplaced",
                    Earlier::replaceable,
                    false,
                    {"\n*** Installing Tovimar...\n", "Application should be at {dest}\n",
                     "Already exists\n", "Replacing previous Tovimar...\n",
                     "\nConfiguration reset. Try Starting Tovimar again...\n",
                     "\n*** No Tovimar processes found...\n"},
                    true},
        InstallCase{"EarlierCopyThatCannotBeSwapped", Earlier::swapFails, false,
                    kEarlierCopyRemovedFirst, true, false,
                    "Error: could not replace the earlier copy in place: refused by the test"},
        InstallCase{"EarlierCopyThatCannotBeCleanedUp", Earlier::cleanupFails, false,
                    kEarlierCopyRemovedFirst, true, false,
                    "Error: could not replace the earlier copy in place: Cannot remove \""},
        InstallCase{"ApplicationsFolderNotWritable",
                    Earlier::none,
                    true,
                    {
                        "\n*** Installing Tovimar...\n",
                        "Application should be at {dest}\n",
                        "..\n",
                        "Copy new version to Application folder...\n",
                    },
                    false,
                    false,
                    "Error: could not install Tovimar: Cannot create \"{dest}\": "},
        // The failures' causes, each on standard output; the alert and the
        // console say only that it failed.
        InstallCase{"EarlierCopyInAnApplicationsFolderNotWritable",
                    Earlier::replaceable,
                    true,
                    {"\n*** Installing Tovimar...\n", "Application should be at {dest}\n", "..\n",
                     "Already exists\n"},
                    false,
                    false,
                    "Error: could not install Tovimar: Cannot create a replacement directory in "
                    "\"{apps}\": "},
        InstallCase{"AFileInPlaceOfTheApplicationsFolder",
                    Earlier::none,
                    false,
                    {
                        "\n*** Installing Tovimar...\n",
                        "Application should be at {dest}\n",
                        "Copy new version to Application folder...\n",
                    },
                    false,
                    false,
                    "Error: could not install Tovimar: Cannot create \"{dest}\": Not a directory",
                    Obstacle::fileInPlaceOfApplications},
        InstallCase{"AHomeThatTakesNoApplicationsFolder",
                    Earlier::none,
                    false,
                    {
                        "\n*** Installing Tovimar...\n",
                    },
                    false,
                    false,
                    "Error: could not install Tovimar: Cannot create directory \"{apps}\": ",
                    Obstacle::homeLocked},
        InstallCase{"ABundleThatCannotBeCopied",
                    Earlier::none,
                    false,
                    {
                        "\n*** Installing Tovimar...\n",
                        "Application should be at {dest}\n",
                        "Copy new version to Application folder...\n",
                    },
                    false,
                    false,
                    "Error: could not install Tovimar: Cannot copy "
                    "\"{src}/Contents/Resources/a-pipe\": Operation not supported",
                    Obstacle::pipeInTheBundle},
        // The replacement copy fails: the earlier copy stays as it was.
        InstallCase{"ABundleThatCannotBeCopiedOverAnEarlierCopy",
                    Earlier::replaceable,
                    false,
                    {"\n*** Installing Tovimar...\n", "Application should be at {dest}\n",
                     "Already exists\n"},
                    false,
                    false,
                    "Error: could not install Tovimar: Cannot copy "
                    "\"{src}/Contents/Resources/a-pipe\": Operation not supported",
                    Obstacle::pipeInTheBundle}),
    [](const ::testing::TestParamInfo<InstallCase>& caseInfo) { return caseInfo.param.name; });

// The installed copy's program runs: Kill All's question comes before the
// copy. Cancel leaves everything as it was and quits; Kill All installs,
// resets the configuration and ends what the look found.
class RunningProgramTest : public InstallationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RunningProgramTest, AsksBeforeTheCopy) {
    const bool killAll = GetParam();
    processTable_ = std::make_shared<testing::FixedProcessTable>(PIDList{"4242"});
    makeBundle(source_);
    makeController(source_);
    const auto homeBefore = describeTree(home_);
    alerts_->answers = {kOK, killAll ? kAlertFirstButtonReturn : kAlertFirstButtonReturn + 1, kOK};

    launch();

    ASSERT_GE(alerts_->shown.size(), 2u);
    const AlertContent& question = alerts_->shown[1];
    EXPECT_EQ(question.messageText,
              "Tovimar is running. Unsaved work in it will be lost. Kill all Tovimar processes?");
    EXPECT_EQ(question.buttons, (std::vector<std::string>{"Kill All", "Cancel"}));
    // Asked before anything changed.
    EXPECT_EQ(consoleAtAlert_[1], "");
    EXPECT_GE(application_->terminations(), 1);
    if (!killAll) {
        EXPECT_EQ(alerts_->shown.size(), 2u);
        EXPECT_TRUE(describeTree(home_) == homeBefore);
        EXPECT_TRUE(processTable_->kills.empty());
        EXPECT_EQ(console_->string(), "");
        return;
    }
    ASSERT_EQ(alerts_->shown.size(), 3u);
    EXPECT_TRUE(fs::exists(destination_ + "/Contents/MacOS/tovimar"));
    EXPECT_FALSE(fs::exists(versionFile_));
    EXPECT_EQ(processTable_->kills, std::vector<PIDList>{PIDList{"4242"}});
    EXPECT_TRUE(console().ends_with("\n*** Killing Tovimar processes(4242)...\n")) << console();
}

INSTANTIATE_TEST_SUITE_P(Answers, RunningProgramTest, ::testing::Values(false, true),
                         [](const auto& caseInfo) {
                             return caseInfo.param ? "KillAll" : "Cancel";
                         });

// ---- Run from where a download lands ----

// Where the downloaded bundle was unpacked.
struct DownloadPlaceCase {
    std::string name;
    // The bundle's folder below the test's home ("{tmp}" a fresh folder in
    // /tmp, "{tmpdir}" one in the TMPDIR the test sets).
    std::string folder;
    // The home's user-dirs.dirs; none when empty.
    std::string userDirs;
};

void PrintTo(const DownloadPlaceCase& c, std::ostream* os) { *os << c.name; }

class DownloadPlaceTest : public InstallationTest,
                          public ::testing::WithParamInterface<DownloadPlaceCase> {};

TEST_P(DownloadPlaceTest, OffersTheInstallationAndStartsTheInstalledCopy) {
    const DownloadPlaceCase& c = GetParam();
    testing::ScopedEnv configHome("XDG_CONFIG_HOME", std::nullopt);
    testing::ScopedEnv temporaryVariable("TMPDIR", root_ / "unpack");
    if (!c.userDirs.empty()) testing::writeFileAt(home_ + "/.config/user-dirs.dirs", c.userDirs);
    // An archive manager's folder in the real /tmp, removed at the end.
    std::string temporary = "/tmp/tovimar-unpack-XXXXXX";
    std::string folder = home_ + "/" + c.folder;
    if (c.folder == "{tmp}") {
        // /tmp holds the test's home when the build lies below it (a
        // checkout cloned there), and a folder that holds the home is no
        // download place.
        if (home_.rfind("/tmp/", 0) == 0) GTEST_SKIP() << "the test's home lies in /tmp";
        ASSERT_NE(mkdtemp(temporary.data()), nullptr);
        folder = temporary;
    } else if (c.folder == "{tmpdir}") {
        folder = root_ / "unpack/xa-4711";
    }
    struct RemoveTemporary {
        std::string path;
        ~RemoveTemporary() {
            if (path.rfind("/tmp/tovimar-unpack-", 0) == 0) testing::removeTree(path);
        }
    } removeTemporary{c.folder == "{tmp}" ? temporary : std::string()};

    const std::string source = folder + "/Tovimar.app";
    makeBundle(source);
    // A release makes identical files one (scripts/release.sh).
    fs::create_hard_link(source + "/Contents/Info.plist",
                         source + "/Contents/Resources/info-again");
    makeController(source);
    const auto sourceBefore = describeTree(source);
    const testing::TreeRoom sourceRoom = testing::roomOf(source);
    alerts_->answers.push_back(kOK);
    alerts_->answers.push_back(kOK);

    launch();

    ASSERT_EQ(alerts_->shown.size(), 2u);
    EXPECT_EQ(alerts_->shown[0].buttons, (std::vector<std::string>{"Install", "Quit"}));
    EXPECT_EQ(alerts_->shown[1].informativeText.rfind("Tovimar is now installed", 0), 0u)
        << alerts_->shown[1].informativeText;
    EXPECT_EQ(controller_->startButton->title(), "(as the layout made it)");
    EXPECT_TRUE(describeTree(destination_) == sourceBefore);
    const testing::TreeRoom installedRoom = testing::roomOf(destination_);
    EXPECT_EQ(installedRoom.namesOfEachFile, sourceRoom.namesOfEachFile);
    EXPECT_LE(installedRoom.blocks, sourceRoom.blocks);
    EXPECT_TRUE(printed("Installed Tovimar in " + destination_ + "; the downloaded copy " + source +
                        " is no longer needed and can be removed."));
    EXPECT_TRUE(registeredFor(destination_));
    const std::string gateLine = "Bundle path " + destination_ + "\n";
    EXPECT_TRUE(testing::pollUntil(
        [&] {
            const std::string out = testing::readFile(childOutput_);
            return out.find(gateLine) != std::string::npos &&
                   out.find("fixture start script ran") != std::string::npos;
        },
        60s))
        << testing::readFile(childOutput_);
}

INSTANTIATE_TEST_SUITE_P(
    Places, DownloadPlaceTest,
    ::testing::Values(DownloadPlaceCase{"TheDownloadsFolder", "Downloads", ""},
                      DownloadPlaceCase{"BelowTheDownloadsFolder", "Downloads/Tovimar-1.0", ""},
                      DownloadPlaceCase{"TheUsersDownloadFolder", "Fetched",
                                        "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"},
                      DownloadPlaceCase{"AnArchiveManagersFolderInTmp", "{tmp}", ""},
                      DownloadPlaceCase{"AnArchiveManagersFolderInTmpdir", "{tmpdir}", ""}),
    [](const ::testing::TestParamInfo<DownloadPlaceCase>& caseInfo) {
        return caseInfo.param.name;
    });

// A bundle the build tree made, in the same places (a checkout cloned into
// /tmp, say), and a release's bundle there in a scripted run: neither makes
// an offer, and the launch goes on to its start.
struct NoOfferCase {
    std::string name;
    // The bundle's folder below the test's home, "{tmpdir}" one in the
    // TMPDIR the test sets.
    std::string folder;
    bool released;
    bool scripted;
};

void PrintTo(const NoOfferCase& c, std::ostream* os) { *os << c.name; }

class NoOfferTest : public InstallationTest, public ::testing::WithParamInterface<NoOfferCase> {};

TEST_P(NoOfferTest, RunsWhereItIsWithoutAnAlert) {
    const NoOfferCase& c = GetParam();
    testing::ScopedEnv configHome("XDG_CONFIG_HOME", std::nullopt);
    testing::ScopedEnv temporaryVariable("TMPDIR", root_ / "unpack");
    const std::string folder =
        c.folder == "{tmpdir}" ? root_ / "unpack/xa-4711" : home_ + "/" + c.folder;
    const std::string source = folder + "/Tovimar.app";
    makeBundle(source, c.released);
    LaunchOptions launchOptions;
    launchOptions.quitWhenDone = c.scripted;
    makeController(source, nullptr, launchOptions);

    EXPECT_TRUE(controller_->checkAppTranslocation());
    EXPECT_TRUE(alerts_->shown.empty());
    EXPECT_EQ(application_->terminations(), 0);
    std::vector<std::string> expected{"Bundle path " + source};
    if (c.scripted && c.released)
        expected.push_back(
            "Not offering to install Tovimar: a scripted run (--quit-when-done) asks nothing and "
            "starts Tovimar from where it is.");
    EXPECT_EQ(output_->lines(), expected);
    EXPECT_FALSE(fs::exists(applications_));
}

INSTANTIATE_TEST_SUITE_P(
    Places, NoOfferTest,
    ::testing::Values(NoOfferCase{"ABuildTreeBundleInTheDownloadsFolder", "Downloads", false,
                                  false},
                      NoOfferCase{"ABuildTreeBundleInTmpdir", "{tmpdir}", false, false},
                      NoOfferCase{"AScriptedBuildTreeBundleInTmpdir", "{tmpdir}", false, true},
                      NoOfferCase{"AScriptedReleaseInTheDownloadsFolder", "Downloads", true, true},
                      NoOfferCase{"AScriptedReleaseInTmpdir", "{tmpdir}", true, true}),
    [](const ::testing::TestParamInfo<NoOfferCase>& caseInfo) { return caseInfo.param.name; });

// A copy the user put into the Applications folder registers itself on its
// first run; a launcher anywhere else leaves the desktop alone.
struct FirstRunCase {
    std::string name;
    // Where the bundle lies, below the temporary HOME.
    std::string relative;
    bool registers;
    // HOME names the home through a symbolic link; the bundle's own path is
    // the real one.
    bool homeThroughALink = false;
};

void PrintTo(const FirstRunCase& c, std::ostream* os) { *os << c.name; }

class FirstRunTest : public InstallationTest, public ::testing::WithParamInterface<FirstRunCase> {};

TEST_P(FirstRunTest, RegistersOnlyAnInstalledCopy) {
    const std::string bundle = home_ + "/" + GetParam().relative;
    if (GetParam().homeThroughALink) {
        const std::string link = root_ / "home-link";
        fs::create_directory_symlink(home_, link);
        setenv("HOME", link.c_str(), 1);
    }
    makeBundle(bundle);
    makeController(bundle);
    controller_->applicationDidFinishLaunching();

    EXPECT_EQ(fs::exists(desktopEntry_), GetParam().registers);
    if (GetParam().registers) {
        EXPECT_TRUE(registeredFor(bundle));
        EXPECT_TRUE(printed("Added to the desktop's applications: " + bundle));
    }
    // The run starts as ever.
    EXPECT_EQ(controller_->startButton->title(), "Start Tovimar");
    EXPECT_EQ(application_->terminations(), 0);

    // A later run finds the entry as it should be and writes nothing.
    if (GetParam().registers) {
        makeController(bundle);
        const auto before = fs::last_write_time(desktopEntry_);
        const std::size_t linesBefore = output_->lines().size();
        controller_->applicationDidFinishLaunching();
        EXPECT_EQ(fs::last_write_time(desktopEntry_), before);
        const std::vector<std::string> lines = output_->lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore),
                                           lines.end()),
                  std::vector<std::string>{"Bundle path " + bundle});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, FirstRunTest,
    ::testing::Values(FirstRunCase{"InTheApplicationsFolder", "Applications/Tovimar.app", true},
                      FirstRunCase{"ElsewhereInTheHome", "Documents/Tovimar.app", false},
                      FirstRunCase{"BelowTheApplicationsFolder", "Applications/Tools/Tovimar.app",
                                   false},
                      FirstRunCase{"InTheApplicationsFolderOfALinkedHome",
                                   "Applications/Tovimar.app", true, true}),
    [](const ::testing::TestParamInfo<FirstRunCase>& caseInfo) { return caseInfo.param.name; });

// The line says why the copy could not be started.
TEST_F(InstallationTest, ACopyThatCannotBeStartedStillEndsTheLauncher) {
    fs::create_directories(destination_ + "/Contents");
    makeController(destination_);
    controller_->relaunchInstalledCopy(destination_);
    EXPECT_EQ(application_->terminations(), 1);
    EXPECT_TRUE(
        printed("Error: could not start " + destination_ + ": the bundle has no executable"));

    const std::string missing = destination_ + "-gone";
    controller_->relaunchInstalledCopy(missing);
    EXPECT_EQ(application_->terminations(), 2);
    EXPECT_TRUE(printed("Error: could not start " + missing + ": there is no bundle there"));
}

}  // namespace
}  // namespace tovimar
