#pragma once
// A one-way channel from a child process to the launcher, and the launcher's
// reading end of it.
//
// Ownership: a Pipe is shared (std::shared_ptr). A task that uses it as its
// standard output or error holds it until launch; a reading handle with a
// readability handler installed keeps its pipe alive until the handler is
// cleared. The write end is closed in the launcher when the task that uses it
// has been launched (or has failed to launch), so the end of data arrives once
// every process that inherited the write end, grandchildren included, has
// closed it.

#include "platform/result.h"

#include <functional>
#include <memory>
#include <string>

namespace tovimar {

class FileHandle;

class Pipe : public std::enable_shared_from_this<Pipe> {
public:
    // A new pipe (never null); both ends close-on-exec. Fails when the
    // launcher is out of descriptors, which includes the few it keeps free
    // for the window system near its open-file limit, with the system's
    // description ("Too many open files").
    static Result<std::shared_ptr<Pipe>> make();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    FileHandle& fileHandleForReading();

    // The write end, for the task that launches a child with this pipe. -1 once
    // closed.
    int writeDescriptor() const;
    // Closes the launcher's copy of the write end. Idempotent.
    void closeWriteEnd();

    // The process id of the child that a task launched with this pipe as its
    // standard output or error, or 0 before (and without) such a launch. Set
    // by Task::launch; main thread.
    int writerProcessIdentifier() const { return writerPid_; }
    void setWriterProcessIdentifier(int pid) { writerPid_ = pid; }

private:
    Pipe(int readFd, int writeFd);
    std::unique_ptr<FileHandle> reading_;
    int writeFd_;
    int writerPid_ = 0;
};

// The reading end of a pipe.
class FileHandle {
public:
    // Called on a background thread whenever data (or the end of data) is
    // available. Calls for one handle come one at a time, in the order of the
    // data. The handler reads with availableData().
    using ReadabilityHandler = std::function<void(FileHandle&)>;

    explicit FileHandle(int fd, Pipe* owner);
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Installs `handler` (or clears it with an empty function). Installing
    // starts the handle's reader thread; clearing, also from inside the
    // handler, stops it after the current call. Callable from any thread.
    // Fails when no reader thread could be started (the system's limit of
    // threads), with the reason: the handle then has no handler and its data
    // waits in the pipe for a later install.
    Result<void> setReadabilityHandler(ReadabilityHandler handler);
    // Clears the handler, as setReadabilityHandler with an empty function
    // does, which cannot fail.
    void clearReadabilityHandler();

    // Blocks until data is available, then returns what one read gives (at
    // most 64 KiB). Empty means end of data.
    std::string availableData();

    int fileDescriptor() const { return fd_; }

private:
    struct Reader;
    int fd_;
    Pipe* owner_;
    std::shared_ptr<Reader> reader_;
};

}  // namespace tovimar
