#pragma once
// The sound server on Linux: the PulseAudio server, or PipeWire's PulseAudio
// server, through libpulse.
//
// Each question makes a connection of its own, with its own main loop, and
// closes it again: nothing of libpulse is shared between threads or kept
// between questions. The server is never started on demand (no autospawn):
// a user without a running sound server has no input, and the launcher does
// not change that.

#include "platform/sound_server.h"

#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tovimar {

class PulseSoundServer final : public SoundServer {
public:
    PulseSoundServer() = default;
    // Waits for the threads of requestInputStatus; each ends within its
    // timeout.
    ~PulseSoundServer() override;
    PulseSoundServer(const PulseSoundServer&) = delete;
    PulseSoundServer& operator=(const PulseSoundServer&) = delete;

    SoundInputStatus inputStatus(std::chrono::milliseconds timeout) override;
    void requestInputStatus(std::chrono::milliseconds timeout,
                            std::function<void(SoundInputStatus)> completion) override;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<bool> finished;  // under mutex_
    };
    // Joins the workers that have finished. Holds mutex_.
    void joinFinishedLocked();

    std::mutex mutex_;
    std::list<Worker> workers_;
};

}  // namespace tovimar
