#pragma once
// The device check that follows the microphone permission check: whether the
// program, inside Wine, really hears the microphone.
//
// Steps, each started on the main thread and each result taken there from the
// main queue, so the window never waits for the check:
// 1. The label says kCheckingMicrophone until the verdict. The sound server
//    is asked for the default input, on a thread of the sound server
//    service, for at most kSoundServerTimeout. No input (no server, no
//    source) ends the check: nothing to record. A default input that is the
//    monitor of an output is recorded like any other, so the console shows
//    what it hears, but it is no microphone (microphone_verdict.h).
// 2. The bundle's recorder records about one second from the default input
//    through the bundled Wine, in the launcher's prefix and Wine environment,
//    as a child of the runner: Contents/Resources/tovimar-recorder-32.exe
//    when the program in the prefix is a 32-bit program, else
//    Contents/Resources/tovimar-recorder.exe (microphone/recorder_choice.h;
//    the choice is a diagnostic line on standard output). A prefix that is
//    not made yet is reported and not made. The recorder's output is read on
//    its pipe reader's thread; its level lines move the level meter while it
//    records.
// 3. The recorder's final line, the end of its output without one, or the
//    time limit (kRecorderTimeLimitSeconds, after which the recorder is
//    stopped) ends the check: the label shows the verdict, the console gets
//    its one line and, on a problem, what to do (microphone_verdict.h), and
//    the level meter is hidden again.
//
// Lifetime: the controller holds the running check (its microphoneCheck
// field) and drops it at the end. Work items and reader threads hold the check
// weakly: what arrives after the end, or after the controller has gone, does
// nothing.

#include "microphone/microphone_verdict.h"
#include "microphone/recorder_choice.h"
#include "microphone/recorder_output.h"
#include "platform/sound_server.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tovimar {

class AppDelegate;
class Pipe;
class Task;

class MicrophoneCheck : public std::enable_shared_from_this<MicrophoneCheck> {
public:
    static constexpr std::chrono::milliseconds kSoundServerTimeout{500};
    // Generous: the first Wine process after a while starts Wine's server and
    // services, and after an update of the bundled Wine also refreshes the
    // prefix, before the recording begins.
    static constexpr double kRecorderTimeLimitSeconds = 30.0;
    // How long the recorder records, in milliseconds (its argument).
    static constexpr const char* kRecordingMilliseconds = "1000";
    // The level meter's range, in dBFS.
    static constexpr double kMeterMinimumDb = -60.0;
    static constexpr double kMeterMaximumDb = 0.0;
    // The recorders' resources in the bundle: the 64-bit one's name, the
    // 32-bit one's (kRecorder32Resource), and their type.
    static constexpr const char* kRecorderName = kRecorderResource;
    static constexpr const char* kRecorderType = "exe";
    // The prefix of the recorder's output lines on standard output.
    static constexpr const char* kOutputPrefix = "REC: ";

    // The controller outlives the check (it holds it).
    explicit MicrophoneCheck(AppDelegate& controller);

    // Step 1. Main thread; once.
    void start();

private:
    void takeStatus(SoundInputStatus status);
    void startRecording();
    void readOutput(const std::shared_ptr<Pipe>& pipe);
    void takeOutput(const std::string& text);
    void takeEndOfOutput();
    void takeTimeLimit();
    void finish(const std::optional<Recording>& recording);

    AppDelegate& controller_;
    SoundInputStatus status_;
    std::shared_ptr<Task> recorder_;
    RecorderOutput output_;
    bool finished_ = false;
};

}  // namespace tovimar
