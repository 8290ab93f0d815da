#pragma once
// The environment, working directory and argument of a direct Wine start, and
// how the environment is listed in the console.
//
// Pure functions of their inputs: no file system access, callable from any
// thread.

#include "platform/task.h"

#include <string>
#include <string_view>

namespace tovimar {

// `inherited` with the Wine variables set, in this order: WINEUSRPATH,
// WINEPATH, PATH, DYLD_FALLBACK_LIBRARY_PATH, LD_LIBRARY_PATH,
// FREETYPE_PROPERTIES, WINEARCH, WINEPREFIX, COMPUTERNAME. PATH and the two
// library paths keep an inherited value after their own part; every other of
// the nine is replaced; all other variables (WINEDEBUG among them) pass
// through unchanged.
Environment wineEnvironment(const Environment& inherited, const std::string& wineUsrPath,
                            const std::string& prefixPath, const std::string& hostName);

// Whether a variable's name says it holds a secret: it contains TOKEN, SECRET,
// PASSWORD, PASSWD, PASS, PWD, CREDENTIAL, COOKIE, WEBHOOK, AUTH, APIKEY,
// ACCESS_KEY, JWT, BEARER or PRIVATE, has PAT as a word of its own (GITHUB_PAT,
// not PATH), or KEY as a word after the first (API_KEY, OPENAI_API_KEY_2, not
// MONKEY or KEY_FILE); letter case ignored. PWD and OLDPWD, the shell's
// working directories, are not secrets; MYSQL_PWD and the like are.
bool isSecretName(std::string_view name);

inline constexpr const char* kMaskedValue = "********";

// `value` with what the URLs in it carry of secrets replaced by kMaskedValue:
// the password of their user part (scheme://user:password@host), a user part
// without a password that looks like a key (scheme://ghp_1a2b...@host), and
// the path of a web hook after the segment that names it
// (https://host/api/webhooks/********) or, on a hooks host, its whole path.
// The scheme, a plain user and the host stay readable.
std::string withUrlSecretsMasked(std::string_view value);

// What the console shows for a variable: kMaskedValue for a secret by name;
// else the value with its URL secrets masked, the value of every setting in
// it whose name says it is a secret masked (?access_token=, key=, Password=,
// Pwd=, -Dx.password=), and every control character written as an escape
// (\n, \t, \x1b, \u2028), so the value stays on one line. The process
// still gets the real value.
std::string maskedValue(std::string_view name, std::string_view value);

// The console's listing line of one variable: name (control characters
// escaped), ": ", the shown value, "\n". Always exactly one line.
std::string environmentListingLine(std::string_view name, std::string_view value);

// The Wine process's working directory: `prefixPath`, "drive_c" and
// `programDirectory` joined as one directory path, with repeated separators
// made one and no trailing separator.
std::string wineWorkingDirectory(const std::string& prefixPath,
                                 const std::string& programDirectory);

// The single argument handed to the loader: the working directory, "/" and
// the program's file name.
std::string wineProgramArgument(const std::string& workingDirectory, const std::string& exeName);

}  // namespace tovimar
