#include "controller/app_delegate.h"

#include "controller/output_decoder.h"
#include "platform/diagnostic_output.h"
#include "platform/file_manager.h"
#include "platform/main_queue.h"
#include "platform/pipe.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace tovimar {

namespace {

constexpr const char* kTailPath = "/usr/bin/tail";

// The text one reader has put on the main queue for the console that the
// console has not taken yet. A reader waits while this is at its bound, so a
// child that writes faster than the console takes its text waits at its full
// pipe, rather than the launcher's memory filling with the difference. For a
// child of the run the wait is short each time: a main thread that is held up
// (or a queue that no longer runs anything) slows the reader down but never
// stops it, since the program may wait for its pipe. The error log follower
// only feeds the console, so its reader waits as long as the console takes:
// it reads at the console's pace and never more.
class ConsoleBacklog {
public:
    static constexpr std::size_t kBoundBytes = 4 * 1024 * 1024;

    // Reader thread: waits for room for `bytes` (a while at most, unless
    // `untilRoom`), then counts them. Every work item that carries text is
    // run or dropped in the end, and either makes room.
    void add(std::size_t bytes, bool untilRoom) {
        std::unique_lock lock(mutex_);
        const auto room = [&] { return bytes_ == 0 || bytes_ + bytes <= kBoundBytes; };
        if (untilRoom)
            taken_.wait(lock, room);
        else
            taken_.wait_for(lock, std::chrono::milliseconds(200), room);
        bytes_ += bytes;
    }

