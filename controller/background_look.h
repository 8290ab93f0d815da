#pragma once
// AppDelegate::lookInTheBackground, for the files that hand a look at the
// system to the background queue.

#include "controller/app_delegate.h"
#include "platform/background_queue.h"
#include "platform/main_queue.h"

#include <memory>
#include <utility>

namespace tovimar {

template <typename Look, typename Then>
void AppDelegate::lookInTheBackground(Look look, Then then) {
    services().backgroundQueue->async([mainQueue = services().mainQueue, look = std::move(look),
                                       then = std::move(then),
                                       alive = std::weak_ptr<const bool>(alive_)]() mutable {
        auto answer = look();
        // Checked on the main thread, where the controller goes away.
        mainQueue->async([alive, then = std::move(then), answer = std::move(answer)]() mutable {
            if (!alive.expired()) then(answer);
        });
    });
}

}  // namespace tovimar
