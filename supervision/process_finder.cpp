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
                           const std::string& exeName, const std::string& prefix) {
    return table.findPIDsForEach({programQuery(bundlePath, exeName).ofPrefix(prefix)}).front();
}

ProcessQuery programProcessesQuery(const std::string& bundlePath, const std::string& prefix) {
    ProcessQuery query = ProcessQuery::programProcess(bundlePath).ofPrefix(prefix);
    query.withDescendants = true;
    return query;
}

// Without a place for the prefix the queries name the empty prefix, which no
// process matches (ProcessQuery::prefix): there is no program of the prefix
// to find. Why there is none is said where a start or a check needs one.
ProcessQuery AppDelegate::programProcesses() {
    return programProcessesQuery(mainBundle.bundlePath(), prefixDirectory().valueOr(""));
}

PIDList AppDelegate::findProgramPIDs() {
    return processTable().findPIDsForEach({programProcesses()}).front();
}

PIDList AppDelegate::findRunningProgramPIDs() {
    return findRunningProgram(processTable(), mainBundle.bundlePath(), wineProgramExeName,
                              prefixDirectory().valueOr(""));
}

void AppDelegate::findProgramPIDsInTheBackground(std::function<void(const PIDList&)> then) {
    lookInTheBackground(
        [table = services().processTable, query = programProcesses()] {
            return table->findPIDsForEach({query}).front();
        },
        std::move(then));
}

void AppDelegate::endProgramProcessesInTheBackground(const PIDList& pids,
                                                     std::function<void(const PIDList&)> then) {
    lookInTheBackground([table = services().processTable, query = programProcesses(),
                         pids] { return table->endProcesses(query, pids); },
                        std::move(then));
}

void AppDelegate::killPIDs(const PIDList& pids) { processTable().killPIDs(pids); }

ProcessTable& AppDelegate::processTable() { return *services().processTable; }

}  // namespace tovimar
