// The start script and the prefix builder when they cannot do their work:
// each ends with a non-zero status and says why on standard error, and
// leaves no prefix (or half a prefix) behind. None of these cases gets as far
// as running Wine's initialisation for real.

#include "tests/support/child_run.h"
#include "tests/support/test_paths.h"
#include "tests/support/wine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>

namespace tovimar {
namespace {

namespace fs = std::filesystem;
using testing::kBuilder;
using testing::kBundle;
using testing::kStartScript;
using testing::kTemplate;
using testing::TempDir;

// The prefix is named after the bundle.
const std::string kPrefixName = testing::kBundleIdentifier;

// Copies from to a path whose folders may not exist yet. fs::copy_file throws when the target is
// already there, so a test cannot silently replace a file it placed earlier. The explicit mode is
// 0744: the owner may run the copy, whatever mode the source had.
void copyExecutable(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

void writeExecutable(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    testing::writeFile(path, text);
    fs::permissions(path, fs::perms::owner_all);
}

// --- the prefix builder ---------------------------------------------------

class PrefixBuilderFailureTest : public ::testing::Test {
protected:
    // Runs the given builder in its plain mode, TEMPLATE PREFIXDIR BUNDLEID, with this fixture's
    // prefix. The runtime goes in through the environment; passing "" leaves the variable set but
    // empty, which the builder reports differently from a variable that is not set at all.
    testing::ChildResult build(const std::string& builder, const std::string& templatePath,
                               const std::string& runtime = testing::kWineRuntime) {
        return testing::runChild({builder, templatePath, prefix_, kPrefixName},
                                 testing::builderEnvironment(
                                     {{"HOME", home_.path()}, {"TOVIMAR_WINE_RUNTIME", runtime}}));
    }
    // Nothing of a prefix is left in the prefix's parent directory.
    void expectNothingLeft() {
        EXPECT_FALSE(fs::exists(prefix_)) << prefix_;
        // Listing the parent also catches a lock file or a half-made folder under another name,
        // which the check on the prefix path alone would miss.
        EXPECT_EQ(testing::entriesOf(parent_), std::vector<std::string>{});
    }

    // Declared before the two paths because their initialisers read it; members are initialised in
    // the order of declaration.
    TempDir home_{"tovimar-makeprefix"};
    // Not created here. A test that needs the folder beforehand makes it, either directly or by
    // creating the prefix inside it.
    std::string parent_ = home_ / "data";
    std::string prefix_ = parent_ + "/" + kPrefixName;
};

TEST_F(PrefixBuilderFailureTest, WrongArgumentsShowTheUsage) {
    // One operand where three are needed. The environment holds no runtime and no registry tool,
    // so the usage must come before any complaint about those.
    const auto result = testing::runChild({kBuilder, kTemplate}, testing::childEnvironment({}));
    // Status 2 marks wrong usage; the other failures of the builder in these tests are checked
    // just for being non-zero.
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("usage: makeprefix [--refresh] TEMPLATE PREFIXDIR BUNDLEID"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("makeprefix --template SOURCE TEMPLATE"), std::string::npos)
        << result.err;
}

TEST_F(PrefixBuilderFailureTest, MissingTemplate) {
    const auto result = build(kBuilder, home_ / "absent");
    EXPECT_NE(result.status, 0);
    // The / binds tighter than the +, so the path is joined first and the message is then put in
    // front of it.
    EXPECT_NE(result.err.find("prefix template not found: " + home_ / "absent"), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(prefix_));
}

TEST_F(PrefixBuilderFailureTest, ExistingPrefixIsKeptAsItIs) {
    fs::create_directories(prefix_);
    testing::writeFile(prefix_ + "/marker", "mine");
    // The template is absent on purpose: success here shows that an existing prefix is noticed
    // before the template is looked for.
    const auto result = build(kBuilder, home_ / "absent");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("already exists"), std::string::npos) << result.out;
    EXPECT_EQ(testing::entriesOf(prefix_), std::vector<std::string>{"marker"});
    // The prefix stands alone in its parent, so this early way out leaves no lock file behind,
    // unlike a completed refresh, after which one remains.
    EXPECT_EQ(testing::entriesOf(parent_), std::vector<std::string>{kPrefixName});
}

TEST_F(PrefixBuilderFailureTest, NoWineBesideIt) {
    // A bundle layout with the builder in its usual place and no Wine.bundle in the same
    // Frameworks folder, so nothing can be found beside the builder either.
    const std::string builder =
        home_ / "Lone.app/Contents/Frameworks/Winetricks.bundle/Contents/MacOS/makeprefix";
    copyExecutable(kBuilder, builder);
    // The launcher found no runtime to name.
    const auto result = build(builder, kTemplate, "");
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("Wine runtime not found"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(prefix_));
}

// A Wine whose wineboot fails, beside a copy of the builder, and a template
// made for it: the two modes that run Wine must say so and show what Wine said.
class FailingWineTest : public PrefixBuilderFailureTest {
protected:
    void SetUp() override {
        copyExecutable(kBuilder, frameworks_ + "/Winetricks.bundle/Contents/MacOS/makeprefix");
        const std::string& runtime = runtime_;
        // Echoing $WINEPREFIX lets a test tell which folder Wine was pointed at. The message goes
        // to standard error, and the tests look for it in the builder's own standard error.
        writeExecutable(runtime + "/bin/wine",
                        "#!/bin/sh\necho \"wine: cannot initialise $WINEPREFIX\" >&2\nexit 7\n");
        // The server command succeeds, so the failure the tests see comes from wine and not from
        // waiting for or stopping the server.
        writeExecutable(runtime + "/bin/wineserver", "#!/bin/sh\nexit 0\n");
        // The same text as the template's version file below, so template and runtime agree and a
        // mismatch cannot be the reason for a failure.
        testing::writeFile(runtime + "/version", "wine-test\n");
        // The registry files are empty and just have to exist; the version file alone gets text.
        // The comparison goes through std::string because comparing two const char pointers would
        // compare addresses.
        for (const char* file : {"version", "system.reg", "user.reg", "userdef.reg"})
            testing::writeFileAt(template_ + "/" + file,
                                 file == std::string("version") ? "wine-test\n" : "");
        fs::create_directories(template_ + "/drive_c/windows/system32");
        fs::create_directories(template_ + "/drive_c/users/tovimartemplate");
        fs::create_directories(template_ + "/drive_c/tovimar");
        // The text is seven bytes long, and the manifest that StandInWineTest writes contains a 7
        // and a checksum of this file. Change the text and the 7 there has to follow.
        testing::writeFile(template_ + "/drive_c/tovimar/program.exe", "program");
    }
    std::string builder() const {
        return frameworks_ + "/Winetricks.bundle/Contents/MacOS/makeprefix";
    }