    // Any thread: the console has the bytes (or they were dropped).
    void remove(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        bytes_ -= std::min(bytes, bytes_);
        taken_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable taken_;
    std::size_t bytes_ = 0;
};

// Counts text in the backlog for as long as the work item that carries it
// exists, whether it runs or is dropped.
class BacklogShare {
public:
    BacklogShare(std::shared_ptr<ConsoleBacklog> backlog, std::size_t bytes, bool untilRoom)
        : backlog_(std::move(backlog)), bytes_(bytes) {
        backlog_->add(bytes_, untilRoom);
    }
    ~BacklogShare() { backlog_->remove(bytes_); }
    BacklogShare(const BacklogShare&) = delete;
    BacklogShare& operator=(const BacklogShare&) = delete;

private:
    std::shared_ptr<ConsoleBacklog> backlog_;
    std::size_t bytes_;
};

// What one reader needs on its thread. The reader never touches the
// controller there: it writes to standard output and puts work items on the
// main queue, and only those items use the controller.
struct ReaderContext {
    AppDelegate* controller;
    // Shared with the services, so they live as long as the reader does.
    std::shared_ptr<MainQueue> mainQueue;
    std::shared_ptr<DiagnosticOutput> standardOutput;
    std::string prefix;
    bool echoToConsole;
    Utf8StreamDecoder decoder{};
    OutputSegmenter segmenter{};
    // Kept for as long as the reader lives (the unread standard error of the
    // error log follower, so that its writes neither fail nor kill it).
    std::shared_ptr<Pipe> companion{};
    std::shared_ptr<ConsoleBacklog> backlog = std::make_shared<ConsoleBacklog>();
    // Put on the main queue after the reader's last text, at the end of data.
    WorkItem atEnd{};
    // The child that writes into the pipe (0: unknown); an error log it
    // announces is followed until it has ended.
    int writerPid = 0;
    // The error log follower this reader reads: it waits for the console as
    // long as that takes, and its text is shown only while it is the
    // controller's follower (a replaced one's last chunks are dropped).
    bool isFollower = false;
    std::weak_ptr<Task> follower{};
    // The start script's announcement channel: its lines are announcements
    // or nothing, never shown. Every other pipe's text is plain text, lines
    // that look like announcements too (the program shares those pipes).
    bool isAnnouncementChannel = false;
};

// Reader thread: the segments of the text read so far.
void handleSegments(ReaderContext& reader, std::vector<ChunkSegment> segments) {
    AppDelegate* controller = reader.controller;
    for (ChunkSegment& segment : segments) {
        if (segment.isAnnouncement) {
            // An announcement is never shown. A prefix phase goes to the
            // controller, whose supervisor reads it at its next tick.
            if (segment.announcedPhase) {
                reader.mainQueue->async([controller, phase = *segment.announcedPhase] {
                    controller->prefixPhase = nextPrefixPhase(controller->prefixPhase, phase);
                });
                continue;
            }
            // One that names the log the launcher named for this run is
            // stored, and followed while debug output is ticked at that
            // moment; no other path is ever read.
            if (!segment.announcedPath) continue;
            reader.mainQueue->async(
                [controller, path = std::move(*segment.announcedPath), pid = reader.writerPid] {
                    if (path.empty() || path != controller->namedErrorLog) {
                        controller->services().standardOutput->writeLine(
                            "Error: an error log the launcher did not name was announced and "
                            "is not read: " +
                            escapedControlCharacters(path));
                        return;
                    }
                    controller->wineErrorPath = path;
                    if (controller->debugOutputOn())
                        controller->startErrorLogFollower(controller->wineErrorPath, pid);
                });
        } else if (reader.echoToConsole && !reader.isAnnouncementChannel) {
            std::string shown = reader.prefix + segment.text;
            auto share =
                std::make_shared<BacklogShare>(reader.backlog, shown.size(), reader.isFollower);
            reader.mainQueue->async([controller, share, shown = std::move(shown),
                                     isFollower = reader.isFollower, follower = reader.follower] {
                if (isFollower && follower.lock() != controller->tailProcess) return;
                controller->appendToConsole(shown);
            });
        }
    }
}

// Reader thread: one decoded chunk.
void handleChunk(ReaderContext& reader, const std::string& text) {
    reader.standardOutput->writeLine(reader.prefix + text);
    if (reader.isAnnouncementChannel)
        handleSegments(reader, reader.segmenter.feed(text));
    else {
        ChunkSegment plain;
        plain.text = text;
        handleSegments(reader, {std::move(plain)});
    }
}

void installReader(const std::shared_ptr<Pipe>& pipe, std::shared_ptr<ReaderContext> reader) {
    const Result<void> installed =
        pipe->fileHandleForReading().setReadabilityHandler([reader](FileHandle& handle) {
            const std::string data = handle.availableData();
            if (data.empty()) {
                // End of data: a character left incomplete can never be completed.
                const std::string rest = reader->decoder.finish();
                if (!rest.empty()) handleChunk(*reader, rest);
                if (reader->isAnnouncementChannel)
                    handleSegments(*reader, reader->segmenter.finish());
                handle.clearReadabilityHandler();
                reader->standardOutput->writeLine(reader->prefix + " EOF");
                if (reader->atEnd) reader->mainQueue->async(std::move(reader->atEnd));
                return;
            }
            const std::string text = reader->decoder.decode(data);
            // Empty when the read held only the start of a character.
            if (!text.empty()) handleChunk(*reader, text);
        });
    if (installed) return;
    // Nothing will be read: what waits for the end of the data goes on now
    // rather than never.
    const std::string writer = reader->writerPid > 0
                                   ? "process " + std::to_string(reader->writerPid)
                                   : std::string("a child process");
    reader->standardOutput->writeLine("Error: the output of " + writer +
                                      " cannot be read: " + installed.error());
    if (reader->atEnd) reader->mainQueue->async(std::move(reader->atEnd));
}

}  // namespace

std::pair<std::shared_ptr<Pipe>, std::shared_ptr<Pipe>> AppDelegate::launchWithPipes(Task& task) {
    std::string description;
    const Result<std::shared_ptr<Pipe>> madeOutput = Pipe::make();
    const Result<std::shared_ptr<Pipe>> madeError = madeOutput ? Pipe::make() : madeOutput;
    std::shared_ptr<Pipe> output = madeOutput.valueOr(nullptr);
    std::shared_ptr<Pipe> error = madeError.valueOr(nullptr);
    bool launched = false;
    if (!error) {
        // Out of descriptors: the task is not launched and both pipes are
        // null (one made alone would only hold descriptors).
        output.reset();
        description = "The launcher has too many files open to start \"" + task.executable() +
                      "\" (" + madeError.error() + ")";
    } else {
        task.setStandardOutput(output);
        task.setStandardError(error);
        const Result<void> launch = task.launch();
        launched = launch.ok();
        if (!launched) description = launch.error();
    }
    if (!launched) {
        appendToConsole("LAUNCH ERROR: " + description + "\n");
        services().standardOutput->writeLine("Error: " + description);
    }
    return {output, error};
}

void AppDelegate::attachOutputReader(const std::shared_ptr<Pipe>& pipe, std::string prefix,
                                     bool echoToConsole, WorkItem atEnd) {
    if (!pipe) return;
    installReader(pipe, std::make_shared<ReaderContext>(
                            ReaderContext{.controller = this,
                                          .mainQueue = services().mainQueue,
                                          .standardOutput = services().standardOutput,
                                          .prefix = std::move(prefix),
                                          .echoToConsole = echoToConsole,
                                          .atEnd = std::move(atEnd),
                                          .writerPid = pipe->writerProcessIdentifier()}));
}

void AppDelegate::attachAnnouncementReader(const std::shared_ptr<Pipe>& pipe) {
    if (!pipe) return;
    installReader(pipe, std::make_shared<ReaderContext>(
                            ReaderContext{.controller = this,
                                          .mainQueue = services().mainQueue,
                                          .standardOutput = services().standardOutput,
                                          .prefix = "announcement: ",
                                          .echoToConsole = false,
                                          .writerPid = pipe->writerProcessIdentifier(),
                                          .isAnnouncementChannel = true}));
}

void AppDelegate::startErrorLogFollower(const std::string& path, int runProcess) {
    // One follower at a time: the one before ends here.
    if (tailProcess->isRunning()) tailProcess->terminate();
    tailProcess = std::make_shared<Task>();
    tailProcess->setExecutable(kTailPath);
    appendToConsole("WineError logfile = " + path + "\n");
    // Only a regular file (links followed) has an end to catch up with; a
    // device such as /dev/zero or a FIFO would feed the console without end.
    if (services().fileManager && services().fileManager->contentsOfRegularFile(path, 0).outcome ==
                                      RegularFileContents::Outcome::notRegularFile) {
        appendToConsole("The Wine error log " + path +
                        " is not a regular file and is not followed.\n");
        return;
    }
    std::vector<std::string> arguments{"-n+1", "-f"};
    // tail ends by itself, after what is left of the log, once the process
    // whose output announced the log has ended.
    if (runProcess > 0) arguments.push_back("--pid=" + std::to_string(runProcess));
    // "--" ends tail's options, so a path that begins with "-" is still a path.
    arguments.insert(arguments.end(), {"--", path});
    tailProcess->setArguments(std::move(arguments));
    const auto [output, error] = launchWithPipes(*tailProcess);
    if (!output) return;
    installReader(output, std::make_shared<ReaderContext>(
                              ReaderContext{.controller = this,
                                            .mainQueue = services().mainQueue,
                                            .standardOutput = services().standardOutput,
                                            .prefix = ">",
                                            .echoToConsole = true,
                                            .companion = error,
                                            .isFollower = true,
                                            .follower = tailProcess}));
}

}  // namespace tovimar
