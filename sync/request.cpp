#include "sync/request.hpp"

namespace korvalt {

Json request_with(const Opener& opener, std::chrono::milliseconds timeout, std::string_view server,
                  std::string_view path, std::optional<std::string_view> token,
                  std::optional<std::string_view> data) {
    HttpRequest exchange;
    exchange.url = std::string(server) + std::string(path);
    exchange.timeout = timeout;
    if (token && !token->empty())
        exchange.headers.push_back("Authorization: Bearer " + std::string(*token));
    if (data) {
        exchange.headers.emplace_back("Content-Type: application/octet-stream");
        exchange.body = *data;
    }
    return decode_json(opener.fetch(exchange));
}

Json request(std::string_view server, std::string_view path, std::optional<std::string_view> token,
             std::optional<std::string_view> data) {
    return request_with(OPENER(), REQUEST_TIMEOUT, server, path, token, data);
}

}  // namespace korvalt