    // The builder's environment, naming the stand-in runtime.
    std::vector<std::string> environment() const {
        // A prefix can be made with this environment, and the builder refuses to make one without
        // TOVIMAR_REGISTRY_TOOL, so builderEnvironment supplies what is not listed here.
        return testing::builderEnvironment(
            {{"HOME", home_.path()}, {"TOVIMAR_WINE_RUNTIME", runtime_}});
    }

    // The three paths build on home_ of the base class, which is complete before these members are
    // initialised; runtime_ in turn needs frameworks_ to stand before it.
    std::string frameworks_ = home_ / "Broken.app/Contents/Frameworks";
    std::string runtime_ = frameworks_ + "/Wine.bundle/Contents/Resources";
    std::string template_ = home_ / "template";
};

TEST_F(FailingWineTest, TemplateBuildSaysWhyAndLeavesNothing) {
    // The source for --template: a folder holding a drive_c with the program, without registry or
    // version files.
    const std::string program = home_ / "program";
    testing::writeFileAt(program + "/drive_c/tovimar/program.exe", "program");
    const std::string made = parent_ + "/wineprefix";
    // Created up front so that the listing at the end looks at a real folder: whatever the failed
    // build put there, finished or not, would show up.
    fs::create_directories(parent_);
    const auto result = testing::runChild({builder(), "--template", program, made}, environment());
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("wineboot failed to init the prefix"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("wine: cannot initialise"), std::string::npos) << result.err;
    EXPECT_EQ(testing::entriesOf(parent_), std::vector<std::string>{});
}

// A prefix that cannot be refreshed is kept whole under another name, the
// user's files in it, and a new one is made from the template.
TEST_F(FailingWineTest, ARefreshThatFailsKeepsThePrefixAsideAndMakesANewOne) {
    // No version file and no template files: a prefix in a state the builder has to refresh, with
    // one file in it that belongs to the user.
    fs::create_directories(prefix_ + "/drive_c/users");
    testing::writeFile(prefix_ + "/drive_c/users/recording.txt", "the user's own file\n");
    const auto result =
        testing::runChild({builder(), "--refresh", template_, prefix_, kPrefixName}, environment());
    // The refresh itself fails, yet the run counts as a success because a usable prefix stands at
    // the end. The reason still has to appear on standard error.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("wineboot failed to update the prefix"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("wine: cannot initialise " + prefix_), std::string::npos)
        << result.err;
    const std::string kept = "it is kept as " + prefix_ + ".damaged-";
    const auto at = result.out.find(kept);
    ASSERT_NE(at, std::string::npos) << result.out;
    // Cuts the kept copy's path out of the message. "it is kept as " has 14 characters, so at + 14
    // is the first character of the path, and the path runs up to the next comma. For "it is kept
    // as /h/p.damaged-1, ..." this gives "/h/p.damaged-1". A comma in the path of the temporary
    // folder would cut it short.
    const std::string damaged = result.out.substr(at + 14, result.out.find(',', at) - at - 14);
    EXPECT_EQ(testing::readFile(damaged + "/drive_c/users/recording.txt"), "the user's own file\n");
    // The old prefix had neither of these two files, so finding them with the template's text
    // shows that a new prefix took its place.
    EXPECT_EQ(testing::readFile(prefix_ + "/version"), "wine-test\n");
    EXPECT_EQ(testing::readFile(prefix_ + "/drive_c/tovimar/program.exe"), "program");
    EXPECT_NE(result.out.find("Wine prefix ready: " + prefix_), std::string::npos) << result.out;
}

// A damaged prefix that holds only the template's and the program's files
// goes without a kept copy; one that holds anything else is kept, and each
// refresh that keeps one names all kept copies with their sizes.
TEST_F(FailingWineTest, ADamagedPrefixIsKeptOnlyWhenItHoldsSomethingOfTheUsers) {
    // The this-> is needed: the local variable hides the member function of the same name from its
    // own initialiser onwards.
    const auto environment = this->environment();
    // Takes the version file away before refreshing. A version file found afterwards must
    // therefore have come with the new prefix, which is what the check after the first refresh
    // relies on.
    const auto refresh = [&] {
        fs::remove(prefix_ + "/version");
        return testing::runChild({builder(), "--refresh", template_, prefix_, kPrefixName},
                                 environment);
    };
    // Making a prefix succeeds although this Wine fails whenever it is run; just the refresh
    // depends on wineboot. An assertion, because everything below starts from this prefix.
    ASSERT_EQ(testing::runChild({builder(), template_, prefix_, kPrefixName}, environment).status,
              0);
    const auto nothing = refresh();
    EXPECT_EQ(nothing.status, 0) << nothing.err;
    EXPECT_NE(nothing.out.find("The Wine prefix could not be refreshed and holds nothing of "
                               "yours; a new one is made."),
              std::string::npos)
        << nothing.out;
    // Sorted because the order of a folder listing is not something to rely on; the lock file's
    // leading dot puts it first. An exact match also proves that no damaged copy was kept.
    auto beside = testing::entriesOf(parent_);
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"." + kPrefixName + ".lock", kPrefixName}));
    EXPECT_EQ(testing::readFile(prefix_ + "/version"), "wine-test\n");

    // Declared outside the loop because the checks below need the output of the last refresh,
    // which has to name the copy of the first round too.
    testing::ChildResult kept;
    // Each round puts a file of the user's into the prefix that the previous refresh made new. The
    // first refresh moves "the first" aside, the second moves "the second" aside, and two copies
    // should remain.
    for (const char* recording : {"the first\n", "the second\n"}) {
        testing::writeFile(prefix_ + "/drive_c/recording.txt", recording);
        kept = refresh();
        ASSERT_EQ(kept.status, 0) << kept.err;
    }
    int copies = 0;
    for (const std::string& name : testing::entriesOf(parent_)) {
        // rfind with position 0 can match at the start only, so this is a test for a leading
        // string; it skips the new prefix and the lock file.
        if (name.rfind(kPrefixName + ".damaged-", 0) != 0) continue;
        ++copies;
        // The name is looked for as a whole list entry: on a line of its own, indented by two
        // spaces and followed by the bracket that opens the size.
        EXPECT_NE(kept.out.find("\n  " + parent_ + "/" + name + " ("), std::string::npos)
            << name << "\n"
            << kept.out;
    }
    // Two, and not one, shows that the second copy got a name of its own instead of replacing the
    // first, even though the refreshes follow each other closely.
    EXPECT_EQ(copies, 2);
    EXPECT_NE(kept.out.find("Kept copies of the Wine prefix"), std::string::npos) << kept.out;
}

