/*
 * Builds one HTTP exchange, runs it through the opener and decodes the reply as JSON. request
 * takes the client, time-out and limits from a channel and hands over to request_with, whose own
 * default is no limits.
 */
#include "sync/request.hpp"

namespace korvalt {

Json request_with(const Opener& opener, std::chrono::milliseconds timeout, std::string_view server,
                  std::string_view path, std::optional<std::string_view> token,
                  std::optional<std::string_view> data, ReplyLimits limits, Post post) {
    HttpRequest exchange;
    exchange.url = std::string(server) + std::string(path);
    exchange.timeout = timeout;
    exchange.deadline = limits.deadline;
    exchange.progress = limits.progress;
    exchange.repeatable = post == Post::repeatable;
    if (token && !token->empty())
        exchange.headers.push_back("Authorization: Bearer " + std::string(*token));
    if (data) {
        exchange.headers.emplace_back("Content-Type: application/octet-stream");
        exchange.body = *data;
    }
    if (limits.max_bytes == 0) return decode_json(opener.fetch(exchange));
    std::string body;
    opener.send(exchange, [&](std::string_view block) {
        // Subtracting avoids an overflowing sum, and cannot go below zero because body never
        // exceeds the limit: with a limit of 10 and 8 bytes held, a block of 2 passes and one of 3
        // throws.
        if (block.size() > limits.max_bytes - body.size())
            throw ValueError("Réponse du serveur trop volumineuse.");
        body.append(block);
        return true;
    });
    return decode_json(body);
}

Json request(std::string_view server, std::string_view path, std::optional<std::string_view> token,
             std::optional<std::string_view> data, const ServiceChannel& channel, Post post) {
    return request_with(channel.client(), channel.timeout, server, path, token, data,
                        channel.limits, post);
}

}  // namespace korvalt
