/*
 * Builds the two function objects that carry a ranked request: one performs the exchange and
 * returns its reply, the other runs such a sender on a worker and posts what fetch_reply returns
 * as REPLY.
 */
#include "windows_app/core/ranked_worker.hpp"

#include "sync/request.hpp"
#include "windows_app/logic/worker.hpp"

namespace korvalt::desktop::ranked {

// `opener` is kept as a plain pointer, so it must outlive the returned Send; with nullptr,
// OPENER() is evaluated at each request.
Send service_send(std::string server, std::string token, ReplyLimits limits, const Opener* opener) {
    return [server = std::move(server), token = std::move(token), limits,
            opener](const Request& request) {
        std::optional<std::string_view> body;
        if (request.body) body = *request.body;
        return request_with(opener != nullptr ? *opener : OPENER(), REQUEST_TIMEOUT, server,
                            request.target, token, body, limits,
                            request.repeatable ? Post::repeatable : Post::once);
    };
}

Start worker_start(Send send, std::shared_ptr<EventQueue> replies) {
    return [send = std::move(send), replies = std::move(replies)](const Request& request) {
        start_worker(
            [send, replies, request] { replies->post(REPLY, fetch_reply(send, request)); });
    };
}

}  // namespace korvalt::desktop::ranked
