/*
 * Turns the supervisor's searches for processes into queries, puts them to the process table and
 * returns the matching ids. Free functions build the queries and take the table as an argument, so
 * a background look can use them without the controller; the AppDelegate methods apply them to the
 * controller's own table and bundle. Each search passes one query and takes the front of the
 * answer, which relies on the table returning a list per query.
 */
#include "supervision/process_finder.h"

#include "controller/app_delegate.h"
#include "controller/background_look.h"
#include "controller/pid_list.h"
#include "controller/program_configuration.h"
#include "platform/main_queue.h"
#include "platform/process_table.h"

#include <memory>
#include <utility>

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

PIDList findRunningProgram(ProcessTable& table, const std::string& bundlePath,
                           const std::string& exeName, const PIDList& insideBundle) {
    ProcessQuery query = programQuery(bundlePath, exeName);
    query.programOfThisUser = true;
    // Argument order matters: with 30, 12, 45 from the table and 12, 30 in `insideBundle`, the
    // result is 30, 12. A process that started after `insideBundle` was listed is dropped.
    return pidsAlsoIn(table.findPIDsForEach({query}).front(), insideBundle);
}

PIDList AppDelegate::findPIDs(const std::string& pattern) {
    return processTable().findPIDsForEach({finderQuery(mainBundle.bundlePath(), pattern)}).front();
}

// Unlike findPIDs, an empty pattern gets no special meaning here and reaches the table as a
// pattern.
PIDList AppDelegate::findProgramPIDs(const std::string& pattern) {
    ProcessQuery query = ProcessQuery::pattern(pattern);
    query.programOfThisUser = true;
    return processTable().findPIDsForEach({query}).front();
}

PIDList AppDelegate::findRunningProgramPIDs(const PIDList& insideBundle) {
    return findRunningProgram(processTable(), mainBundle.bundlePath(), wineProgramExeName,
                              insideBundle);
}

void AppDelegate::findProgramPIDsInTheBackground(const std::string& pattern,
                                                 std::function<void(const PIDList&)> then) {
    ProcessQuery query = ProcessQuery::pattern(pattern);
    query.programOfThisUser = true;
    // The lambda holds its own table pointer and query, not `this`, so the look reads no
    // controller state.
    lookInTheBackground(
        [table = services().processTable, query = std::move(query)] {
            return table->findPIDsForEach({query}).front();
        },
        std::move(then));
}

void AppDelegate::killPIDs(const PIDList& pids) { processTable().killPIDs(pids); }

ProcessTable& AppDelegate::processTable() { return *services().processTable; }

}  // namespace tovimar
