#include "tests/support/system_doubles.h"

#include "platform/linux/file_manager_posix.h"
#include "platform/linux/process_table_proc.h"
#include "tests/support/doubles.h"

#include <algorithm>
#include <utility>

namespace tovimar::testing {

// ---- OwnProcessesTable ----

OwnProcessesTable::OwnProcessesTable(std::shared_ptr<DiagnosticOutput> output)
    : system_(std::make_unique<ProcProcessTable>(std::move(output))) {}

OwnProcessesTable::~OwnProcessesTable() = default;

PIDList OwnProcessesTable::findPIDs(const std::string& pattern) {
    return findPIDsForEach({ProcessQuery::pattern(pattern)}).front();
}

std::vector<PIDList> OwnProcessesTable::findPIDsForEach(const std::vector<ProcessQuery>& queries) {
    std::vector<PIDList> answers;
    for (const std::vector<std::string>& ids : system_->findPIDsForEach(queries)) {
        PIDList found;
        for (const std::string& id : ids)
            if (own_.count(id)) found.push_back(id);
        answers.push_back(found);
    }
    for (const ProcessQuery& query : queries) queries_.push_back(query);
    lastFound = answers.back();
    return answers;
}

void OwnProcessesTable::killPIDs(const PIDList& pids) {
    killed.push_back(pids);
    system_->killPIDs(pids);
}

std::vector<std::string> OwnProcessesTable::patterns() const {
    std::vector<std::string> texts;
    for (const ProcessQuery& q : queries_) texts.push_back(q.text);
    return texts;
}

bool OwnProcessesTable::askedOnlyForTheProgram() const {
    return std::all_of(queries_.begin(), queries_.end(), [](const ProcessQuery& q) {
        return q.match == ProcessQuery::Match::programProcess && q.prefix && !q.prefix->empty();
    });
}

PIDList OwnProcessesTable::endProcesses(const ProcessQuery& query, const PIDList& listed,
                                        double grace) {
    killed.push_back(listed);
    // The query names the test's own prefix: nothing of another test's.
    return system_->endProcesses(query, listed, grace);
}

// ---- LookOnlyProcessTable ----

LookOnlyProcessTable::LookOnlyProcessTable()
    : system_(std::make_unique<ProcProcessTable>(std::make_shared<NullOutput>())) {}

LookOnlyProcessTable::~LookOnlyProcessTable() = default;

PIDList LookOnlyProcessTable::findPIDs(const std::string& pattern) {
    return system_->findPIDs(pattern);
}

std::vector<PIDList> LookOnlyProcessTable::findPIDsForEach(
    const std::vector<ProcessQuery>& queries) {
    return system_->findPIDsForEach(queries);
}

// ---- SwapRefusingFileManager ----

SwapRefusingFileManager::SwapRefusingFileManager() : real_(std::make_unique<PosixFileManager>()) {}

SwapRefusingFileManager::~SwapRefusingFileManager() = default;

std::optional<std::string> SwapRefusingFileManager::applicationSupportDirectory() const {
    return real_->applicationSupportDirectory();
}
std::optional<std::string> SwapRefusingFileManager::stateDirectory() const {
    return real_->stateDirectory();
}
std::optional<std::string> SwapRefusingFileManager::applicationsDirectory() const {
    return real_->applicationsDirectory();
}
std::vector<std::string> SwapRefusingFileManager::downloadDirectories() const {
    return real_->downloadDirectories();
}
Result<std::string> SwapRefusingFileManager::itemReplacementDirectory(const std::string& item) {
    return real_->itemReplacementDirectory(item);
}
bool SwapRefusingFileManager::fileExists(const std::string& path) const {
    return real_->fileExists(path);
}
bool SwapRefusingFileManager::isWritable(const std::string& path) const {
    return real_->isWritable(path);
}
Result<void> SwapRefusingFileManager::copyItem(const std::string& from, const std::string& to) {
    return real_->copyItem(from, to);
}
Result<void> SwapRefusingFileManager::createDirectory(const std::string& path) {
    return real_->createDirectory(path);
}
Result<std::string> SwapRefusingFileManager::contentsAtPath(const std::string& path) const {
    return real_->contentsAtPath(path);
}
RegularFileContents SwapRefusingFileManager::contentsOfRegularFile(const std::string& path,
                                                                   std::size_t maxBytes) const {
    return real_->contentsOfRegularFile(path, maxBytes);
}
Result<void> SwapRefusingFileManager::removeItem(const std::string& path) {
    return real_->removeItem(path);
}
Result<void> SwapRefusingFileManager::replaceItem(const std::string&, const std::string&) {
    return Failure{"refused by the test"};
}

// ---- DataFolderFileManager ----

DataFolderFileManager::DataFolderFileManager(std::optional<std::string> dataFolder)
    : dataFolder_(std::move(dataFolder)), real_(std::make_unique<PosixFileManager>()) {}

DataFolderFileManager::~DataFolderFileManager() = default;

}  // namespace tovimar::testing
