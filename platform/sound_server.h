#pragma once
// The sound server's view of the microphone: which input is the default, how
// the sound settings name it, whether it is muted, and whether there is any
// input at all.
//
// Linux: the PulseAudio server, or PipeWire's PulseAudio server, through
// libpulse (platform/linux/sound_server_pulse.h). macOS (plan): Core Audio's
// default input device and its mute and volume properties.
//
// An answer is a value, never an error: no server, or a server that does not
// answer in time, is reported in the status like any other state.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tovimar {

// One input of the sound server (a PulseAudio source): a microphone and the
// like, or the monitor of an output.
struct SoundInput {
    // The server's own name for it ("alsa_input.pci-0000_00_1f.3.analog-stereo").
    std::string name;
    // What the sound settings show ("Built-in Audio Analog Stereo"), UTF-8.
    std::string description;
    // Whether it is the monitor of an output: it hears what that output plays
    // (a program's sound, or nothing), not a microphone. Programs record from
    // it like from any other input.
    bool monitor = false;
    bool muted = false;
    // The input volume as the sound settings show it: 100 is the normal
    // level; the mean over the channels, rounded.
    int volumePercent = 100;
};

// How the sound server answered.
enum class SoundServerAnswer {
    answered,  // the server answered; the status below is its answer
    noServer,  // no server could be reached (none runs, or it refused us)
    noAnswer,  // a server was reached but did not answer in time
};

struct SoundInputStatus {
    SoundServerAnswer answer = SoundServerAnswer::noServer;
    // Name and version of the server that answered ("pulseaudio 16.1").
    std::string serverName;
    // Why there is no answer, in the system's words; empty when answered.
    std::string problem;
    // The default input, which may be the monitor of an output; none when the
    // server has no default input or names one it does not have.
    std::optional<SoundInput> defaultInput;
    // How many inputs the server has that are not monitors of an output (a
    // default that is a monitor is not among them).
    int inputCount = 0;

    // Whether there is an input to record from. No server means no input.
    bool hasInput() const { return answer == SoundServerAnswer::answered && defaultInput; }
};

class SoundServer {
public:
    virtual ~SoundServer() = default;

    // Asks the server once and waits for the whole answer, at most `timeout`.
    // Blocks the calling thread, so it is for worker threads (and tests),
    // never for the main thread. Callable from any thread; calls may overlap.
    virtual SoundInputStatus inputStatus(std::chrono::milliseconds timeout) = 0;

    // The same without blocking: asks on a thread of the service's own and
    // calls `completion` there, once, with the answer, `timeout` after the
    // call at the latest (plus the time it takes to start a thread). When no
    // thread can be started, `completion` runs at once on the calling thread
    // with no server asked and `problem` saying why. The service waits for its
    // threads when it is destroyed, so a completion never runs after that.
    virtual void requestInputStatus(std::chrono::milliseconds timeout,
                                    std::function<void(SoundInputStatus)> completion) = 0;
};

}  // namespace tovimar
