#include "platform/pipe.h"

#include "platform/linux/descriptors_posix.h"
#include "platform/linux/pipe_posix.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tovimar {

namespace {

constexpr size_t kMaxChunk = 64 * 1024;

void closeRetainingErrno(int fd) {
    int saved = errno;
    close(fd);
    errno = saved;
}

// The reading ends that are open, for the hand-off at the launcher's end.
// Every reading end is made and closed under the mutex, so the set is exact
// whenever the mutex is held.
struct ReadingEnds {
    std::mutex mutex;
    std::vector<int> fds;
};

ReadingEnds& readingEnds() {
    // Never destroyed: reader threads close their ends while the process exits.
    static auto* ends = new ReadingEnds;
    return *ends;
}

void closeReadingEnd(int fd) {
    ReadingEnds& ends = readingEnds();
    std::lock_guard lock(ends.mutex);
    std::erase(ends.fds, fd);
    close(fd);
}

// The drain process (see handOffOpenReadingEnds): only async-signal-safe calls
// from here on, since it is the fork of a process with threads.
[[noreturn]] void drain(pollfd* fds, std::size_t count, const int* sortedFds) {
    // Nothing of the launcher but the reading ends stays open: its standard
    // output, X connection and files are closed, so nobody waiting for them
    // to close waits for the drain.
    unsigned int next = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto fd = static_cast<unsigned int>(sortedFds[i]);
        if (fd > next) close_range(next, fd - 1, 0);
        next = fd + 1;
    }
    close_range(next, ~0U, 0);
    prctl(PR_SET_NAME, "tovimar-drain", 0, 0, 0);

    static char buffer[64 * 1024];
    std::size_t open = count;
    while (open > 0) {
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            close(fds[i].fd);
            fds[i].fd = -1;  // poll skips it from now on
            --open;
        }
    }
    _exit(0);
}

}  // namespace

namespace posix {

void handOffOpenReadingEnds() {
    ReadingEnds& ends = readingEnds();
    std::lock_guard lock(ends.mutex);
    if (ends.fds.empty()) return;
    std::vector<int> sorted = ends.fds;
    std::sort(sorted.begin(), sorted.end());
    std::vector<pollfd> fds;
    for (int fd : sorted) fds.push_back({fd, POLLIN, 0});
    // Made before the fork: the drain allocates nothing.
    if (fork() == 0) drain(fds.data(), fds.size(), sorted.data());
    // The launcher (or a failed fork): on with its end.
}

}  // namespace posix

// The state a handle shares with its reader thread. The thread never touches
// the FileHandle object itself except to pass it to the handler, so a handle
// that is destroyed from inside its own handler leaves nothing dangling.
//
// One reader thread at most runs per handle. It owns a reference to the pipe
// (`keepAlive`) while it runs, so the pipe and its reading end outlive every
// call of the handler.
struct FileHandle::Reader {
    std::mutex mutex;
    std::condition_variable stopped;
    FileHandle::ReadabilityHandler handler;
    bool threadRunning = false;
    std::thread::id threadId;
    // Set when the handle went away on the reader thread: the thread then
    // closes the descriptor once it no longer polls it.
    bool closeOnExit = false;
    int fd = -1;
    // Wakes the thread's poll() when the handler is cleared from outside.
    int wakeFd = -1;

    ~Reader() {
        if (wakeFd >= 0) close(wakeFd);
    }

    void wake() {
        if (wakeFd < 0) return;
        uint64_t one = 1;
        ssize_t ignored = write(wakeFd, &one, sizeof one);
        (void)ignored;
    }

    void drainWake() {
        uint64_t value;
        ssize_t ignored = read(wakeFd, &value, sizeof value);
        (void)ignored;
    }

    static void run(std::shared_ptr<Reader> self, FileHandle* handle,
                    std::shared_ptr<Pipe> keepAlive);
};

// The reader thread: waits for data or the end of data and calls the handler,
// one call at a time, until the handler is cleared or the end of data has been
// delivered once.
void FileHandle::Reader::run(std::shared_ptr<Reader> self, FileHandle* handle,
                             std::shared_ptr<Pipe> keepAlive) {
    while (true) {
        pollfd fds[2] = {{self->fd, POLLIN, 0}, {self->wakeFd, POLLIN, 0}};
        {
            std::lock_guard lock(self->mutex);
            if (!self->handler) break;
        }
        int rc = poll(fds, 2, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) self->drainWake();
        if (fds[0].revents == 0) continue;

        ReadabilityHandler handler;
        {
            std::lock_guard lock(self->mutex);
            if (!self->handler) break;
            handler = self->handler;
        }
        // Without POLLIN the pipe is drained and every writer has closed it
        // (or it is invalid): this call delivers the end of data, and the
        // thread stops after it whether or not the handler clears itself.
        const bool endOfData = (fds[0].revents & POLLIN) == 0;
        handler(*handle);
        handler = nullptr;
        if (endOfData) {
            std::lock_guard lock(self->mutex);
            self->handler = nullptr;
            break;
        }
    }

    int fdToClose = -1;
    {
        std::lock_guard lock(self->mutex);
        self->threadRunning = false;
        if (self->closeOnExit) fdToClose = self->fd;
        self->stopped.notify_all();
    }
    if (fdToClose >= 0) closeReadingEnd(fdToClose);
    // Last: dropping the pipe may destroy it, and the handle with it, here.
    keepAlive.reset();
}

