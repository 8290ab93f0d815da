#include "microphone/device_check.h"

#include "controller/app_delegate.h"
#include "controller/output_decoder.h"
#include "controller/program_configuration.h"
#include "microphone/recorder_choice.h"
#include "platform/diagnostic_output.h"
#include "platform/file_manager.h"
#include "platform/main_queue.h"
#include "platform/path.h"
#include "platform/pipe.h"
#include "platform/task.h"

#include <utility>

namespace tovimar {

bool AppDelegate::checkMicrophoneDevice() {
    if (!services().soundServer || !services().mainQueue) return false;
    if (microphoneCheck) {
        appendToConsole("The microphone check is still running.\n");
        return true;
    }
    microphoneCheck = std::make_shared<MicrophoneCheck>(*this);
    microphoneCheck->start();
    return true;
}

MicrophoneCheck::MicrophoneCheck(AppDelegate& controller) : controller_(controller) {}

void MicrophoneCheck::start() {
    // Nothing is known yet: the label says so until the verdict.
    if (TextField* label = controller_.microphoneLabel) label->setStringValue(kCheckingMicrophone);
    if (LevelIndicator* meter = controller_.microphoneLevel) {
        meter->setMinValue(kMeterMinimumDb);
        meter->setMaxValue(kMeterMaximumDb);
        meter->setDoubleValue(kMeterMinimumDb);
        meter->setHidden(false);
    }
    std::weak_ptr<MicrophoneCheck> weak = weak_from_this();
    std::shared_ptr<MainQueue> queue = controller_.services().mainQueue;
    controller_.services().soundServer->requestInputStatus(
        kSoundServerTimeout, [weak, queue](SoundInputStatus status) {
            queue->async([weak, status = std::move(status)]() mutable {
                if (const auto check = weak.lock()) check->takeStatus(std::move(status));
            });
        });
}

void MicrophoneCheck::takeStatus(SoundInputStatus status) {
    status_ = std::move(status);
    // A muted input is recorded too: the levels show what Wine gets from it.
    if (!status_.hasInput()) {
        finish(std::nullopt);
        return;
    }
    startRecording();
}

void MicrophoneCheck::startRecording() {
    Recording notRun;
    const Services& services = controller_.services();

    // The recording needs a complete prefix; making one takes a while and is
    // the first start's job, so a missing one is reported instead.
    const Result<std::string> place = controller_.prefixDirectory();
    if (!place || !services.fileManager->fileExists(*place + "/system.reg")) {
        notRun.notRunBecause = Recording::Obstacle::noPrefix;
        notRun.detail = place ? *place : place.error();
        finish(notRun);
        return;
    }
    const std::string& prefix = *place;
    // The recorder built like the program records the way the program does.
    controller_.loadBundleConfiguration();
    const RecorderChoice choice = chooseRecorder(appendingPathComponent(prefix, "drive_c"),
                                                 wineProgramDirectory, wineProgramExeName);
    const std::optional<std::string> recorderPath =
        controller_.mainBundle.pathForResource(choice.resourceName, kRecorderType);
    if (!recorderPath) {
        notRun.notRunBecause = Recording::Obstacle::noRecorder;
        notRun.detail = choice.resourceName + "." + kRecorderType;
        finish(notRun);
        return;
    }
    if (services.standardOutput)
        services.standardOutput->writeLine("microphone recorder = " + *recorderPath + " (" +
                                           choice.reason + ")");
    // The console gets the check's own lines only, not the search's.
    const std::optional<std::string> wineUsrPath =
        controller_.findWineUsrPath(AppDelegate::SearchNotes::withheld);
    if (!wineUsrPath) {
        notRun.notRunBecause = Recording::Obstacle::noWine;
        finish(notRun);
        return;
    }

    recorder_ = controller_.makeWineHelperTask(*wineUsrPath, prefix, *recorderPath,
                                               {kRecordingMilliseconds});
    const auto [output, error] = controller_.launchWithPipes(*recorder_);
    if (recorder_->processIdentifier() == 0) {
        // The runner has shown the launch error in the console.
        notRun.notRunBecause = Recording::Obstacle::launchFailed;
        notRun.detail = recorder_->executable();
        finish(notRun);
        return;
    }
    readOutput(output);
    controller_.attachOutputReader(error, "ERROR: ", false);

    std::weak_ptr<MicrophoneCheck> weak = weak_from_this();
    services.mainQueue->asyncAfter(kRecorderTimeLimitSeconds, [weak] {
        if (const auto check = weak.lock()) check->takeTimeLimit();
    });
}

void MicrophoneCheck::readOutput(const std::shared_ptr<Pipe>& pipe) {
    if (!pipe) return;
    // On the reader's thread only standard output is written; the text goes
    // to the check through the main queue.
    std::weak_ptr<MicrophoneCheck> weak = weak_from_this();
    std::shared_ptr<MainQueue> queue = controller_.services().mainQueue;
    std::shared_ptr<DiagnosticOutput> standardOutput = controller_.services().standardOutput;
    auto decoder = std::make_shared<Utf8StreamDecoder>();
    auto pass = [weak, queue, standardOutput](std::string text) {
        if (standardOutput) standardOutput->writeLine(kOutputPrefix + text);
        queue->async([weak, text = std::move(text)] {
            if (const auto check = weak.lock()) check->takeOutput(text);
        });
    };
    const Result<void> reading = pipe->fileHandleForReading().setReadabilityHandler(
        [weak, queue, standardOutput, decoder, pass](FileHandle& handle) {
            const std::string data = handle.availableData();
            if (!data.empty()) {
                std::string text = decoder->decode(data);
                if (!text.empty()) pass(std::move(text));
                return;
            }
            if (std::string rest = decoder->finish(); !rest.empty()) pass(std::move(rest));
            handle.clearReadabilityHandler();
            if (standardOutput) standardOutput->writeLine(std::string(kOutputPrefix) + " EOF");
            queue->async([weak] {
                if (const auto check = weak.lock()) check->takeEndOfOutput();
            });
        });
    // Unread, the recording ends at its time limit.
    if (!reading && standardOutput)
        standardOutput->writeLine("Error: the recorder's output cannot be read: " +
                                  reading.error());
}

void MicrophoneCheck::takeOutput(const std::string& text) {
    if (finished_) return;
    const RecorderOutput::News news = output_.feed(text);
    if (LevelIndicator* meter = controller_.microphoneLevel) {
        for (double level : news.meterLevels) meter->setDoubleValue(level);
    }
    if (!news.finished) return;
    Recording recording;
    recording.outcome = Recording::Outcome::recorded;
    recording.wineDevice = output_.device();
    recording.result = *output_.result();
    finish(recording);
}

void MicrophoneCheck::takeEndOfOutput() {
    if (finished_) return;
    Recording recording;
    recording.outcome = Recording::Outcome::endedWithoutResult;
    recording.wineDevice = output_.device();
    finish(recording);
}

void MicrophoneCheck::takeTimeLimit() {
    if (finished_) return;
    recorder_->terminate();
    Recording recording;
    recording.outcome = Recording::Outcome::timedOut;
    recording.timeLimitSeconds = kRecorderTimeLimitSeconds;
    recording.wineDevice = output_.device();
    finish(recording);
}

void MicrophoneCheck::finish(const std::optional<Recording>& recording) {
    finished_ = true;
    // The controller may hold the last reference; this one lasts to the end.
    const std::shared_ptr<MicrophoneCheck> self = shared_from_this();
    const MicrophoneVerdict verdict = judgeMicrophone(status_, recording);
    if (LevelIndicator* meter = controller_.microphoneLevel) meter->setHidden(true);
    if (TextField* label = controller_.microphoneLabel) label->setStringValue(verdict.label);
    controller_.appendToConsole(verdict.summary + verdict.advice);
    if (controller_.microphoneCheck == self) controller_.microphoneCheck.reset();
}

}  // namespace tovimar
