#pragma once
// One launcher per user and bundle.
//
// Two launchers of the same bundle would each start the program and each
// supervise the same bundle's processes, taking the other's for their own.
// So the first launcher of a user and bundle holds a lock, and a later one
// hands over to it instead: it asks the running launcher to bring its window
// to the front and ends.
//
// On Wayland a window comes to the front only with an activation token
// (xdg-activation-v1) that the desktop gave to the launch the user made: a
// later launch hands its `XDG_ACTIVATION_TOKEN` over with its request and
// takes it out of its own environment, and the running launcher activates
// its window with it. Without a token it does not try. The compositor does
// not say whether it grants the request, so the running launcher answers
// that its window is in front only once the window is active.
//
// The lock lives in a folder only this user can write: the user's runtime
// folder (${XDG_RUNTIME_DIR}), else a private folder of the user in the
// temporary folder, else one in the user's state folder; a folder that is
// not a private folder of this user (another user's, one others may write
// to) is never used. It is named by a hash of the user and the bundle's
// path. The running launcher takes later launches' requests on a local
// socket whose name has a random part (on Linux in the abstract socket
// namespace, where both ends check that the other is this user), and writes
// that name beside the lock, where later launches read it: nobody else can
// listen under it first. The system releases the lock and the socket when
// the holder ends in any way, a crash or SIGKILL included, so a lock left
// behind never blocks a start; no child process inherits them. Main thread
// only; the running launcher answers later launches from its event loop.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tovimar {

class SingleInstance {
public:
    enum class Outcome {
        // This launcher is the one for its user and bundle.
        first,
        // Another one runs and was asked to bring its window to the front.
        handedOver,
        // Another one runs, and this launch did not ask it for anything.
        otherRunning,
        // Another one holds the lock but did not take the request.
        otherUnanswered,
        // The lock could not be set up (no private runtime folder, ...); this
        // launcher runs without it.
        unavailable,
    };
    struct Claim {
        Outcome outcome = Outcome::unavailable;
        // The process id of the launcher that holds the lock; 0 when it is
        // this one or unknown.
        long otherProcess = 0;
        // For handedOver: what the other launcher answered.
        enum class Answer {
            // Its window is in front.
            inFront,
            // Its window could not be brought forward (on Wayland: this
            // launch had no activation token, or the compositor did not
            // activate the window).
            notInFront,
            // None within the wait: its event loop is busy, and it takes the
            // request once it is free.
            none,
        };
        Answer answer = Answer::none;
        // What went wrong, for unavailable (and for first when later
        // launches cannot reach this one).
        std::string problem;
    };

    // `bundlePath`: the running bundle's real path.
    explicit SingleInstance(std::string bundlePath);
    // Releases the lock: the next launch of the bundle is the first again.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Tries to become the launcher of this user and bundle. When another one
    // holds the lock and `handOver` is set, asks it to come to the front,
    // with this launch's activation token (`XDG_ACTIVATION_TOKEN`, when it
    // is one: at most kMaxActivationTokenBytes of printable ASCII, no
    // space), and waits (a few seconds at most) for its answer; a launcher
    // that ended meanwhile leaves the lock to this one. Once it has handed
    // over, the token is no longer in this process's environment. Call once.
    Claim claim(bool handOver);

    static constexpr std::size_t kMaxActivationTokenBytes = 512;

    // For the first launcher: `activate` brings the window to the front. It
    // runs on the main thread, from the event loop, each time a later launch
    // hands over (also for a request that came before this call). Under Qt's
    // Wayland platform it runs only when the later launch brought an
    // activation token, with that token in the environment for Qt's
    // activation request, and the later launch is answered once one of this
    // launcher's windows is active or a few seconds have passed without;
    // elsewhere it is answered that the window is in front once `activate`
    // has returned. `answered`, when set, is told what it was answered.
    void onHandOver(std::function<void()> activate,
                    std::function<void(bool inFront)> answered = {});

    // Where the lock is (for diagnostics and tests).
    std::string lockPath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovimar
