// The ranked window's request worker: each request on a detached thread of its own,
// through the service request with the device token.
#pragma once

#include <memory>
#include <string>

#include "sync/request.hpp"
#include "windows_app/logic/events.hpp"
#include "windows_app/logic/ranked_controller.hpp"

namespace korvalt::desktop::ranked {

// A reply is polled every few seconds: one larger than this is refused unread, and an
// exchange that has not ended by the deadline, however slowly its data still comes,
// ends as a failure, so the window never waits on one forever. The same as every
// other service reply.
inline constexpr ReplyLimits RANKED_LIMITS = SERVICE_LIMITS;

// `request` on `server` with the device token, through the shared client (20 s for
// each wait, no redirect followed) within RANKED_LIMITS, or `limits`.
Send service_send(std::string server, std::string token, ReplyLimits limits = RANKED_LIMITS,
                  const Opener* opener = nullptr);

// Runs `send` for each request on a detached worker that holds a share of `replies`,
// so a reply that comes after the window is gone lands in a queue nobody reads.
Start worker_start(Send send, std::shared_ptr<EventQueue> replies);

}  // namespace korvalt::desktop::ranked
