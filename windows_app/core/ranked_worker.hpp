// The ranked window's request worker: each request on a detached thread of its own,
// through the service request with the device token.
#pragma once

#include <memory>
#include <string>

#include "windows_app/logic/events.hpp"
#include "windows_app/logic/ranked_controller.hpp"

namespace korvalt::desktop::ranked {

// `request` on `server` with the device token, through the shared client (20 s for
// each wait, no redirect followed).
Send service_send(std::string server, std::string token);

// Runs `send` for each request on a detached worker that holds a share of `replies`,
// so a reply that comes after the window is gone lands in a queue nobody reads.
Start worker_start(Send send, std::shared_ptr<EventQueue> replies);

}  // namespace korvalt::desktop::ranked
