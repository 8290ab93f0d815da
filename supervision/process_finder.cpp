#include "supervision/process_finder.h"

#include "controller/app_delegate.h"
#include "controller/pid_list.h"
#include "controller/program_configuration.h"
#include "platform/process_table.h"

namespace tovimar {

ProcessQuery finderQuery(const std::string& bundlePath, const std::string& pattern) {
    // A path, not a pattern: its "." must not match any character (the
    // end-of-run kill of "/x/Tovimar.app" would end "/x/Tovimar-app/helper"
    // too), nor may "[", "*" or a backslash in it make it find nothing.
    if (pattern.empty()) return ProcessQuery::insideBundle(bundlePath);
    return ProcessQuery::pattern(pattern);
}

ProcessQuery programQuery(const std::string& bundlePath, const std::string& exeName) {
    if (exeName.empty()) return ProcessQuery::insideBundle(bundlePath);
    return ProcessQuery::nameIgnoringCase(exeName);
}

PIDList AppDelegate::findPIDs(const std::string& pattern) {
    return processTable().findPIDsForEach({finderQuery(mainBundle.bundlePath(), pattern)}).front();
}

PIDList AppDelegate::findProgramPIDs(const std::string& pattern) {
    ProcessQuery query = ProcessQuery::pattern(pattern);
    query.programOfThisUser = true;
    return processTable().findPIDsForEach({query}).front();
}

PIDList AppDelegate::findRunningProgramPIDs(const PIDList& insideBundle) {
    ProcessQuery query = programQuery(mainBundle.bundlePath(), wineProgramExeName);
    query.programOfThisUser = true;
    return pidsAlsoIn(processTable().findPIDsForEach({query}).front(), insideBundle);
}

void AppDelegate::killPIDs(const PIDList& pids) { processTable().killPIDs(pids); }

ProcessTable& AppDelegate::processTable() { return *services().processTable; }

}  // namespace tovimar
