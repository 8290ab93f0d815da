#pragma once
// What the launcher hands the start script (bundle/startwine.sh) and, through
// it, the prefix builder: every location and value it has resolved, as named
// environment variables, so that each rule (the prefix's place, the bundle
// identifier, the program's path, the Wine runtime's search) has one
// implementation, the launcher's.
//
// The variables, each set for every start (an empty value: the launcher
// found none, and the script says so in its own words):
//   TOVIMAR_WINEPREFIX                  the Wine prefix
//   TOVIMAR_BUNDLE_IDENTIFIER           the bundle's CFBundleIdentifier
//   TOVIMAR_WINE_RUNTIME                the runtime's folder, holding bin/wine
//   TOVIMAR_PREFIX_TEMPLATE             the prefix template the builder copies
//   TOVIMAR_PREFIX_BUILDER              the prefix builder's executable
//   TOVIMAR_REGISTRY_TOOL               the bundle's tovimar-registry, which
//                                       edits the registry files for the
//                                       script and the builder
//   TOVIMAR_PROGRAM                     the program's Unix path in the prefix
//   TOVIMAR_PROGRAM_DIRECTORY           the folder of that path
//   TOVIMAR_PROGRAM_ARGUMENT_COUNT      how many arguments the program gets,
//   TOVIMAR_PROGRAM_ARGUMENT_1 ... _N   and each of them as it stands (any
//                                       bytes but NUL: spaces, quotes and
//                                       line breaks included)
// and, only where there is no place for the prefix (TOVIMAR_WINEPREFIX is
// empty), the launcher's reason, which the script's refusal shows:
//   TOVIMAR_NO_PREFIX_REASON            e.g. "there is no data folder for
//                                       the prefix"
//
// The resolution runs on the main thread; the rest on any thread, pure but
// for programUnixPath, which reads the file system.

#include "platform/result.h"
#include "platform/task.h"

#include <string>
#include <vector>

namespace tovimar {

class AppDelegate;

inline constexpr const char* kPrefixVariable = "TOVIMAR_WINEPREFIX";
inline constexpr const char* kBundleIdentifierVariable = "TOVIMAR_BUNDLE_IDENTIFIER";
inline constexpr const char* kWineRuntimeVariable = "TOVIMAR_WINE_RUNTIME";
inline constexpr const char* kPrefixTemplateVariable = "TOVIMAR_PREFIX_TEMPLATE";
inline constexpr const char* kPrefixBuilderVariable = "TOVIMAR_PREFIX_BUILDER";
inline constexpr const char* kRegistryToolVariable = "TOVIMAR_REGISTRY_TOOL";
inline constexpr const char* kProgramVariable = "TOVIMAR_PROGRAM";
inline constexpr const char* kProgramDirectoryVariable = "TOVIMAR_PROGRAM_DIRECTORY";
inline constexpr const char* kProgramArgumentCountVariable = "TOVIMAR_PROGRAM_ARGUMENT_COUNT";
// Followed by the argument's number, from 1.
inline constexpr const char* kProgramArgumentVariable = "TOVIMAR_PROGRAM_ARGUMENT_";
inline constexpr const char* kNoPrefixReasonVariable = "TOVIMAR_NO_PREFIX_REASON";

struct StartScriptValues {
    std::string prefix;
    std::string bundleIdentifier;
    std::string wineRuntime;
    std::string prefixTemplate;
    std::string prefixBuilder;
    std::string registryTool;
    std::string program;
    std::vector<std::string> programArguments;
    // Why `prefix` is empty; empty when there is a prefix.
    std::string noPrefixReason;
};

// What `controller` resolves for a start in the prefix `prefix` (its
// prefixDirectory(); for a failed one no prefix, and its reason): its
// bundle's identifier, runtime, template and builder, and the program the
// bundle configuration names (none when the bundle has no WineProgramPath or
// there is no prefix) with its arguments. Main thread.
StartScriptValues resolveStartScriptValues(AppDelegate& controller,
                                           const Result<std::string>& prefix);

// `environment` with the variables above set from `values`, and numbered
// argument variables beyond the count (left from an earlier start or the
// caller's environment) removed, as is the reason where there is a prefix.
void setStartScriptVariables(Environment& environment, const StartScriptValues& values);

// The program's Unix path for the start: `exeName` in `directory` (relative
// to drive_c, "/"-separated) of `prefix`, each component matched the way
// Windows matches names (platform/windows_program_file.h). Where the prefix
// does not hold it (the script makes or updates the prefix from the template
// first) it is the path the template holds it at, inside the prefix; where
// neither does, the path as it stands. Empty when `prefix` or `exeName` is.
std::string programUnixPath(const std::string& prefix, const std::string& prefixTemplate,
                            const std::string& directory, const std::string& exeName);

}  // namespace tovimar