// The same bundle with a Wine whose every command succeeds, and the
// template's record of its program.
class StandInWineTest : public FailingWineTest {
protected:
    // Builds on the failing bundle and swaps its wine for one that exits with 0. The manifest
    // comes last because it takes the checksum of the program file that the base SetUp wrote.
    void SetUp() override {
        FailingWineTest::SetUp();
        const std::string wine = frameworks_ + "/Wine.bundle/Contents/Resources/bin/wine";
        fs::remove(wine);
        writeExecutable(wine, "#!/bin/sh\nexit 0\n");
        // Writes the manifest with a shell so that sha256sum does the hashing. "sh" becomes $0 and
        // the template's path $1. ${h%% *} cuts sha256sum's output at the first space, leaving the
        // bare checksum. The digest covers the entry line with its newline, which is why printf
        // '%s\n' feeds it.
        const auto made = testing::runChild(
            {"/bin/sh", "-c",
             "cd \"$1/drive_c\" && h=$(sha256sum tovimar/program.exe) && "
             "line=\"${h%% *} 7 tovimar/program.exe\" && d=$(printf '%s\\n' \"$line\" | sha256sum) "
             "&& "
             "printf 'tovimar program manifest 1\\ndigest %s\\n%s\\n' \"${d%% *}\" \"$line\" "
             ">\"$1/program.manifest\"",
             "sh", template_},
            testing::childEnvironment({}));
        ASSERT_EQ(made.status, 0) << made.err;
    }
};