Result<std::shared_ptr<Pipe>> Pipe::make() {
    const auto fail = [](int code) { return Failure{std::strerror(code)}; };
    int fds[2];
    {
        ReadingEnds& ends = readingEnds();
        std::lock_guard lock(ends.mutex);
        if (pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
        if (posix::inDescriptorReserve(std::max(fds[0], fds[1]))) {
            close(fds[0]);
            close(fds[1]);
            return fail(EMFILE);
        }
        ends.fds.push_back(fds[0]);
    }
    return std::shared_ptr<Pipe>(new Pipe(fds[0], fds[1]));
}

Pipe::Pipe(int readFd, int writeFd)
    : reading_(std::make_unique<FileHandle>(readFd, this)), writeFd_(writeFd) {}

Pipe::~Pipe() { closeWriteEnd(); }

FileHandle& Pipe::fileHandleForReading() { return *reading_; }

int Pipe::writeDescriptor() const { return writeFd_; }

void Pipe::closeWriteEnd() {
    if (writeFd_ >= 0) closeRetainingErrno(writeFd_);
    writeFd_ = -1;
}

FileHandle::FileHandle(int fd, Pipe* owner)
    : fd_(fd), owner_(owner), reader_(std::make_shared<Reader>()) {
    reader_->fd = fd;
}

FileHandle::~FileHandle() {
    std::unique_lock lock(reader_->mutex);
    reader_->handler = nullptr;
    if (reader_->threadRunning) {
        if (reader_->threadId == std::this_thread::get_id()) {
            // Destroyed by its own handler (a handle without a pipe): the
            // thread closes the descriptor when it leaves.
            reader_->closeOnExit = true;
            return;
        }
        reader_->wake();
        reader_->stopped.wait(lock, [&] { return !reader_->threadRunning; });
    }
    lock.unlock();
    if (fd_ >= 0) closeReadingEnd(fd_);
}

Result<void> FileHandle::setReadabilityHandler(ReadabilityHandler handler) {
    std::lock_guard lock(reader_->mutex);
    const bool install = static_cast<bool>(handler);
    reader_->handler = std::move(handler);
    if (!install) {
        reader_->wake();
        return success();
    }
    if (reader_->threadRunning) return success();  // the running thread takes the new handler

    try {
        if (reader_->wakeFd < 0) {
            // Without a wake-up descriptor (none left) the reader still reads;
            // a handler cleared from outside then stops it at the next data.
            reader_->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (reader_->wakeFd >= 0 && posix::inDescriptorReserve(reader_->wakeFd)) {
                close(reader_->wakeFd);
                reader_->wakeFd = -1;
            }
        }
        std::shared_ptr<Pipe> keepAlive = owner_ ? owner_->weak_from_this().lock() : nullptr;
        std::thread thread(&Reader::run, reader_, this, std::move(keepAlive));
        reader_->threadId = thread.get_id();
        reader_->threadRunning = true;
        thread.detach();
    } catch (const std::system_error& e) {
        // Out of threads: the handle stays without a reader; its data waits
        // in the pipe for a later install.
        reader_->handler = nullptr;
        return Failure{"no thread to read the pipe on: " + e.code().message()};
    }
    return success();
}

void FileHandle::clearReadabilityHandler() {
    std::lock_guard lock(reader_->mutex);
    reader_->handler = nullptr;
    reader_->wake();
}

std::string FileHandle::availableData() {
    // Read into a buffer of the thread, so a small chunk does not carry 64 KiB
    // of capacity to wherever it is kept.
    thread_local std::unique_ptr<char[]> buffer(new char[kMaxChunk]);
    ssize_t n;
    do {
        n = read(fd_, buffer.get(), kMaxChunk);
    } while (n < 0 && errno == EINTR);
    // A read error (the descriptor is gone) ends the data like end of file.
    return n > 0 ? std::string(buffer.get(), static_cast<size_t>(n)) : std::string();
}

}  // namespace tovimar
