// The environment, working directory and argument of a direct Wine start.

#include "wine/wine_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace tovimar {
namespace {

constexpr const char* kRuntime = "/b/Wine.bundle/Contents/Frameworks";
constexpr const char* kPrefix = "/home/u/.local/share/com.tovimar.launcher";

struct EnvironmentCase {
    const char* name;
    Environment inherited;
    // Expected values; nullopt means the variable must be absent.
    std::vector<std::pair<std::string, std::optional<std::string>>> expected;
};

void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.name; }

class WineEnvironmentTest : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(WineEnvironmentTest, SetsTheNineVariables) {
    const EnvironmentCase& c = GetParam();
    const Environment result = wineEnvironment(c.inherited, kRuntime, kPrefix, "host-1");
    for (const auto& [name, value] : c.expected) {
        const auto found = result.find(name);
        if (!value) {
            EXPECT_EQ(found, result.end()) << name;
            continue;
        }
        ASSERT_NE(found, result.end()) << name;
        EXPECT_EQ(found->second, *value) << name;
    }
    // Nothing but the nine is added; every inherited name is still there.
    const std::vector<std::string> nine = {"WINEUSRPATH",
                                           "WINEPATH",
                                           "PATH",
                                           "DYLD_FALLBACK_LIBRARY_PATH",
                                           "LD_LIBRARY_PATH",
                                           "FREETYPE_PROPERTIES",
                                           "WINEARCH",
                                           "WINEPREFIX",
                                           "COMPUTERNAME"};
    Environment expectedNames = c.inherited;
    for (const auto& name : nine) expectedNames[name];
    ASSERT_EQ(result.size(), expectedNames.size());
    for (const auto& [name, value] : expectedNames) EXPECT_TRUE(result.count(name)) << name;
}

const std::string R = kRuntime;

