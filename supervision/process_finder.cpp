#include "supervision/process_finder.h"

#include "controller/app_delegate.h"
#include "platform/process_table.h"

namespace tovimar {

ProcessQuery finderQuery(const std::string& bundlePath, const std::string& pattern) {
    // A path, not a pattern: its "." must not match any character (the
    // end-of-run kill of "/x/Tovimar.app" would end "/x/Tovimar-app/helper"
    // too), nor may "[", "*" or a backslash in it make it find nothing.
    if (pattern.empty()) return ProcessQuery::insideBundle(bundlePath);
    return ProcessQuery::pattern(pattern);
}

PIDList AppDelegate::findPIDs(const std::string& pattern) {
    return processTable().findPIDsForEach({finderQuery(mainBundle.bundlePath(), pattern)}).front();
}

PIDList AppDelegate::findProgramPIDs(const std::string& pattern) {
    ProcessQuery query = ProcessQuery::pattern(pattern);
    query.programOfThisUser = true;
    return processTable().findPIDsForEach({query}).front();
}

void AppDelegate::killPIDs(const PIDList& pids) { processTable().killPIDs(pids); }

ProcessTable& AppDelegate::processTable() { return *services().processTable; }

}  // namespace tovimar
