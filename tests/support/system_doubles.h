#pragma once
// Doubles that are the system's own services with one thing changed: the
// /proc process table kept to what a test may reach, and the file manager
// with one operation that fails. Everything else they pass to the system's
// service unchanged. No Qt. Main thread of the test unless a class says
// otherwise.

#include "platform/diagnostic_output.h"
#include "platform/file_manager.h"
#include "platform/process_table.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovimar::testing {

// The system's table and killer, limited to the processes the test started
// (own()): kill all looks machine-wide, and tests of other areas (or a
// launcher the developer runs) may have processes under a Tovimar bundle at
// the same time. Records what the controller asked for. (Kill all on the
// whole table runs in a PID namespace of its own.)
class OwnProcessesTable final : public ProcessTable {
public:
    explicit OwnProcessesTable(std::shared_ptr<DiagnosticOutput> output);
    ~OwnProcessesTable() override;
    void own(int pid) { own_.insert(std::to_string(pid)); }

    PIDList findPIDs(const std::string& pattern) override;
    std::vector<PIDList> findPIDsForEach(const std::vector<ProcessQuery>& queries) override;
    void killPIDs(const PIDList& pids) override;
    PIDList endProcesses(const ProcessQuery& query, const PIDList& listed,
                         double grace = 2.0) override;

    // The text of every query asked so far, in order.
    std::vector<std::string> patterns() const;
    // Whether every query asked so far was for the program's processes of
    // this user and a prefix.
    bool askedOnlyForTheProgram() const;
    PIDList lastFound;
    std::vector<PIDList> killed;

private:
    std::unique_ptr<ProcessTable> system_;
    std::set<std::string> own_;
    std::vector<ProcessQuery> queries_;
};

// The system's table for looking only: it finds what the system's would find
// and signals nothing (other launchers and test runs of this user may run on
// this machine). Any thread, as the system's table.
class LookOnlyProcessTable final : public ProcessTable {
public:
    LookOnlyProcessTable();
    ~LookOnlyProcessTable() override;
    PIDList findPIDs(const std::string& pattern) override;
    std::vector<PIDList> findPIDsForEach(const std::vector<ProcessQuery>& queries) override;
    void killPIDs(const PIDList&) override {}

private:
    std::unique_ptr<ProcessTable> system_;
};

// The system's file manager, except that swapping an item into place fails
// with the error "refused by the test".
class SwapRefusingFileManager final : public FileManager {
public:
    SwapRefusingFileManager();
    ~SwapRefusingFileManager() override;
    std::optional<std::string> applicationSupportDirectory() const override;
    std::optional<std::string> stateDirectory() const override;
    std::optional<std::string> applicationsDirectory() const override;
    std::vector<std::string> downloadDirectories() const override;
    Result<std::string> itemReplacementDirectory(const std::string& item) override;
    bool fileExists(const std::string& path) const override;
    bool isWritable(const std::string& path) const override;
    Result<void> copyItem(const std::string& from, const std::string& to) override;
    Result<void> createDirectory(const std::string& path) override;
    Result<std::string> contentsAtPath(const std::string& path) const override;
    RegularFileContents contentsOfRegularFile(const std::string& path,
                                              std::size_t maxBytes) const override;
    Result<void> removeItem(const std::string& path) override;
    Result<void> replaceItem(const std::string& destination, const std::string& newItem) override;

private:
    std::unique_ptr<FileManager> real_;
};

// The system's file manager with the data folder the test gives (none: the
// user has no data folder).
class DataFolderFileManager final : public FileManager {
public:
    explicit DataFolderFileManager(std::optional<std::string> dataFolder);
    ~DataFolderFileManager() override;
    std::optional<std::string> applicationSupportDirectory() const override { return dataFolder_; }
    std::optional<std::string> stateDirectory() const override { return real_->stateDirectory(); }
    std::optional<std::string> applicationsDirectory() const override {
        return real_->applicationsDirectory();
    }
    std::vector<std::string> downloadDirectories() const override {
        return real_->downloadDirectories();
    }
    Result<std::string> itemReplacementDirectory(const std::string& item) override {
        return real_->itemReplacementDirectory(item);
    }
    bool fileExists(const std::string& path) const override { return real_->fileExists(path); }
    bool isWritable(const std::string& path) const override { return real_->isWritable(path); }
    Result<void> copyItem(const std::string& from, const std::string& to) override {
        return real_->copyItem(from, to);
    }
    Result<void> createDirectory(const std::string& path) override {
        return real_->createDirectory(path);
    }
    Result<std::string> contentsAtPath(const std::string& path) const override {
        return real_->contentsAtPath(path);
    }
    RegularFileContents contentsOfRegularFile(const std::string& path,
                                              std::size_t maxBytes) const override {
        return real_->contentsOfRegularFile(path, maxBytes);
    }
    Result<void> removeItem(const std::string& path) override { return real_->removeItem(path); }
    Result<void> replaceItem(const std::string& destination, const std::string& item) override {
        return real_->replaceItem(destination, item);
    }

private:
    std::optional<std::string> dataFolder_;
    std::unique_ptr<FileManager> real_;
};

}  // namespace tovimar::testing
