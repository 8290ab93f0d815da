#include "controller/app_delegate.h"

#include "controller/output_decoder.h"
#include "platform/diagnostic_output.h"
#include "platform/main_queue.h"
#include "platform/pipe.h"

#include <cstring>
#include <system_error>
#include <vector>

namespace tovimar {

namespace {

constexpr const char* kTailPath = "/usr/bin/tail";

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
    Utf8StreamDecoder decoder;
    OutputSegmenter segmenter;
    // Kept for as long as the reader lives (the unread standard error of the
    // error log follower, so that its writes neither fail nor kill it).
    std::shared_ptr<Pipe> companion;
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
            // One that names a path is stored, and followed while debug output
            // is ticked at that moment.
            if (!segment.announcedPath) continue;
            reader.mainQueue->async([controller, path = std::move(*segment.announcedPath)] {
                controller->wineErrorPath = path;
                if (controller->debugOutputOn())
                    controller->startErrorLogFollower(controller->wineErrorPath);
            });
        } else if (reader.echoToConsole) {
            reader.mainQueue->async([controller, shown = reader.prefix + segment.text] {
                controller->appendToConsole(shown);
            });
        }
    }
}

// Reader thread: one decoded chunk.
void handleChunk(ReaderContext& reader, const std::string& text) {
    reader.standardOutput->writeLine(reader.prefix + text);
    handleSegments(reader, reader.segmenter.feed(text));
}

void installReader(const std::shared_ptr<Pipe>& pipe, std::shared_ptr<ReaderContext> reader) {
    pipe->fileHandleForReading().setReadabilityHandler([reader](FileHandle& handle) {
        const std::string data = handle.availableData();
        if (data.empty()) {
            // End of data: a character left incomplete can never be completed.
            const std::string rest = reader->decoder.finish();
            if (!rest.empty()) handleChunk(*reader, rest);
            handleSegments(*reader, reader->segmenter.finish());
            handle.setReadabilityHandler({});
            reader->standardOutput->writeLine(reader->prefix + " EOF");
            return;
        }
        const std::string text = reader->decoder.decode(data);
        // Empty when the read held only the start of a character.
        if (!text.empty()) handleChunk(*reader, text);
    });
}

}  // namespace

std::pair<std::shared_ptr<Pipe>, std::shared_ptr<Pipe>> AppDelegate::launchWithPipes(Task& task) {
    std::shared_ptr<Pipe> output;
    std::shared_ptr<Pipe> error;
    std::string description;
    bool launched = false;
    try {
        output = Pipe::make();
        error = Pipe::make();
    } catch (const std::system_error& e) {
        // Out of descriptors: the task is not launched and both pipes are
        // null (one made alone would only hold descriptors).
        output.reset();
        description = "The launcher has too many files open to start \"" + task.executable() +
                      "\" (" + std::strerror(e.code().value()) + ")";
    }
    if (output && error) {
        task.setStandardOutput(output);
        task.setStandardError(error);
        launched = task.launch(&description);
    }
    if (!launched) {
        appendToConsole("LAUNCH ERROR: " + description + "\n");
        services().standardOutput->writeLine("Error: " + description);
    }
    return {output, error};
}

void AppDelegate::attachOutputReader(const std::shared_ptr<Pipe>& pipe, std::string prefix,
                                     bool echoToConsole) {
    if (!pipe) return;
    installReader(pipe, std::make_shared<ReaderContext>(ReaderContext{this,
                                                                      services().mainQueue,
                                                                      services().standardOutput,
                                                                      std::move(prefix),
                                                                      echoToConsole,
                                                                      {},
                                                                      {},
                                                                      nullptr}));
}

void AppDelegate::startErrorLogFollower(const std::string& path) {
    // The follower held before is dropped, not stopped.
    tailProcess = std::make_shared<Task>();
    tailProcess->setExecutable(kTailPath);
    appendToConsole("WineError logfile = " + path + "\n");
    // "--" ends tail's options, so a path that begins with "-" is still a path.
    tailProcess->setArguments({"-n+1", "-f", "--", path});
    const auto [output, error] = launchWithPipes(*tailProcess);
    if (!output) return;
    installReader(
        output,
        std::make_shared<ReaderContext>(ReaderContext{
            this, services().mainQueue, services().standardOutput, ">", true, {}, {}, error}));
}

}  // namespace tovimar