// A refresh brings the shipped program file back; the user's version of it
// is kept beside, and the console says so.
TEST_F(StandInWineTest, ARefreshKeepsTheUsersVersionOfAProgramFileBeside) {
    const auto environment = this->environment();
    ASSERT_EQ(testing::runChild({builder(), template_, prefix_, kPrefixName}, environment).status,
              0);
    const std::string program = prefix_ + "/drive_c/tovimar/program.exe";
    // Removed before writing so that the changed text goes into a new file: should the builder
    // have linked the program from the template, writing in place would change the template too.
    fs::remove(program);
    testing::writeFile(program, "my patched program");
    // Without its version file the prefix no longer passes as one that matches the runtime.
    fs::remove(prefix_ + "/version");
    const auto result =
        testing::runChild({builder(), "--refresh", template_, prefix_, kPrefixName}, environment);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(testing::readFile(program), "program");
    std::vector<std::string> kept;
    for (const std::string& name : testing::entriesOf(prefix_ + "/drive_c/tovimar"))
        if (name.rfind("program.exe.kept-", 0) == 0) kept.push_back(name);
    // An assertion, since kept[0] is read next and would be out of range on an empty list.
    ASSERT_EQ(kept.size(), 1u) << result.out;
    const std::string keptPath = prefix_ + "/drive_c/tovimar/" + kept[0];
    EXPECT_EQ(testing::readFile(keptPath), "my patched program");
    EXPECT_NE(result.out.find("Kept your " + program + " as " + keptPath + ";"), std::string::npos)
        << result.out;
    // The prefix has to end with the template's own record, so the user's changed file must not
    // find its way into the manifest.
    EXPECT_EQ(testing::readFile(prefix_ + "/program.manifest"),
              testing::readFile(template_ + "/program.manifest"));
}

// --- the start script -----------------------------------------------------

struct OptionCase {
    // Becomes the test's name, so it has to be made of letters and digits; GoogleTest refuses
    // names with other punctuation or spaces.
    const char* name;
    std::vector<std::string> arguments;
    // A part of the expected message; it is searched for, so text may stand around it.
    const char* message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const OptionCase& value, std::ostream* out) { *out << value.name; }

class StartScriptOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(StartScriptOptionTest, IsRefusedWithTheUsage) {
    TempDir home("tovimar-startwine");
    std::vector<std::string> argv = {kStartScript};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    // HOME is the one setting passed in. The script refuses a missing launcher variable with
    // status 1, so status 2 below also proves that the options are read before those variables are
    // checked.
    const auto result = testing::runChild(argv, testing::childEnvironment({{"HOME", home.path()}}));
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("usage: startwine.sh [-d CHANNELS] [-v]"), std::string::npos);
    // Both the complaint and the usage belong on standard error; a caller that reads standard
    // output gets nothing.
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(testing::entriesOf(home.path()).empty())
        << "nothing is made before the options are read";
}

