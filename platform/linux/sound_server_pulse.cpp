#include "platform/linux/sound_server_pulse.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/volume.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tovimar {

namespace {

using Clock = std::chrono::steady_clock;

// How the launcher appears in the sound settings while it asks.
constexpr const char* kClientName = "Tovimar microphone check";

std::string seconds(std::chrono::milliseconds timeout) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(timeout.count()) / 1000.0);
    return text;
}

// One question to the server: the state of the connection, the server's
// information and the list of its sources, collected by libpulse's callbacks
// on the thread that turns the main loop.
struct Query {
    SoundInputStatus status;
    bool done = false;
    bool haveServerInfo = false;
    bool haveSources = false;
    std::string defaultSourceName;
    std::vector<SoundInput> inputs;

    void fail(SoundServerAnswer answer, std::string problem) {
        if (done) return;
        status.answer = answer;
        status.problem = std::move(problem);
        done = true;
    }

    // Both answers are in: the default input is the default source, also when
    // that is the monitor of an output, unless it does not exist.
    void finishIfComplete() {
        if (done || !haveServerInfo || !haveSources) return;
        status.answer = SoundServerAnswer::answered;
        status.inputCount = 0;
        for (SoundInput& input : inputs) {
            if (!input.monitor) ++status.inputCount;
            if (!status.defaultInput && !defaultSourceName.empty() &&
                input.name == defaultSourceName)
                status.defaultInput = input;
        }
        done = true;
    }

    static void onState(pa_context* context, void* userdata) {
        auto* query = static_cast<Query*>(userdata);
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY:
                if (pa_operation* o = pa_context_get_server_info(context, &onServerInfo, query))
                    pa_operation_unref(o);
                if (pa_operation* o =
                        pa_context_get_source_info_list(context, &onSourceInfo, query))
                    pa_operation_unref(o);
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                query->fail(SoundServerAnswer::noServer, pa_strerror(pa_context_errno(context)));
                break;
            default:
                break;
        }
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
        auto* query = static_cast<Query*>(userdata);
        if (!info) {
            query->fail(SoundServerAnswer::noAnswer, "the sound server gave no information");
            return;
        }
        query->status.serverName = std::string(info->server_name ? info->server_name : "") + " " +
                                   (info->server_version ? info->server_version : "");
        query->defaultSourceName = info->default_source_name ? info->default_source_name : "";
        query->haveServerInfo = true;
        query->finishIfComplete();
    }

    static void onSourceInfo(pa_context* context, const pa_source_info* info, int eol,
                             void* userdata) {
        auto* query = static_cast<Query*>(userdata);
        if (eol < 0) {
            query->fail(SoundServerAnswer::noAnswer, pa_strerror(pa_context_errno(context)));
            return;
        }
        if (eol > 0) {
            query->haveSources = true;
            query->finishIfComplete();
            return;
        }
        if (!info) return;
        SoundInput input;
        input.name = info->name ? info->name : "";
        input.description = info->description ? info->description : input.name;
        // A monitor is what an output plays, not a microphone.
        input.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
        input.muted = info->mute != 0;
        input.volumePercent = static_cast<int>(std::lround(
            100.0 * static_cast<double>(pa_cvolume_avg(&info->volume)) / PA_VOLUME_NORM));
        query->inputs.push_back(std::move(input));
    }
};

}  // namespace

PulseSoundServer::~PulseSoundServer() {
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (Worker& worker : workers) worker.thread.join();
}

SoundInputStatus PulseSoundServer::inputStatus(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    Query query;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) {
        query.fail(SoundServerAnswer::noServer, "libpulse cannot make a main loop");
        return query.status;
    }
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), kClientName);
    if (!context) {
        pa_mainloop_free(loop);
        query.fail(SoundServerAnswer::noServer, "libpulse cannot make a connection");
        return query.status;
    }
    pa_context_set_state_callback(context, &Query::onState, &query);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        query.fail(SoundServerAnswer::noServer, pa_strerror(pa_context_errno(context)));

    // The main loop turns only until the deadline: a server that accepts the
    // connection and then says nothing is reported, not waited for.
    while (!query.done) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            query.fail(SoundServerAnswer::noAnswer,
                       "the sound server did not answer within " + seconds(timeout));
            break;
        }
        if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 ||
            pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
            query.fail(SoundServerAnswer::noAnswer, "the libpulse main loop failed");
            break;
        }
    }

    // No callback may run into the query once this function has returned.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return query.status;
}

void PulseSoundServer::requestInputStatus(std::chrono::milliseconds timeout,
                                          std::function<void(SoundInputStatus)> completion) {
    // Shared with the thread, so it is still here when the thread cannot start.
    auto answer = std::make_shared<std::function<void(SoundInputStatus)>>(std::move(completion));
    SoundInputStatus unasked;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        joinFinishedLocked();
        auto finished = std::make_shared<bool>(false);
        try {
            std::thread thread([this, timeout, finished, answer] {
                SoundInputStatus status = inputStatus(timeout);
                if (*answer) (*answer)(std::move(status));
                std::lock_guard<std::mutex> done(mutex_);
                *finished = true;
            });
            workers_.push_back(Worker{std::move(thread), std::move(finished)});
            return;
        } catch (const std::system_error& e) {
            unasked.problem =
                std::string("no thread to ask the sound server on: ") + e.code().message();
        }
    }
    // The server was not asked; the answer comes at once, on this thread.
    if (*answer) (*answer)(std::move(unasked));
}

void PulseSoundServer::joinFinishedLocked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (*it->finished) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace tovimar