INSTANTIATE_TEST_SUITE_P(
    Inherited, WineEnvironmentTest,
    ::testing::Values(
        EnvironmentCase{"NothingInherited",
                        {},
                        {{"WINEUSRPATH", R},
                         {"WINEPATH", R + "/bin"},
                         {"PATH", R + "/bin"},
                         {"DYLD_FALLBACK_LIBRARY_PATH", "/usr/lib:" + R + "/lib"},
                         {"LD_LIBRARY_PATH", R + "/lib"},
                         {"FREETYPE_PROPERTIES", "truetype:interpreter-version=35"},
                         {"WINEARCH", "win64"},
                         {"WINEPREFIX", kPrefix},
                         {"COMPUTERNAME", "host-1"},
                         {"WINEDEBUG", std::nullopt}}},
        EnvironmentCase{"SearchPathsInherited",
                        {{"PATH", "/usr/bin:/bin"},
                         {"DYLD_FALLBACK_LIBRARY_PATH", "/opt/dyld"},
                         {"LD_LIBRARY_PATH", "/opt/lib:/usr/local/lib"}},
                        {{"PATH", R + "/bin:/usr/bin:/bin"},
                         {"DYLD_FALLBACK_LIBRARY_PATH", "/usr/lib:" + R + "/lib:/opt/dyld"},
                         {"LD_LIBRARY_PATH", R + "/lib:/opt/lib:/usr/local/lib"}}},
        EnvironmentCase{"EmptyInheritedPathStillJoined", {{"PATH", ""}}, {{"PATH", R + "/bin:"}}},
        EnvironmentCase{"WineVariablesReplaced",
                        {{"WINEPREFIX", "/old/prefix"},
                         {"WINEARCH", "win32"},
                         {"WINEPATH", "/old/bin"},
                         {"FREETYPE_PROPERTIES", "cff:no-stem-darkening=0"},
                         {"WINEUSRPATH", "/old/usr"},
                         {"COMPUTERNAME", "old-host"}},
                        {{"WINEPREFIX", kPrefix},
                         {"WINEARCH", "win64"},
                         {"WINEPATH", R + "/bin"},
                         {"FREETYPE_PROPERTIES", "truetype:interpreter-version=35"},
                         {"WINEUSRPATH", R},
                         {"COMPUTERNAME", "host-1"}}},
        EnvironmentCase{"OthersPassThrough",
                        {{"WINEDEBUG", "+seh,-fixme"}, {"HOME", "/home/u"}, {"DISPLAY", ":7"}},
                        {{"WINEDEBUG", "+seh,-fixme"}, {"HOME", "/home/u"}, {"DISPLAY", ":7"}}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct SecretCase {
    const char* name;
    bool secret;
};

TEST(SecretNameTest, MarksSecretsByName) {
    const SecretCase cases[] = {
        {"GITHUB_TOKEN", true},
        {"github_token", true},
        {"CLIENT_SECRET", true},
        {"DB_PASSWORD", true},
        {"SMB_PASSWD", true},
        {"AWS_CREDENTIALS_FILE", true},
        {"API_KEY", true},
        {"Aws_Access_Key", true},
        {"TOKENIZER_THREADS", true},
        {"DB_PASS", true},
        {"MYSQL_PWD", true},
        {"XAUTH_PWD", true},
        {"PGPASSWORD", true},
        {"MY_PASSWD_FILE", true},
        {"PWD", false},
        {"OLDPWD", false},
        {"pwd", false},
        {"GITHUB_PAT", true},
        {"pat", true},
        {"GL_PAT_2", true},
        {"APIKEY", true},
        {"MAPS_APIKEY_V2", true},
        {"SESSION_COOKIE", true},
        {"SLACK_WEBHOOK", true},
        {"SLACK_WEBHOOK_URL", true},
        {"HTTP_AUTH", true},
        {"SSH_AUTH_SOCK", true},
        {"AWS_ACCESS_KEY_ID", true},
        {"OPENAI_API_KEY_2", true},
        {"SSH_PRIVATE_KEY_B64", true},
        {"GPG_KEY_ID", true},
        {"CI_JOB_JWT", true},
        {"BEARER", true},
        {"auth_bearer_value", true},
        {"XKB_KEYMAP", false},
        {"KEY", false},
        {"MONKEY", false},
        {"KEYBOARD_LAYOUT", false},
        {"PATH", false},
        {"WINEPATH", false},
        {"LD_LIBRARY_PATH", false},
        {"PATTERN", false},
        {"WINEDEBUG", false},
        {"KEY_FILE", false},
        {"DATABASE_URL", false},
        {"", false},
    };
    for (const SecretCase& c : cases) {
        EXPECT_EQ(isSecretName(c.name), c.secret) << c.name;
        EXPECT_EQ(maskedValue(c.name, "s3cr3t"), c.secret ? kMaskedValue : "s3cr3t") << c.name;
    }
}

struct ValueCase {
    const char* name;
    const char* value;
    const char* shown;
};

TEST(SecretValueTest, MasksThePasswordsOfUrls) {
    const ValueCase cases[] = {
        {"DATABASE_URL", "postgres://u:secret@host/db", "postgres://u:********@host/db"},
        {"http_proxy", "http://user:secret@proxy:3128", "http://user:********@proxy:3128"},
        {"HTTPS_PROXY", "https://user:p%40ss@proxy.example/",
         "https://user:********@proxy.example/"},
        {"MIRRORS", "http://a:1@h1/x http://b:2@h2,ftp://c:3@h3;ftp://h4",
         "http://a:********@h1/x http://b:********@h2,ftp://c:********@h3;ftp://h4"},
        {"REDIS", "redis://:secret@cache:6379/0", "redis://:********@cache:6379/0"},
        {"AT_SIGN_INSIDE", "smtp://mail:p@ss@relay", "smtp://mail:********@relay"},
        {"USER_ONLY", "https://user@host/path", "https://user@host/path"},
        {"EMPTY_AFTER_COLON", "https://user:@host", "https://user:@host"},
        {"PORT_ONLY", "http://host:8080/a@b", "http://host:8080/a@b"},
        {"QUERY_AT", "https://host/?mail=a:b@c", "https://host/?mail=a:b@c"},
        {"PLAIN", "user:secret@host", "user:secret@host"},
        {"NO_HOST", "http://user:secret@", "http://user:********@"},
        {"EMPTY", "", ""},
        {"DB_PASSWORD", "postgres://u:secret@host", kMaskedValue},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(maskedValue(c.name, c.value), c.shown) << c.name << "=" << c.value;
}

// Secrets under names that do not say so: in the user part of a URL, in a
// web hook's path, in query parameters and in settings inside the value.
TEST(SecretValueTest, MasksSecretsInsideValues) {
    const ValueCase cases[] = {
        {"DISCORD_HOOK", "https://discord.com/api/webhooks/1234567/AbCdEf-gh",
         "https://discord.com/api/webhooks/********"},
        {"NOTIFY", "https://hooks.slack.com/services/T0001/B0002/XXXXYYYY",
         "https://hooks.slack.com/********"},
        {"HOOKS", "see https://example.org/hook/abc123 and https://example.org/docs",
         "see https://example.org/hook/******** and https://example.org/docs"},
        {"REPO", "https://ghp_16C7e42F292c6912E7710c838347Ae178B4a@github.com/o/r.git",
         "https://********@github.com/o/r.git"},
        {"SENTRY_DSN_URL", "https://examplePublicKey1234@o0.ingest.sentry.io/0",
         "https://********@o0.ingest.sentry.io/0"},
        {"GIT_REMOTE", "ssh://git@github.com/o/r.git", "ssh://git@github.com/o/r.git"},
        {"FEED", "https://api.example.org/v1/feed?access_token=abc123&limit=5",
         "https://api.example.org/v1/feed?access_token=********&limit=5"},
        {"MAPS", "https://maps.example.org/js?key=AIzaSyA-1234&callback=init",
         "https://maps.example.org/js?key=********&callback=init"},
        {"STREAM", "wss://live.example.org/s?token=t0k3n#top",
         "wss://live.example.org/s?token=********#top"},
        {"SAS", "https://acct.blob.core.windows.net/c?sv=2020&sig=AbC%2Fd",
         "https://acct.blob.core.windows.net/c?sv=2020&sig=********"},
        {"CONNECTION", "Server=db;User Id=sa;Password=Hunter2!;Encrypt=true",
         "Server=db;User Id=sa;Password=********;Encrypt=true"},
        {"ODBC", "DRIVER={x};UID=sa;PWD=s3cr3t", "DRIVER={x};UID=sa;PWD=********"},
        {"JAVA_OPTS", "-Xmx1g -Djavax.net.ssl.keyStorePassword=changeit -Dfile.encoding=UTF-8",
         "-Xmx1g -Djavax.net.ssl.keyStorePassword=******** -Dfile.encoding=UTF-8"},
        {"QUOTED", "password=\"a b; c\" user=me", "password=******** user=me"},
        {"MODES", "mode=fast;level=3", "mode=fast;level=3"},
        {"EMPTY_SETTING", "Password=;Server=db", "Password=;Server=db"},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(maskedValue(c.name, c.value), c.shown) << c.name << "=" << c.value;
}

TEST(ListingLineTest, NameColonValueNewline) {
    EXPECT_EQ(environmentListingLine("PATH", "/a:/b"), "PATH: /a:/b\n");
    EXPECT_EQ(environmentListingLine("EMPTY", ""), "EMPTY: \n");
    EXPECT_EQ(environmentListingLine("GITHUB_TOKEN", "ghp_abc"), "GITHUB_TOKEN: ********\n");
}

// One variable is one line of the listing, whatever its value holds: a value
// cannot forge a line of its own.
TEST(ListingLineTest, ControlCharactersAreShownEscaped) {
    const ValueCase cases[] = {
        {"FORGED", "x\nWINEPREFIX: /elsewhere", "FORGED: x\\nWINEPREFIX: /elsewhere\n"},
        {"CRLF", "a\r\nb", "CRLF: a\\r\\nb\n"},
        {"TAB_AND_ESCAPE", "a\tb\x1b[31mred", "TAB_AND_ESCAPE: a\\tb\\x1b[31mred\n"},
        {"DELETE", "a\x7f", "DELETE: a\\x7f\n"},
        {"NEXT_LINE",
         "a\xc2\x85"
         "b",
         "NEXT_LINE: a\\u0085b\n"},
        {"LINE_SEPARATOR",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9"
         "c",
         "LINE_SEPARATOR: a\\u2028b\\u2029c\n"},
        {"NOT_ASCII", "Tövimar – “ok”", "NOT_ASCII: Tövimar – “ok”\n"},
        {"NAME\nFORGED", "v", "NAME\\nFORGED: v\n"},
        {"URL", "https://u:p@h/\nNEXT: x", "URL: https://u:********@h/\\nNEXT: x\n"},
    };
    for (const ValueCase& c : cases) {
        const std::string line = environmentListingLine(c.name, c.value);
        EXPECT_EQ(line, c.shown) << c.name;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << c.name;
    }
}

struct DirectoryCase {
    const char* prefix;
    const char* programDirectory;
    const char* workingDirectory;
};

TEST(WorkingDirectoryTest, DriveCAndProgramDirectory) {
    const DirectoryCase cases[] = {
        {"/p/id", "tovimar/", "/p/id/drive_c/tovimar"},
        {"/p/id", "", "/p/id/drive_c"},
        {"/p/id", "Apps/Demo", "/p/id/drive_c/Apps/Demo"},
        {"/p/id", "Apps/", "/p/id/drive_c/Apps"},
        {"/p/id", "Apps//x", "/p/id/drive_c/Apps/x"},
        {"/p/id", "/Apps", "/p/id/drive_c/Apps"},
        {"/p/id", "D:/Apps", "/p/id/drive_c/D:/Apps"},
        {"/p//id/", "tovimar/", "/p/id/drive_c/tovimar"},
    };
    for (const DirectoryCase& c : cases) {
        const std::string directory = wineWorkingDirectory(c.prefix, c.programDirectory);
        EXPECT_EQ(directory, c.workingDirectory) << c.prefix << " + " << c.programDirectory;
        EXPECT_EQ(wineProgramArgument(directory, "prog.exe"),
                  std::string(c.workingDirectory) + "/prog.exe");
    }
}

}  // namespace
}  // namespace tovimar