// The last two cases begin with a valid -v, so the script has to go on past a good option to find
// the bad one. In MissingValue the -d is the last word and nothing is left to be its value.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartScriptOptionTest,
    ::testing::Values(OptionCase{"UnknownOption", {"-x"}, "unknown option -x"},
                      OptionCase{"MissingValue", {"-v", "-d"}, "option -d needs a value"},
                      OptionCase{"ExtraArgument", {"-v", "extra"}, "unexpected argument: extra"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A bundle made of parts of the built one, to take parts away.
struct PartialBundleCase {
    // Used as the test's name, so letters and digits only.
    const char* name;
    // This flag and the next two say which parts the bundle gets. A part that is left out is also
    // left out of, or left dangling in, the variables handed to the script.
    bool wine;
    bool winetricks;
    bool prefixTemplate;
    // A prefix that counts as made (it holds its "version" file) but nothing else.
    bool madePrefix;
    // Searched for in standard error. Where it ends with a colon and a space, a path that depends
    // on the temporary folder is expected to follow.
    const char* message;
    // The prefix could not be made: the script announced the making, and its
    // failure after the reasons.
    bool prefixFailed;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PartialBundleCase& value, std::ostream* out) { *out << value.name; }

class StartScriptFailureTest : public ::testing::TestWithParam<PartialBundleCase> {};

TEST_P(StartScriptFailureTest, SaysWhyOnStandardError) {
    const auto& param = GetParam();
    TempDir home("tovimar-startwine");
    const std::string bundle = home / "Partial.app";
    const std::string frameworks = bundle + "/Contents/Frameworks";
    // Creates Contents on the way, which the copy of Info.plist in the next step needs: copy_file
    // makes no folders.
    fs::create_directories(frameworks);
    fs::copy_file(kBundle + "/Contents/Info.plist", bundle + "/Contents/Info.plist");
    copyExecutable(kStartScript, bundle + "/Contents/Resources/startwine.sh");
    // Wine is linked and not copied, which is enough because no case gets as far as changing or
    // running it.
    if (param.wine)
        fs::create_directory_symlink(kBundle + "/Contents/Frameworks/Wine.bundle",
                                     frameworks + "/Wine.bundle");
    // A real folder with the two files the cases need, so that the builder runs from inside this
    // partial bundle and not from the built one.
    if (param.winetricks) {
        fs::create_directories(frameworks + "/Winetricks.bundle/Contents");
        fs::copy_file(kBundle + "/Contents/Frameworks/Winetricks.bundle/Contents/Info.plist",
                      frameworks + "/Winetricks.bundle/Contents/Info.plist");
        copyExecutable(kBuilder, frameworks + "/Winetricks.bundle/Contents/MacOS/makeprefix");
    }
    if (param.prefixTemplate)
        fs::create_directory_symlink(kTemplate, bundle + "/Contents/Resources/wineprefix");
    const std::string prefix = home / ("data/" + kPrefixName);
    // Version equal to the runtime's and an update stamp of "disable": the state that the Ready
    // case of PrefixStateTest shows to be taken as it is. The script then goes past the builder
    // and stops at the missing program.
    if (param.madePrefix) {
        fs::create_directories(prefix);
        fs::copy_file(testing::kRuntimeVersionFile, prefix + "/version");
        testing::writeFile(prefix + "/.update-timestamp", "disable\n");
        // It says it holds the program's files this bundle ships.
        fs::copy_file(kTemplate + "/program.manifest", prefix + "/program.manifest");
    }

    // What the launcher finds in this bundle.
    auto variables = testing::startScriptVariables(prefix);
    // Wine and the builder are named by an empty string when they are absent, for the script
    // treats an unset variable as an error of its own. The template's path is given even if
    // nothing is there, so that the builder is the one to report it.
    variables["TOVIMAR_WINE_RUNTIME"] =
        param.wine ? frameworks + "/Wine.bundle/Contents/Resources" : "";
    variables["TOVIMAR_PREFIX_BUILDER"] =
        param.winetricks ? frameworks + "/Winetricks.bundle/Contents/MacOS/makeprefix" : "";
    variables["TOVIMAR_PREFIX_TEMPLATE"] = bundle + "/Contents/Resources/wineprefix";
    const auto result = testing::runChild(
        {bundle + "/Contents/Resources/startwine.sh"},
        testing::startScriptEnvironment(variables,
                                        {{"HOME", home.path()}, {"XDG_DATA_HOME", home / "data"}}));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(param.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find("wineerrorpath"), std::string::npos) << result.out;
    // Compares two truth values, so it checks both ways: the line must be there when the prefix
    // could not be made, and must be absent when the script stopped for another reason.
    EXPECT_EQ(result.out.find("wineprefixphase making\n") != std::string::npos, param.prefixFailed)
        << result.out;
    const std::string failed = "\nwineprefixphase failed\n";
    // Checks that standard error ends with the failed line. That line has 24 characters with its
    // newlines, so for a text of 25 the comparison starts at index 1. The size test comes first
    // because the unsigned subtraction would wrap around on a shorter text, and it also demands
    // that some reason stands before the line.
    EXPECT_EQ(result.err.size() > failed.size() &&
                  result.err.compare(result.err.size() - failed.size(), failed.size(), failed) == 0,
              param.prefixFailed)
        << result.err;
    // A prefix exists afterwards exactly when the test made one: a failed making leaves none, and
    // an existing one is not removed.
    EXPECT_EQ(fs::exists(prefix), param.madePrefix);
    if (param.madePrefix) {
        // The same three files as before: the script added nothing to a prefix it could not start
        // from.
        std::vector<std::string> entries = testing::entriesOf(prefix);
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries,
                  (std::vector<std::string>{".update-timestamp", "program.manifest", "version"}));
    }
    EXPECT_TRUE(testing::wineProcessesOf(kBundle, prefix).empty());
}

// The flags are, in order, wine, winetricks, prefixTemplate and madePrefix, and the last value is
// prefixFailed. Without Wine the script stops before it announces any making, so NoWine expects
// false there, while a missing builder is noticed after the announcement.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartScriptFailureTest,
    ::testing::Values(PartialBundleCase{"NoWine", false, true, true, false, "Wine is missing",
                                        false},
                      PartialBundleCase{"NoPrefixBuilder", true, false, true, false,
                                        "the prefix builder is missing", true},
                      PartialBundleCase{"NoPrefixTemplate", true, true, false, false,
                                        "prefix template not found", true},
                      PartialBundleCase{"ProgramMissingFromThePrefix", true, true, true, true,
                                        "the program is missing: ", false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Whether the start script has the builder make the prefix, refresh it, or
// take it as it is. A stand-in builder notes how it was called and fails, so
// no Wine runs; a prefix taken as it is lacks the program.
struct PrefixStateCase {
    const char* name;
    // When false, version and updateStamp have to be empty too, because the test would otherwise
    // put files into a folder that was never made.
    bool exists;
    const char* version;      // "" none, "@" the runtime's
    const char* updateStamp;  // "" none
    const char* builderCall;  // "" not called
};

void PrintTo(const PrefixStateCase& value, std::ostream* out) { *out << value.name; }

class PrefixStateTest : public ::testing::TestWithParam<PrefixStateCase> {};

TEST_P(PrefixStateTest, DecidesWhatTheBuilderDoes) {
    const auto& c = GetParam();
    TempDir home("tovimar-startwine");
    const std::string bundle = home / "Stand-in.app";
    const std::string frameworks = bundle + "/Contents/Frameworks";
    fs::create_directories(frameworks);
    fs::copy_file(kBundle + "/Contents/Info.plist", bundle + "/Contents/Info.plist");
    copyExecutable(kStartScript, bundle + "/Contents/Resources/startwine.sh");
    fs::create_directory_symlink(kBundle + "/Contents/Frameworks/Wine.bundle",
                                 frameworks + "/Wine.bundle");
    fs::create_directories(frameworks + "/Winetricks.bundle/Contents");
    fs::copy_file(kBundle + "/Contents/Frameworks/Winetricks.bundle/Contents/Info.plist",
                  frameworks + "/Winetricks.bundle/Contents/Info.plist");
    const std::string calls = home / "calls";
    writeExecutable(
        frameworks + "/Winetricks.bundle/Contents/MacOS/makeprefix",
        "#!/bin/sh\nif [ \"$1\" = --refresh ]; then echo refresh; else echo make; fi >>'" + calls +
            "'" + "\nexit 3\n");
    const std::string prefix = home / ("data/" + kPrefixName);
    if (c.exists) fs::create_directories(prefix);
    // "@" is tested first because it is itself a non-empty string and would otherwise be written
    // out as a version.
    if (std::string(c.version) == "@")
        fs::copy_file(testing::kRuntimeVersionFile, prefix + "/version");
    else if (*c.version)
        testing::writeFile(prefix + "/version", std::string(c.version) + "\n");
    if (*c.updateStamp)
        testing::writeFile(prefix + "/.update-timestamp", std::string(c.updateStamp) + "\n");

    auto variables = testing::startScriptVariables(prefix);
    variables["TOVIMAR_WINE_RUNTIME"] = frameworks + "/Wine.bundle/Contents/Resources";
    variables["TOVIMAR_PREFIX_BUILDER"] =
        frameworks + "/Winetricks.bundle/Contents/MacOS/makeprefix";
    variables["TOVIMAR_PREFIX_TEMPLATE"] = bundle + "/Contents/Resources/wineprefix";
    const auto result = testing::runChild(
        {bundle + "/Contents/Resources/startwine.sh"},
        testing::startScriptEnvironment(variables,
                                        {{"HOME", home.path()}, {"XDG_DATA_HOME", home / "data"}}));
    EXPECT_EQ(result.status, 1);
    // Where the builder is not called the file is never created, so the Ready case relies on
    // readFile giving an empty string for a missing file.
    const std::string called = testing::readFile(calls);
    EXPECT_EQ(called, *c.builderCall ? std::string(c.builderCall) + "\n" : "");
    // Tells the two ways to status 1 apart: a called builder fails and ends the making or
    // refreshing, while a prefix taken as it is leads on to the check for the program.
    if (*c.builderCall) {
        EXPECT_NE(result.err.find("wineprefixphase failed"), std::string::npos) << result.err;
    } else {
        EXPECT_NE(result.err.find("the program is missing"), std::string::npos) << result.err;
    }
}

// Each case from the second on differs from Ready in one thing: no version, another version, a
// stamp other than "disable", or no stamp. Any one of them is enough for a refresh, and just a
// prefix that is absent altogether leads to a making.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrefixStateTest,
    ::testing::Values(PrefixStateCase{"NoPrefix", false, "", "", "make"},
                      PrefixStateCase{"ConfigurationReset", true, "", "disable", "refresh"},
                      PrefixStateCase{"OtherRuntime", true, "wine-7.0", "disable", "refresh"},
                      // A prefix of before: Wine would update it itself, in the
                      // program's start.
                      PrefixStateCase{"WinesOwnUpdateStamp", true, "@", "1676758571", "refresh"},
                      PrefixStateCase{"NoUpdateStamp", true, "@", "", "refresh"},
                      PrefixStateCase{"Ready", true, "@", "disable", ""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(StartScriptTest, NeedsAHome) {
    // The launcher's variables are not set either, so the complaint about HOME must not depend on
    // their being there.
    const auto result = testing::runChild({kStartScript}, testing::childEnvironment({}));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("HOME is not set"), std::string::npos) << result.err;
}

// Where the launcher found no place for the prefix, the script's refusal
// gives the launcher's reason, and the script writes nothing.
TEST(StartScriptTest, RefusesWithoutAPrefixForTheLaunchersReason) {
    TempDir home("tovimar-no-prefix");
    // The prefix variable is set but empty, which is how the launcher says that it found no place;
    // leaving it out would bring the refusal for a missing variable instead.
    auto variables = testing::startScriptVariables("");
    variables["TOVIMAR_NO_PREFIX_REASON"] = "there is no data folder for the prefix";
    const auto result = testing::runChild(
        {kStartScript}, testing::startScriptEnvironment(variables, {{"HOME", home.path()}}));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(
        result.err.find("no place for the Wine prefix: there is no data folder for the prefix\n"),
        std::string::npos)
        << result.err;
    EXPECT_TRUE(fs::is_empty(home.path()));
}

// An identifier that cannot name a folder: the script stops before it
// writes anything (no prefix, no log folder, nothing beside them).
class UnusableIdentifierTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UnusableIdentifierTest, StopsBeforeAnythingIsWritten) {
    TempDir home("tovimar-identifier");
    const std::string bundle = home / "Odd.app";
    std::string info = testing::readFile(kBundle + "/Contents/Info.plist");
    const std::string id = "<string>" + testing::kBundleIdentifier + "</string>";
    // Has to hold before the replacement: with npos as its position, replace would throw and hide
    // the real reason, a property list that is written differently.
    ASSERT_NE(info.find(id), std::string::npos);
    info.replace(info.find(id), id.size(), std::string("<string>") + GetParam() + "</string>");
    // Written before the script and the link are put in, with the folder Contents coming into
    // being here.
    testing::writeFileAt(bundle + "/Contents/Info.plist", info);
    copyExecutable(kStartScript, bundle + "/Contents/Resources/startwine.sh");
    fs::create_directory_symlink(kBundle + "/Contents/Frameworks", bundle + "/Contents/Frameworks");
    // The data folder lies one level below the folder that is listed. An identifier of ".." would
    // lead from data/inner to data, and "../x" to data/x, so a prefix that escaped would be seen
    // there. The state folder is also under data, which makes a log folder show up as well.
    fs::create_directories(home / "data/inner");
    // The launcher forms no prefix from it.
    auto variables = testing::startScriptVariables("");
    variables["TOVIMAR_BUNDLE_IDENTIFIER"] = GetParam();
    const auto result = testing::runChild(
        {bundle + "/Contents/Resources/startwine.sh"},
        testing::startScriptEnvironment(variables, {{"HOME", home.path()},
                                                    {"XDG_DATA_HOME", home / "data/inner"},
                                                    {"XDG_STATE_HOME", home / "data/state"}}));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("cannot name a folder"), std::string::npos) << result.err;
    EXPECT_EQ(testing::entriesOf(home / "data"), std::vector<std::string>{"inner"});
    EXPECT_TRUE(fs::is_empty(home / "data/inner"));
}

// Named by index, "0" to "5", because the identifiers hold dots, slashes and a space, which
// GoogleTest does not take in a test name.
INSTANTIATE_TEST_SUITE_P(Identifiers, UnusableIdentifierTest,
                         ::testing::Values("..", ".", "../x", "a..b", "com.tovimar.launcher/",
                                           "with space"),
                         [](const auto& caseInfo) { return std::to_string(caseInfo.index); });

// --- the program's arguments and the announcement channel -------------------

// The start script in a bundle of its own whose Wine is a stand-in that notes
// what it was given: the program's path, then the program's arguments the
// launcher names, each as one argument, and whether the script's
// announcement channel (descriptor 3) reached it. The prefix is ready, so no
// builder runs.
class ProgramArgumentsTest : public ::testing::Test {
protected:
    // Builds the bundle and a ready prefix, then collects the script's variables in variables_
    // without running anything, so that a test can still remove one before the start.
    void SetUp() override {
        const std::string contents = home_ / "Args.app/Contents";
        script_ = contents + "/Resources/startwine.sh";
        copyExecutable(kStartScript, script_);
        const std::string runtime = contents + "/Frameworks/Wine.bundle/Contents/Resources";
        // The arguments are noted with a NUL after each, since one of them contains a newline.
        // Redirecting to descriptor 3 fails if it is closed, and the outer 2>/dev/null hides the
        // shell's complaint. The last two lines imitate the script's own announcements, to show
        // that a program printing them does not get them into the channel.
        writeExecutable(runtime + "/bin/wine",
                        "#!/bin/bash\nprintf '%s\\0' \"$@\" > \"$NOTES\"\n"
                        "if { : >&3; } 2>/dev/null; then echo open; else echo closed; fi "
                        "> \"$NOTES.fd3\"\necho 'wineprefixphase failed'\n"
                        "echo 'wineerrorpath /etc/passwd'\n");
        testing::writeFile(runtime + "/version", "wine-test\n");
        // The same version as the runtime's, together with the "disable" stamp, makes the prefix
        // ready; that is why an empty builder variable does no harm below.
        testing::writeFileAt(prefix_ + "/version", "wine-test\n");
        testing::writeFileAt(prefix_ + "/.update-timestamp", "disable\n");
        testing::writeFileAt(prefix_ + "/drive_c/prog/run.exe", "MZ");
        // Five arguments picked to break careless quoting: spaces and shell signs, an empty one, a
        // newline, and text that a shell would expand or run.
        variables_ = testing::startScriptVariables(
            prefix_, {"--mode", "two words & <more>", "", "line\nbreak", "$HOME;`id`"});
        variables_["TOVIMAR_BUNDLE_IDENTIFIER"] = "com.tovimar.args";
        variables_["TOVIMAR_WINE_RUNTIME"] = runtime;
        variables_["TOVIMAR_PREFIX_TEMPLATE"] = contents + "/Resources/wineprefix";
        variables_["TOVIMAR_PREFIX_BUILDER"] = "";
        variables_["TOVIMAR_PROGRAM"] = prefix_ + "/drive_c/prog/run.exe";
        variables_["TOVIMAR_PROGRAM_DIRECTORY"] = prefix_ + "/drive_c/prog";
    }

    // Splits the notes at the NULs. For "a", NUL, NUL, "b", NUL it finds ends at 1, 2 and 4 and
    // gives "a", "" and "b", so empty arguments survive. Anything after the last NUL is dropped,
    // and a missing or empty file is expected to give no arguments.
    std::vector<std::string> notedArguments() const {
        const std::string text = testing::readFile(notes_);
        std::vector<std::string> arguments;
        std::string::size_type start = 0;
        for (auto end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
            arguments.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return arguments;
    }

    TempDir home_{"tovimar-arguments"};
    // The last part equals the bundle identifier that SetUp puts into the variables.
    std::string prefix_ = home_ / "data/com.tovimar.args";
    std::string notes_ = home_ / "notes";
    std::string script_;
    std::map<std::string, std::string> variables_;
};

TEST_F(ProgramArgumentsTest, EachReachesTheProgramAsOneArgumentAndTheChannelDoesNot) {
    const std::string channel = home_ / "channel";
    // The launcher's way: the channel on descriptor 3.
    const auto result = testing::runChild(
        {"/bin/bash", "-c", "exec 3>\"$0\"; exec \"$1\"", channel, script_},
        testing::startScriptEnvironment(variables_, {{"HOME", home_.path()},
                                                     {"XDG_DATA_HOME", home_ / "data"},
                                                     {"TOVIMAR_ANNOUNCEMENTS", "3"},
                                                     {"NOTES", notes_}}));
    EXPECT_EQ(result.status, 0) << result.err;
    // The exact list shows that nothing was split, joined, dropped or expanded: the empty argument
    // is still there, and $HOME and the backquotes arrive as plain text.
    EXPECT_EQ(notedArguments(),
              (std::vector<std::string>{prefix_ + "/drive_c/prog/run.exe", "--mode",
                                        "two words & <more>", "", "line\nbreak", "$HOME;`id`"}));
    // The script has to close the descriptor for the program, so that the program cannot write
    // announcements of its own.
    EXPECT_EQ(testing::readFile(notes_ + ".fd3"), "closed\n");
    // The start line names them.
    EXPECT_NE(result.out.find(", arguments: --mode two\\ words\\ \\&\\ \\<more\\>"),
              std::string::npos)
        << result.out;
    // The announcement is on the channel only; what the program printed is
    // on the output only.
    const std::string announced = testing::readFile(channel);
    // The script's own announcement names a path under the test's home. The next checks make sure
    // that the program's imitation stays out of the channel and that the real one stays out of the
    // output.
    EXPECT_NE(announced.find("wineerrorpath " + home_.path() + "/"), std::string::npos)
        << announced;
    EXPECT_EQ(announced.find("/etc/passwd"), std::string::npos) << announced;
    EXPECT_EQ(result.out.find("wineerrorpath " + home_.path()), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("wineerrorpath /etc/passwd"), std::string::npos) << result.out;
}

// The launcher sets each variable for every start; without one the script
// refuses to start and says which, before it writes anything or runs Wine.
class MissingVariableTest : public ProgramArgumentsTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingVariableTest, IsRefusedOnStandardError) {
    // The variable is removed, not emptied. The fixture's builder variable is empty already and
    // does not stop a start, so unset and empty are different things to the script.
    variables_.erase(GetParam());
    const auto result = testing::runChild(
        {script_},
        testing::startScriptEnvironment(variables_, {{"HOME", home_.path()}, {"NOTES", notes_}}));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(std::string("startwine.sh: ") + GetParam() + " is not set"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(notes_)) << "Wine ran";
    // No XDG folders are given in this environment, so the script's own folders would be expected
    // under .local in the home.
    EXPECT_FALSE(fs::exists(home_ / ".local")) << "a log folder was made";
}

INSTANTIATE_TEST_SUITE_P(Variables, MissingVariableTest,
                         ::testing::Values("TOVIMAR_BUNDLE_IDENTIFIER", "TOVIMAR_WINEPREFIX",
                                           "TOVIMAR_WINE_RUNTIME", "TOVIMAR_PREFIX_TEMPLATE",
                                           "TOVIMAR_PREFIX_BUILDER", "TOVIMAR_REGISTRY_TOOL",
                                           "TOVIMAR_PROGRAM", "TOVIMAR_PROGRAM_DIRECTORY",
                                           "TOVIMAR_PROGRAM_ARGUMENT_COUNT",
                                           // One of the arguments the count names.
                                           "TOVIMAR_PROGRAM_ARGUMENT_3"),
                         [](const auto& caseInfo) { return std::string(caseInfo.param); });

// The prefix builder runs the runtime its caller names, and no other.
TEST_F(PrefixBuilderFailureTest, RefusesToRunWithoutItsRuntimeNamed) {
    // Uses childEnvironment because builderEnvironment would fill in settings. The registry tool
    // is missing here as well, so the runtime has to be the one that is reported.
    auto environment = testing::childEnvironment({{"HOME", home_.path()}});
    const auto result = testing::runChild({kBuilder, kTemplate, prefix_, kPrefixName}, environment);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("makeprefix: TOVIMAR_WINE_RUNTIME is not set"), std::string::npos)
        << result.err;
    expectNothingLeft();
}

// The builder writes the user's name with the registry tool its caller names.
TEST_F(PrefixBuilderFailureTest, RefusesToMakeAPrefixWithoutItsRegistryToolNamed) {
    // Now the runtime is named and the registry tool alone is left out. The refusal has to come
    // before the prefix is begun, as the listing of its parent confirms.
    auto environment = testing::childEnvironment(
        {{"HOME", home_.path()}, {"TOVIMAR_WINE_RUNTIME", testing::kWineRuntime}});
    const auto result = testing::runChild({kBuilder, kTemplate, prefix_, kPrefixName}, environment);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("makeprefix: TOVIMAR_REGISTRY_TOOL is not set"), std::string::npos)
        << result.err;
    expectNothingLeft();
}

}  // namespace
}  // namespace tovimar
