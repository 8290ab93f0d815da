#include "install/uninstallation.h"

#include "controller/bundle_identifier.h"
#include "platform/file_manager.h"
#include "platform/path.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tovimar {

namespace {

using Kind = UninstallStep::Kind;

// Whether something (a link included) is at `path`.
bool exists(const std::string& path) {
    std::error_code code;
    return std::filesystem::symlink_status(path, code).type() !=
               std::filesystem::file_type::not_found &&
           !code;
}

// The entries of `folder` whose names begin with `prefix`, sorted; links are
// not followed.
std::vector<std::string> entriesBeginningWith(const std::string& folder,
                                              const std::string& prefix) {
    std::vector<std::string> found;
    std::error_code code;
    for (auto it = std::filesystem::directory_iterator(folder, code);
         !code && it != std::filesystem::directory_iterator(); it.increment(code)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0) found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The icons the desktop integration wrote: <theme>/<size>/apps/<id>.<ext>,
// with the folders above them; or, for `keptFor`, each icon kept with that
// reason.
void planIcons(const std::string& dataHome, const std::string& identifier,
               const std::string& keptFor, std::vector<UninstallStep>& plan) {
    const std::string icons = appendingPathComponent(dataHome, "icons");
    const std::string theme = appendingPathComponent(icons, "hicolor");
    std::vector<std::string> sizes;
    std::error_code code;
    for (auto it = std::filesystem::directory_iterator(theme, code);
         !code && it != std::filesystem::directory_iterator(); it.increment(code)) {
        if (it->is_directory(code) && !it->is_symlink(code)) sizes.push_back(it->path().string());
    }
    std::sort(sizes.begin(), sizes.end());
    for (const std::string& size : sizes) {
        const std::string apps = appendingPathComponent(size, "apps");
        for (const std::string& icon : entriesBeginningWith(apps, identifier + "."))
            plan.push_back({keptFor.empty() ? Kind::remove : Kind::keep, icon, keptFor});
        if (!keptFor.empty()) continue;
        plan.push_back({Kind::removeIfEmpty, apps, ""});
        plan.push_back({Kind::removeIfEmpty, size, ""});
    }
    if (!keptFor.empty()) return;
    plan.push_back({Kind::removeIfEmpty, theme, ""});
    plan.push_back({Kind::removeIfEmpty, icons, ""});
}

}  // namespace

UninstallPlaces uninstallPlaces(const std::string& bundlePath, const std::string& identifier,
                                const FileManager& files, const Environment& environment) {
    UninstallPlaces places;
    places.bundlePath = withoutTrailingSlashes(bundlePath);
    places.identifier = identifier;
    places.applicationsDirectory =
        withoutTrailingSlashes(files.applicationsDirectory().value_or(""));
    places.dataHome = withoutTrailingSlashes(files.applicationSupportDirectory().value_or(""));
    places.stateHome = withoutTrailingSlashes(files.stateDirectory().value_or(""));
    const auto valueOf = [&environment](const char* name) {
        const auto found = environment.find(name);
        return found == environment.end() ? std::string() : found->second;
    };
    const std::string config = valueOf("XDG_CONFIG_HOME");
    const std::string home = valueOf("HOME");
    if (!config.empty() && config.front() == '/') {
        places.configHome = withoutTrailingSlashes(config);
    } else if (!home.empty() && home.front() == '/') {
        places.configHome = withoutTrailingSlashes(home) + "/.config";
    }
    return places;
}

std::vector<UninstallStep> planUninstall(const UninstallPlaces& places, bool purge) {
    std::vector<UninstallStep> plan;
    const std::string& id = places.identifier;
    if (!isUsableBundleIdentifier(id)) return plan;
    const bool absolute = [](std::initializer_list<const std::string*> paths) {
        return std::all_of(paths.begin(), paths.end(),
                           [](const std::string* p) { return !p->empty() && p->front() == '/'; });
    }({&places.bundlePath, &places.dataHome, &places.stateHome});
    if (!absolute) return plan;

    // The installed copy goes only when it is this one; another installed
    // copy keeps its bundle and the entry and icons that start it.
    const std::string name = lastPathComponent(places.bundlePath);
    const bool installed =
        !places.applicationsDirectory.empty() &&
        isSameDirectory(parentDirectory(places.bundlePath), places.applicationsDirectory);
    const std::string otherInstalled =
        installed || places.applicationsDirectory.empty()
            ? std::string()
            : appendingPathComponent(places.applicationsDirectory, name);
    const bool anotherCopyIsInstalled = !otherInstalled.empty() && exists(otherInstalled);
    if (installed) {
        plan.push_back({Kind::remove, places.bundlePath, ""});
    } else {
        plan.push_back({Kind::keep, places.bundlePath,
                        "the copy that runs, not in the Applications folder: remove it yourself "
                        "when you no longer need it"});
        if (anotherCopyIsInstalled)
            plan.push_back({Kind::keep, otherInstalled,
                            "the installed copy, with its desktop entry and icons: its own "
                            "tovimar --uninstall removes them"});
    }

    const std::string applications = appendingPathComponent(places.dataHome, "applications");
    const std::string entry = appendingPathComponent(applications, id + ".desktop");
    if (anotherCopyIsInstalled) {
        const std::string keptFor = "it starts the installed copy";
        if (exists(entry)) plan.push_back({Kind::keep, entry, keptFor});
        planIcons(places.dataHome, id, keptFor, plan);
    } else {
        plan.push_back({Kind::remove, entry, ""});
        planIcons(places.dataHome, id, "", plan);
    }

    // The prefix builder's lock beside the prefix, the logs and the console.
    plan.push_back({Kind::remove, appendingPathComponent(places.dataHome, "." + id + ".lock"), ""});
    plan.push_back({Kind::remove, appendingPathComponent(places.stateHome, id), ""});

    const std::string prefix = appendingPathComponent(places.dataHome, id);
    if (purge) {
        plan.push_back({Kind::remove, prefix, ""});
    } else if (exists(prefix)) {
        plan.push_back({Kind::keep, prefix,
                        "the Wine prefix, with what Tovimar saved in it; --purge removes it"});
    }
    for (const std::string& damaged : entriesBeginningWith(places.dataHome, id + ".damaged-")) {
        if (purge) {
            plan.push_back({Kind::remove, damaged, ""});
        } else {
            plan.push_back({Kind::keep, damaged,
                            "a damaged Wine prefix kept with your files; --purge removes it"});
        }
    }

    // What the desktop's menu integration and Wine's leave behind, once empty.
    plan.push_back({Kind::removeIfEmpty, applications, ""});
    plan.push_back(
        {Kind::removeIfEmpty, appendingPathComponent(places.dataHome, "desktop-directories"), ""});
    plan.push_back(
        {Kind::removeIfEmpty, appendingPathComponent(places.dataHome, "mime/packages"), ""});
    plan.push_back({Kind::removeIfEmpty, appendingPathComponent(places.dataHome, "mime"), ""});
    if (!places.configHome.empty() && places.configHome.front() == '/') {
        plan.push_back({Kind::removeIfEmpty,
                        appendingPathComponent(places.configHome, "menus/applications-merged"),
                        ""});
        plan.push_back(
            {Kind::removeIfEmpty, appendingPathComponent(places.configHome, "menus"), ""});
        const std::string qt = appendingPathComponent(places.configHome, "QtProject.conf");
        if (exists(qt))
            plan.push_back({Kind::keep, qt, "Qt's settings, shared with other Qt programs"});
    }
    if (installed) plan.push_back({Kind::removeIfEmpty, places.applicationsDirectory, ""});
    return plan;
}

UninstallReport carryOutUninstall(const std::vector<UninstallStep>& plan, FileManager& files) {
    UninstallReport report;
    for (const UninstallStep& step : plan) {
        switch (step.kind) {
            case Kind::keep:
                report.kept.push_back(step.path + " (" + step.reason + ")");
                break;
            case Kind::remove: {
                if (!exists(step.path)) break;
                if (const Result<void> removed = files.removeItem(step.path); removed) {
                    report.removed.push_back(step.path);
                } else {
                    report.problems.push_back(step.path + ": " + removed.error());
                }
                break;
            }
            case Kind::removeIfEmpty: {
                std::error_code code;
                const std::filesystem::file_status status =
                    std::filesystem::symlink_status(step.path, code);
                if (code || !std::filesystem::is_directory(status) ||
                    !std::filesystem::is_empty(step.path, code) || code)
                    break;
                if (std::filesystem::remove(step.path, code)) {
                    report.removed.push_back(step.path);
                } else if (code) {
                    report.problems.push_back(step.path + ": " + code.message());
                }
                break;
            }
        }
    }
    return report;
}

}  // namespace tovimar
