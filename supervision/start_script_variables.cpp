#include "supervision/start_script_variables.h"

#include "controller/app_delegate.h"
#include "controller/bundle_tools.h"
#include "controller/program_configuration.h"
#include "platform/bundle.h"
#include "platform/windows_program_file.h"

#include <optional>

namespace tovimar {

namespace {

// `base`, "/" and each component of the "/"-separated `relative` that is not
// empty.
std::string joined(std::string base, const std::string& relative) {
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (end > start) base += "/" + relative.substr(start, end - start);
        start = end + 1;
    }
    return base;
}

}  // namespace

StartScriptValues resolveStartScriptValues(AppDelegate& controller,
                                           const Result<std::string>& prefix) {
    const Bundle& bundle = controller.mainBundle;
    StartScriptValues values{
        .prefix = prefix.valueOr(""),
        .bundleIdentifier = bundle.bundleIdentifier(),
        .wineRuntime = controller.findWineUsrPath(AppDelegate::SearchNotes::withheld).value_or(""),
        .prefixTemplate = prefixTemplatePath(bundle.resourcePath()),
        .prefixBuilder = prefixBuilderPath(bundle.privateFrameworksPath()),
        .registryTool = registryToolPath(bundle.bundlePath()),
        .program = "",
        .programArguments = wineProgramArguments,
        .noPrefixReason = prefix.error()};
    if (bundle.stringForInfoKey(kWineProgramPathKey))
        values.program = programUnixPath(values.prefix, values.prefixTemplate, wineProgramDirectory,
                                         wineProgramExeName);
    return values;
}

void setStartScriptVariables(Environment& environment, const StartScriptValues& values) {
    environment[kPrefixVariable] = values.prefix;
    if (values.noPrefixReason.empty())
        environment.erase(kNoPrefixReasonVariable);
    else
        environment[kNoPrefixReasonVariable] = values.noPrefixReason;
    environment[kBundleIdentifierVariable] = values.bundleIdentifier;
    environment[kWineRuntimeVariable] = values.wineRuntime;
    environment[kPrefixTemplateVariable] = values.prefixTemplate;
    environment[kPrefixBuilderVariable] = values.prefixBuilder;
    environment[kRegistryToolVariable] = values.registryTool;
    environment[kProgramVariable] = values.program;
    const std::size_t slash = values.program.rfind('/');
    environment[kProgramDirectoryVariable] =
        slash == std::string::npos ? "" : values.program.substr(0, slash == 0 ? 1 : slash);
    const std::string prefix = kProgramArgumentVariable;
    for (auto it = environment.lower_bound(prefix);
         it != environment.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = environment.erase(it);
    environment[kProgramArgumentCountVariable] = std::to_string(values.programArguments.size());
    for (std::size_t i = 0; i < values.programArguments.size(); ++i)
        environment[prefix + std::to_string(i + 1)] = values.programArguments[i];
}

std::string programUnixPath(const std::string& prefix, const std::string& prefixTemplate,
                            const std::string& directory, const std::string& exeName) {
    if (prefix.empty() || exeName.empty()) return "";
    const std::string relative = directory.empty() ? exeName : directory + "/" + exeName;
    const std::string driveC = prefix + "/drive_c";
    if (const std::optional<std::string> found = findPathIgnoringCase(driveC, relative))
        return *found;
    if (!prefixTemplate.empty()) {
        const std::string templateDriveC = prefixTemplate + "/drive_c";
        if (const std::optional<std::string> shipped =
                findPathIgnoringCase(templateDriveC, relative);
            shipped && shipped->compare(0, templateDriveC.size() + 1, templateDriveC + "/") == 0)
            return driveC + shipped->substr(templateDriveC.size());
    }
    return joined(driveC, relative);
}

}  // namespace tovimar
