// Where the Wine runtime and the prefix are found, and how a missing prefix
// is made, with bundles laid out in temporary directories.

#include "controller/program_configuration.h"
#include "platform/result.h"
#include "platform/task.h"
#include "tests/support/controller_rig.h"
#include "tests/support/system_doubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace tovimar::testing {
namespace {

namespace fs = std::filesystem;

// ---- findWineUsrPath ----

// Paths below are relative to the launcher bundle; "F" stands for the first
// place's Wine bundle, "H" for the second place's.
constexpr const char* kFirst = "/Contents/Frameworks/Wine.bundle";
constexpr const char* kSecond = "/Contents/Helpers/Wine.bundle";

// One row of the search table. The test makes `directories` and `loaders` under a fresh bundle,
// runs the search once, and compares both its result and the whole console with the row. An empty
// `directories` is usual, because the paths in `loaders` bring their own parent folders.
struct WineSearchCase {
    const char* name;
    std::vector<std::string> directories;  // created as empty directories
    std::vector<std::string> loaders;      // created as files
    // Relative result, or nullopt for none.
    std::optional<std::string> result;
    // Console, with "@" standing for the launcher bundle's path.
    std::string console;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WineSearchCase. A failing case is then printed by its name and not as raw bytes.
void PrintTo(const WineSearchCase& c, std::ostream* os) { *os << c.name; }

// Puts the bundle path in for each "@". With the bundle "/t/Tovimar.app", "wine exists: @/x"
// becomes "wine exists: /t/Tovimar.app/x". The inserted path is not scanned again, so an "@"
// inside it does no harm.
std::string expand(const std::string& text, const std::string& bundle) {
    std::string out;
    for (char c : text) c == '@' ? out += bundle : out += c;
    return out;
}

class FindWineUsrPathTest : public ::testing::TestWithParam<WineSearchCase> {};

TEST_P(FindWineUsrPathTest, SearchesBothPlaces) {
    const WineSearchCase& c = GetParam();
    TempDir root("tovimar-wine-search");
    const std::string bundle = root / "Tovimar.app";
    // Empty contents still give the default identifier; only the executable and the Wine program
    // path are left out of Info.plist.
    writeBundle(bundle, {});
    for (const std::string& d : c.directories) fs::create_directories(bundle + d);
    for (const std::string& f : c.loaders) writeFileAt(bundle + f, "#!/bin/sh\n", true);

    ControllerRig harness(RigOptions::withoutWindow(bundle));
    const std::optional<std::string> found = harness.controller().findWineUsrPath();
    if (c.result) {
        // The result is the folder that holds bin/wine, not the loader itself: a loader at
        // F/Contents/Resources/bin/wine gives F/Contents/Resources.
        EXPECT_EQ(found, bundle + *c.result);
    } else {
        // The streamed value is evaluated only when the expectation fails, which is when `found`
        // holds one.
        EXPECT_FALSE(found.has_value()) << *found;
    }
    // The whole console is compared, so a message that is added, dropped or moved in the search
    // fails the case.
    EXPECT_EQ(harness.console(), expand(c.console, bundle));
    EXPECT_EQ(harness.standardOutput(), "");
}

// These are std::string because the rows below build their paths with +, which two character
// pointers do not allow.
const std::string F = kFirst;
const std::string H = kSecond;

// The rows fix the order of the search: the first place before the second, and inside a Wine
// bundle Contents/Frameworks before Contents/Resources. The last row shows that the bundle's
// presence decides, not its loader: the first bundle has only an empty bin folder, so the search
// ends with an error although the second place has a loader. Row names become test names, so they
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FindWineUsrPathTest,
    ::testing::Values(
        WineSearchCase{"InNeitherPlace",
                       {},
                       {},
                       std::nullopt,
                       "ERROR: Wine bundle doesn't exist in : @/Contents/Frameworks\n"
                       "ERROR: Wine bundle also doesn't exist in : @/Contents/Helpers\n"},
        WineSearchCase{"InBothPlacesFirstWins",
                       {},
                       {F + "/Contents/Frameworks/bin/wine", H + "/Contents/Frameworks/bin/wine"},
                       F + "/Contents/Frameworks",
                       "wine exists: @" + F + "/Contents/Frameworks/bin/wine\n"},
        WineSearchCase{"OnlySecondPlace",
                       {},
                       {H + "/Contents/Resources/bin/wine"},
                       H + "/Contents/Resources",
                       "ERROR: Wine bundle doesn't exist in : @/Contents/Frameworks\n"
                       "wine exists: @" +
                           H + "/Contents/Resources/bin/wine\n"},
        WineSearchCase{"LoaderUnderBothDirectories",
                       {},
                       {F + "/Contents/Frameworks/bin/wine", F + "/Contents/Resources/bin/wine"},
                       F + "/Contents/Frameworks",
                       "wine exists: @" + F + "/Contents/Frameworks/bin/wine\n"},
        WineSearchCase{"LoaderOnlyUnderResources",
                       {},
                       {F + "/Contents/Resources/bin/wine"},
                       F + "/Contents/Resources",
                       "wine exists: @" + F + "/Contents/Resources/bin/wine\n"},
        WineSearchCase{"FirstBundleWithoutLoaderEndsSearch",
                       {F + "/Contents/Frameworks/bin"},
                       {H + "/Contents/Frameworks/bin/wine"},
                       std::nullopt,
                       "ERROR: wine Doesn't exist in bundle: @" + F + "\n"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// ---- prefix directory, check and creation ----

class PrefixTest : public ::testing::Test {
protected:
    // Members are initialised in this order and each builds on the one before: home_ needs root_,
    // and home_env_ needs home_. They are destroyed in reverse, so root_ goes last.
    TempDir root_{"tovimar-prefix"};
    std::string home_ = root_ / "home";
    ScopedEnv home_env_{"HOME", home_};
    // Without a value here the data folder is expected under HOME, as home_ + "/.local/share"; a
    // value inherited from the developer's session would move every prefix out of root_.
    ScopedEnv data_env_{"XDG_DATA_HOME", std::nullopt};
    std::string bundle_ = root_ / "Tovimar.app";
};

// The identifier as it stands, for every identifier that can name a folder
// (letters, digits, "-" and "_" in dot-joined parts); one that cannot (such
// as one with a space) has no prefix directory at all.
TEST_F(PrefixTest, PrefixDirectoryIsDataHomePlusIdentifier) {
    writeBundle(bundle_, {.identifier = "com.Example.odd_Name-2"});
    ControllerRig harness(RigOptions::withoutWindow(bundle_));
    EXPECT_EQ(harness.controller().prefixDirectory(),
              home_ + "/.local/share/com.Example.odd_Name-2");
    {
        // The trailing slash is deliberate: the expected path has one slash between "data" and the
        // identifier. The rig already exists when the variable changes, so the lookup also has to
        // use the environment as it is at the time of the call.
        const std::string dataHome = root_ / "data/";
        ScopedEnv data("XDG_DATA_HOME", dataHome);
        EXPECT_EQ(harness.controller().prefixDirectory(), root_ / "data/com.Example.odd_Name-2");
    }
    // Looking up the directory is silent; reporting is left to the callers.
    EXPECT_EQ(harness.console(), "");

    writeBundle(bundle_, {.identifier = "com.example.odd name"});
    // A second rig is built after Info.plist is rewritten, so this controller starts from the new
    // identifier.
    ControllerRig unusable(RigOptions::withoutWindow(bundle_));
    const Result<std::string> none = unusable.controller().prefixDirectory();
    EXPECT_FALSE(none);
    EXPECT_EQ(none.error(),
              "the bundle identifier (CFBundleIdentifier) cannot name a folder: "
              "com.example.odd name");
}

// One string carries both outcomes. The "!" cannot be mistaken for part of a place, because an
// expected prefix is an absolute path and starts with "/".
struct PlaceCase {
    const char* name;
    std::optional<std::string> dataFolder;
    std::optional<std::string> identifier;
    // The prefix, or (starting with "!") the reason there is none.
    std::string expected;
};

// PrefixTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PrefixPlaceTest : public PrefixTest, public ::testing::WithParamInterface<PlaceCase> {};

// The prefix's place, or why there is none: the identifier's fault is named
// first, whatever the data folder.
TEST_P(PrefixPlaceTest, IsTheIdentifierInTheDataFolderOrSaysWhyThereIsNone) {
    const PlaceCase& c = GetParam();
    writeBundle(bundle_, {.identifier = c.identifier});
    RigOptions options = RigOptions::withoutWindow(bundle_);
    // The data folder comes from this double and not from the environment. Nothing creates
    // "/d/data", so a usable place must be worked out from the names alone, without the folder
    // being there.
    options.doubles.fileManager = std::make_shared<DataFolderFileManager>(c.dataFolder);
    ControllerRig harness(options);
    const Result<std::string> place = harness.controller().prefixDirectory();
    if (c.expected.starts_with("!")) {
        EXPECT_FALSE(place) << *place;
        // Drops the "!" mark, so "!there is no data folder for the prefix" is compared without its
        // first character.
        EXPECT_EQ(place.error(), c.expected.substr(1));
    } else {
        EXPECT_TRUE(place) << place.error();
        // EXPECT_TRUE does not end the test, so valueOr keeps this line valid when there is no
        // place; the comparison then fails against an empty string.
        EXPECT_EQ(place.valueOr(""), c.expected);
    }
    EXPECT_EQ(harness.console(), "");
}

// Carries the "!" mark already; a row appends its identifier, since the message ends with the
// identifier as given.
const std::string kCannotName =
    "!the bundle identifier (CFBundleIdentifier) cannot name a folder: ";

// An empty data folder counts as none. The refused identifiers would lead out of a folder of their
// own: "/d/data/.." is "/d", and "/d/data/." is the data folder itself. The last row has both
// faults and expects the identifier's message.
INSTANTIATE_TEST_SUITE_P(
    Places, PrefixPlaceTest,
    ::testing::Values(
        PlaceCase{"Usable", "/d/data", "com.Example.odd_Name-2", "/d/data/com.Example.odd_Name-2"},
        PlaceCase{"NoDataFolder", std::nullopt, "com.tovimar.x",
                  "!there is no data folder for the prefix"},
        PlaceCase{"AnEmptyDataFolder", "", "com.tovimar.x",
                  "!there is no data folder for the prefix"},
        PlaceCase{"NoIdentifier", "/d/data", std::nullopt,
                  "!the bundle has no identifier (CFBundleIdentifier)"},
        PlaceCase{"DotDot", "/d/data", "..", kCannotName + ".."},
        PlaceCase{"Dot", "/d/data", ".", kCannotName + "."},
        PlaceCase{"APathUpwards", "/d/data", "../x", kCannotName + "../x"},
        PlaceCase{"AnEmptyPart", "/d/data", "com..tovimar", kCannotName + "com..tovimar"},
        PlaceCase{"ATrailingSlash", "/d/data", "com.tovimar/", kCannotName + "com.tovimar/"},
        PlaceCase{"ASpace", "/d/data", "com.example.odd name",
                  kCannotName + "com.example.odd name"},
        PlaceCase{"UnusableAndNoDataFolder", std::nullopt, "a/b", kCannotName + "a/b"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(PrefixTest, NoIdentifierMeansNoPrefixDirectory) {
    writeBundle(bundle_, {.identifier = std::nullopt});
    ControllerRig harness(RigOptions::withoutWindow(bundle_));
    const Result<std::string> none = harness.controller().prefixDirectory();
    EXPECT_FALSE(none);
    EXPECT_EQ(none.error(), "the bundle has no identifier (CFBundleIdentifier)");
    // An empty path gets its own reason, "no location given", in place of a system error, followed
    // by the usual verdict line.
    EXPECT_FALSE(harness.controller().prefixExists(""));
    EXPECT_EQ(harness.console(),
              "Error: no location given\nprefix doesn't exist: (no prefix given)\n");
}

TEST_F(PrefixTest, ExistsWhenEmptyDirectoryIsThere) {
    writeBundle(bundle_, {});
    ControllerRig harness(RigOptions::withoutWindow(bundle_));
    const Result<std::string> place = harness.controller().prefixDirectory();
    // ASSERT and not EXPECT, because the next line dereferences the result and must not run
    // without one.
    ASSERT_TRUE(place) << place.error();
    const std::string prefix = *place;
    // The fixture makes neither home_ nor the folders below it, so the whole chain is created
    // here. The prefix stays empty: being a directory is enough for prefixExists().
    fs::create_directories(prefix);
    EXPECT_TRUE(harness.controller().prefixExists(prefix));
    EXPECT_EQ(harness.console(), "prefix exists: " + prefix + "\n");
}

TEST_F(PrefixTest, MissingPrefixReportsErrorThenMissing) {
    writeBundle(bundle_, {});
    ControllerRig harness(RigOptions::withoutWindow(bundle_));
    const Result<std::string> place = harness.controller().prefixDirectory();
    ASSERT_TRUE(place) << place.error();
    const std::string prefix = *place;
    EXPECT_FALSE(harness.controller().prefixExists(prefix));
    // The reason is taken from the system's own text for ENOENT, so the expectation does not
    // depend on its wording; the number 2 is written out.
    EXPECT_EQ(harness.console(), "Error: " + std::generic_category().message(ENOENT) +
                                     " (errno 2) for " + prefix +
                                     "\nprefix doesn't exist: " + prefix + "\n");
}

// A prefix builder that records its arguments, says what it does and,
// unless told otherwise, creates the prefix directory it is given. With
// BUILDER_GATE set it also warns on standard error and then waits until that
// file exists, so a test sees what the launcher does while it works.
void writeBuilder(const std::string& launcherBundle, bool createsPrefix) {
    const std::string builderBundle = launcherBundle + "/Contents/Frameworks/Winetricks.bundle";
    // The executable's name goes into the builder's Info.plist and must match the script's file
    // name below, as the launcher is expected to run Contents/MacOS/builder.
    writeBundle(builderBundle, {.identifier = "com.tovimar.builder", .executable = "builder"});
    // The arguments are written first, one to a line, so the existence of the BUILDER_ARGS file
    // shows whether the builder ran at all. The wait is bounded: 3000 rounds of 0.02 s is about 60
    // s, after which the script goes on even if the gate never appears. With BUILDER_GATE unset or
    // empty the block is skipped.
    std::string script =
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$BUILDER_ARGS\"\necho copying\n"
        "if [ -n \"$BUILDER_GATE\" ]; then\n"
        "  echo 'slow disk' >&2\n"
        "  n=0; while [ ! -e \"$BUILDER_GATE\" ] && [ $n -lt 3000 ]; do sleep 0.02; n=$((n+1)); "
        "done\n"
        "fi\n";
    // The second argument is the prefix. It is made only after the gate, so it is missing while
    // the builder waits, and it is there before "ready" is printed. The -p is needed because its
    // parent folders may not exist.
    if (createsPrefix) script += "mkdir -p \"$2\"\n";
    script += "echo ready\n";
    writeFileAt(builderBundle + "/Contents/MacOS/builder", script, true);
}

struct MakePrefixCase {
    const char* name;
    bool templateZip;
};

class MakePrefixTest : public PrefixTest, public ::testing::WithParamInterface<MakePrefixCase> {};

// The builder runs while the launcher goes on: its steps reach the console as
// they come, and the caller hears of its end from the main queue.
TEST_P(MakePrefixTest, RunsBuilderWithTemplatePrefixAndIdentifier) {
    writeBundle(bundle_, {.identifier = "com.tovimar.test"});
    writeBuilder(bundle_, true);
    if (GetParam().templateZip) writeFileAt(bundle_ + "/Contents/Resources/wineprefix.zip", "PK");
    const std::string argsFile = root_ / "builder-args";
    const std::string gate = root_ / "gate";
    // Both variables must be set before the builder starts, since the script reads them from its
    // environment.
    ScopedEnv args("BUILDER_ARGS", argsFile);
    ScopedEnv gateEnv("BUILDER_GATE", gate);

    ControllerRig harness(RigOptions::withoutWindow(bundle_));
    AppDelegate& controller = harness.controller();
    const Result<std::string> place = controller.prefixDirectory();
    ASSERT_TRUE(place) << place.error();
    const std::string prefix = *place;
    const std::string templatePath =
        bundle_ + "/Contents/Resources/wineprefix" + (GetParam().templateZip ? ".zip" : "");
    const std::string builder =
        bundle_ + "/Contents/Frameworks/Winetricks.bundle/Contents/MacOS/builder";
    const std::string header =
        "MAKING PREFIX:\n" + builder + "\n" + templatePath + "\n" + prefix + "\n";

    bool done = false;
    controller.makePrefix(prefix, [&] { done = true; });
    // The callback must not be called from inside makePrefix(). The gate is still closed here, so
    // the builder cannot have finished either.
    EXPECT_FALSE(done);
    EXPECT_TRUE(controller.prefixBuilderProcess);
    // Standard output and standard error arrive through separate pipes in no fixed order, so the
    // test waits for both lines. The "ERR: " mark is put on by the launcher; the script prints
    // only "slow disk".
    const auto hasBegun = [&] {
        const std::string console = harness.console();
        return console.find("copying\n") != std::string::npos &&
               console.find("ERR: slow disk\n") != std::string::npos;
    };
    ASSERT_TRUE(harness.turnUntil(hasBegun)) << harness.console();
    EXPECT_FALSE(done);
    EXPECT_TRUE(harness.console().starts_with(header)) << harness.console();
    EXPECT_FALSE(fs::exists(prefix));

    // Opens the gate; from here the script makes the prefix, prints "ready" and ends.
    writeFileAt(gate, "");
    ASSERT_TRUE(harness.turnUntil([&] { return done; })) << harness.console();
    EXPECT_FALSE(controller.prefixBuilderProcess);
    EXPECT_EQ(readFile(argsFile), templatePath + "\n" + prefix + "\ncom.tovimar.test\n");
    // Only the length is compared, because "copying" and "ERR: slow disk" may come in either
    // order. After the header come 8 + 15 + 6 = 29 bytes, so nothing is lost or doubled. "ready"
    // can be checked as the end, since both other lines were seen before the gate opened.
    EXPECT_EQ(harness.console().size(), (header + "copying\nERR: slow disk\nready\n").size());
    EXPECT_TRUE(harness.console().ends_with("ready\n")) << harness.console();
    EXPECT_TRUE(controller.prefixExists(prefix));
}

INSTANTIATE_TEST_SUITE_P(Templates, MakePrefixTest,
                         ::testing::Values(MakePrefixCase{"NoTemplateResource", false},
                                           MakePrefixCase{"ZipTemplate", true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// ---- startWine: up to the point where Wine would start ----

// Without a data folder the direct start says so, then ends as it does
// without a prefix; no builder runs.
TEST_F(PrefixTest, StartWineWithoutADataFolderSaysWhy) {
    writeBundle(bundle_, {});
    writeBuilder(bundle_, true);
    const std::string argsFile = root_ / "builder-args";
    ScopedEnv args("BUILDER_ARGS", argsFile);
    RigOptions options = RigOptions::withoutWindow(bundle_);
    options.doubles.fileManager = std::make_shared<DataFolderFileManager>(std::nullopt);
    ControllerRig harness(options);
    harness.controller().startWine(nullptr);
    // Expected twice: startWine() checks the prefix before the step that would make it and again
    // after. No queue is turned, so all of this is written within the call.
    const std::string missing =
        "Error: no location given\nprefix doesn't exist: (no prefix given)\n";
    EXPECT_EQ(harness.console(),
              "Error: no place for the Wine prefix: there is no data folder for the prefix\n" +
                  missing + missing + "Prefix STILL doesn't exist!\n");
    // The builder is installed and would write this file first, so its absence proves that it was
    // not started.
    EXPECT_FALSE(fs::exists(argsFile));
}

TEST_F(PrefixTest, StartWineStopsWhenBuilderMakesNoPrefix) {
    writeBundle(bundle_, {});
    writeBuilder(bundle_, false);
    const std::string argsFile = root_ / "builder-args";
    ScopedEnv args("BUILDER_ARGS", argsFile);
    ControllerRig harness(RigOptions::withoutWindow(bundle_));
    // The expected console below starts with the missing prefix, so a new start has to clear what
    // an earlier run left.
    harness.setConsole("old run\n");
    const Result<std::string> place = harness.controller().prefixDirectory();
    ASSERT_TRUE(place) << place.error();
    const std::string prefix = *place;
    const std::string missing = "Error: " + std::generic_category().message(ENOENT) +
                                " (errno 2) for " + prefix + "\nprefix doesn't exist: " + prefix +
                                "\n";

    harness.controller().startWine(nullptr);
    // The builder runs in the background, so the second check comes only once the queue has been
    // turned. No gate is set and the script writes nothing to standard error, which makes the
    // order of the lines fixed and an exact comparison possible.
    ASSERT_TRUE(harness.turnUntil([&] {
        return harness.console().ends_with("Prefix STILL doesn't exist!\n");
    })) << harness.console();
    EXPECT_EQ(harness.console(),
              missing + "MAKING PREFIX:\n" + bundle_ +
                  "/Contents/Frameworks/Winetricks.bundle/Contents/MacOS/builder\n" + bundle_ +
                  "/Contents/Resources/wineprefix\n" + prefix + "\ncopying\nready\n" + missing +
                  "Prefix STILL doesn't exist!\n");
}

// While the direct start's builder works, another direct start keeps it and
// its console, and a quit goes ahead at once with one line on standard output;
// the builder is not ended and the start goes on when the prefix is there.
TEST_F(PrefixTest, StartWineWhileItsBuilderWorks) {
    writeBundle(bundle_, {});
    writeBuilder(bundle_, true);
    const std::string gate = root_ / "gate";
    ScopedEnv args("BUILDER_ARGS", root_ / "builder-args");
    ScopedEnv gateEnv("BUILDER_GATE", gate);
    RigOptions options = RigOptions::withoutWindow(bundle_);
    // Shared with the rig, so the test can look at the alerts afterwards; an empty `shown` means
    // that the quit asked nothing.
    auto alerts = std::make_shared<ScriptedAlerts>();
    options.doubles.alerts = alerts;
    ControllerRig harness(options);
    AppDelegate& controller = harness.controller();
    const std::string setUpLine =
        "Quitting while Tovimar is being set up; the set-up continues in the background.";
    const auto setUpLines = [&] {
        const std::vector<std::string> lines = harness.standardOutputLines();
        return std::count(lines.begin(), lines.end(), setUpLine);
    };

    controller.startWine(nullptr);
    // Once this line is there, the script has reached its wait at the gate, so the builder is
    // still at work during the checks that follow.
    ASSERT_TRUE(harness.turnUntil(
        [&] { return harness.console().find("ERR: slow disk\n") != std::string::npos; }));
    // The queue is not turned between this copy and the comparison, so builder output cannot slip
    // in: whatever is added comes from the second startWine().
    const std::string during = harness.console();
    controller.startWine(nullptr);
    EXPECT_EQ(harness.console(),
              during + "The Wine prefix is still being made; Wine starts when it is ready.\n");
    EXPECT_TRUE(controller.applicationShouldTerminate());
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_EQ(setUpLines(), 1);
    // ASSERT guards the dereference in the next line.
    ASSERT_TRUE(controller.prefixBuilderProcess);
    EXPECT_TRUE(controller.prefixBuilderProcess->isRunning());

    writeFileAt(gate, "");
    // This bundle has no Wine, so a start that goes on gets as far as the failed search and ends
    // with this line. Reaching it shows that the first start was resumed after the builder.
    ASSERT_TRUE(harness.turnUntil([&] {
        return harness.console().ends_with("WINEUSRPATH = nil \n");
    })) << harness.console();
    EXPECT_NE(harness.console().find(
                  "ready\nprefix exists: " + controller.prefixDirectory().valueOr("") + "\n"),
              std::string::npos)
        << harness.console();
    // Set-up is over: the quit says nothing of it any more.
    EXPECT_TRUE(controller.applicationShouldTerminate());
    EXPECT_TRUE(alerts->shown.empty());
    // Still one: the count covers all output so far, so the second quit added no line.
    EXPECT_EQ(setUpLines(), 1);
}

TEST_F(PrefixTest, StartWineWithoutBuilderSaysSoAndStops) {
    writeBundle(bundle_, {});
    ControllerRig harness(RigOptions::withoutWindow(bundle_));
    const Result<std::string> place = harness.controller().prefixDirectory();
    ASSERT_TRUE(place) << place.error();
    const std::string prefix = *place;
    // With no builder to wait for, the start runs to its end within this call and the console can
    // be read at once.
    harness.controller().startWine(nullptr);
    const std::string console = harness.console();
    EXPECT_NE(console.find("ERROR: prefix builder doesn't exist in : " + bundle_ +
                           "/Contents/Frameworks/Winetricks.bundle\n"),
              std::string::npos)
        << console;
    EXPECT_TRUE(
        console.ends_with("prefix doesn't exist: " + prefix + "\nPrefix STILL doesn't exist!\n"))
        << console;
}

TEST_F(PrefixTest, StartWineWithoutRuntimeStopsAfterSearch) {
    writeBundle(bundle_, {});
    ControllerRig harness(RigOptions::withoutWindow(bundle_));
    const Result<std::string> place = harness.controller().prefixDirectory();
    ASSERT_TRUE(place) << place.error();
    const std::string prefix = *place;
    // With the prefix in place the builder step is skipped, so no "MAKING PREFIX" lines are
    // expected and the search follows directly.
    fs::create_directories(prefix);
    harness.controller().startWine(nullptr);
    EXPECT_EQ(harness.console(), "prefix exists: " + prefix +
                                     "\nERROR: Wine bundle doesn't exist in : " + bundle_ +
                                     "/Contents/Frameworks\nERROR: Wine bundle also doesn't exist "
                                     "in : " +
                                     bundle_ + "/Contents/Helpers\nWINEUSRPATH = nil \n");
}

}  // namespace
// One copy per prefix: with the program running in this prefix (from any
// folder), the direct start brings it forward and starts nothing; the same
// program in another prefix is another copy's, and the start goes on.
TEST_F(PrefixTest, StartWineWithTheProgramRunningStartsNoSecondCopy) {
    writeBundle(bundle_, {});
    // A global and not a rig option, so the name set here is in force for both rounds of the loop.
    const std::string saved = wineProgramExeName;
    wineProgramExeName = "Tovimar-Pro-Mac-proto.exe";
    const std::string program = root_ / "elsewhere/Tovimar-Pro-Mac-proto.exe";
    fs::create_directories(fs::path(program).parent_path());
    // A real process is needed whose command line starts with the program's name; a copy of sleep
    // under that name gives one. It lies outside both the bundle and the prefix, so only its name
    // and its WINEPREFIX can tie it to this copy.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    for (const bool samePrefix : {true, false}) {
        // A new rig for each round, so the second round starts with an empty console.
        ControllerRig harness(RigOptions::withoutWindow(bundle_));
        const Result<std::string> place = harness.controller().prefixDirectory();
        ASSERT_TRUE(place) << place.error();
        const std::string prefix = *place;
        Task running;
        running.setExecutable(program);
        running.setArguments({"600"});
        // The other prefix begins with the whole of this one, for example
        // ".../com.tovimar.test-other", so a comparison of only the leading part would wrongly
        // take it for the same prefix.
        running.setEnvironment({{"WINEPREFIX", samePrefix ? prefix : prefix + "-other"}});
        ASSERT_TRUE(running.launch());
        // The new process may not show its own command line at once, so the test waits for it;
        // otherwise startWine() could look too early. In /proc the arguments are separated by NUL
        // bytes, so the text goes on after the path, and rfind with position 0 accepts a match
        // only at the start.
        ASSERT_TRUE(pollUntil([&] {
            return readFile("/proc/" + std::to_string(running.processIdentifier()) + "/cmdline")
                       .rfind(program, 0) == 0;
        }));
        harness.controller().startWine(nullptr);
        // In the same prefix the one line is all that may be written. In the other the start goes
        // on and reports a missing prefix and builder, so only the absence of the message is
        // checked.
        if (samePrefix)
            EXPECT_EQ(harness.console(), "Tovimar is already running.\n");
        else
            EXPECT_EQ(harness.console().find("already running"), std::string::npos)
                << harness.console();
        // The process would sleep for 600 s. It must be gone before the next round, which uses the
        // same prefix and would otherwise find this one still running.
        running.terminate();
        running.waitUntilExit();
    }
    wineProgramExeName = saved;
}

}  // namespace tovimar::testing
