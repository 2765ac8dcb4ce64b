#include "windows_app/core/ranked_worker.hpp"

#include "sync/request.hpp"
#include "windows_app/logic/worker.hpp"

namespace korvalt::desktop::ranked {

Send service_send(std::string server, std::string token) {
    return [server = std::move(server), token = std::move(token)](const Request& request) {
        std::optional<std::string_view> body;
        if (request.body) body = *request.body;
        return korvalt::request(server, request.target, token, body);
    };
}

Start worker_start(Send send, std::shared_ptr<EventQueue> replies) {
    return [send = std::move(send), replies = std::move(replies)](const Request& request) {
        start_worker(
            [send, replies, request] { replies->post(REPLY, fetch_reply(send, request)); });
    };
}

}  // namespace korvalt::desktop::ranked
