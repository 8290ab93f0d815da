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
// PASSWORD, PASSWD, PASS, PWD, CREDENTIAL, COOKIE, WEBHOOK, AUTH, APIKEY or
// ACCESS_KEY, has PAT as a word of its own (GITHUB_PAT, not PATH), or ends in
// _KEY (letter case ignored). PWD and OLDPWD, the shell's working
// directories, are not secrets; MYSQL_PWD and the like are.
bool isSecretName(std::string_view name);

inline constexpr const char* kMaskedValue = "********";

// `value` with the password of every URL in it (scheme://user:password@host)
// replaced by kMaskedValue; the scheme, user and host stay readable.
std::string withUrlPasswordsMasked(std::string_view value);

// What the console shows for a variable: kMaskedValue for a secret by name,
// else the value with its URL passwords masked. The process still gets the
// real value.
std::string maskedValue(std::string_view name, std::string_view value);

// The console's listing line of one variable: name, ": ", the shown value, "\n".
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
