/*
 * Runs small loopback TCP servers whose replies a test controls down to the byte. An accept thread
 * passes each connection to the test's function and closes it afterwards; RecordingServer builds
 * on this with read_request and send_all, keeping its requests under a mutex. RefusingPort binds
 * without listening, so clients are turned away. Destroying a server stops the accepting and then
 * waits for connections still being served.
 */
#include "tests/support/raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace korvalt::test {
namespace {

// A TCP socket bound to 127.0.0.1:`port` (0: any free port); returns the port.
// `shared` lets a server of the test (httplib sets SO_REUSEPORT) take the port over
// while closed connections of this one still linger in TIME_WAIT.
int bind_loopback(int socket, int port, bool shared) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (shared) ::setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t size = sizeof address;
    // A failed socket() is caught here too, so callers pass its result unchecked. getsockname
    // overwrites `address`, which turns a requested port 0 into the number the kernel picked.
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot bind a port of 127.0.0.1");
    }
    return ntohs(address.sin_port);
}

}  // namespace

RawServer::RawServer(std::function<void(int fd)> serve, int port, Serving serving) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = bind_loopback(listener_, port, true);
    if (::listen(listener_, 8) != 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    thread_ = std::thread([this, serve = std::move(serve), serving] {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) break;
            const auto one = [serve, fd] {
                serve(fd);
                ::close(fd);
            };
            if (serving == Serving::side_by_side) {
                connections_.emplace_back(one);
            } else {
                one();
            }
        }
        for (auto& connection : connections_) connection.join();
    });
}

// The order matters: the shutdown ends the accept loop, the join waits for its thread, and only
// then is the descriptor closed, so accept() never runs on a number already given to another file.
RawServer::~RawServer() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes accept()
    thread_.join();
    ::close(listener_);
}

RefusingPort::RefusingPort() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = bind_loopback(socket_, 0, false);
}

RefusingPort::~RefusingPort() {
    release();
}

void RefusingPort::release() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

// The request is stored before the reply goes out, so a client that has its answer can count on
// finding its request in requests().
RecordingServer::RecordingServer(std::string reply)
    : reply_(std::move(reply)), server_([this](int fd) {
          std::string request = read_request(fd);
          {
              std::lock_guard lock(mutex_);
              requests_.push_back(std::move(request));
          }
          send_all(fd, reply_);
      }) {}

std::vector<std::string> RecordingServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::multiset<std::string> header_lines(const std::string& request) {
    std::multiset<std::string> lines;
    const std::size_t end = request.find("\r\n\r\n");
    std::size_t at = request.find("\r\n");
    // `at` stands on the line break before a header. The last header's own break is where the
    // blank line was found, so at == end stops the loop.
    while (at != std::string::npos && at < end) {
        const std::size_t next = request.find("\r\n", at + 2);
        lines.insert(request.substr(at + 2, next - at - 2));
        at = next;
    }
    return lines;
}

std::string read_request(int fd) {
    std::string seen;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    for (;;) {
        if (wanted == std::string::npos) {
            const auto end = seen.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::string head = seen.substr(0, end);
                std::transform(head.begin(), head.end(), head.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                const auto length = head.find("\r\ncontent-length:");
                // The searched text is 17 characters, so stoul starts right after the colon. With
                // the blank line found at 40 and a length of 5, wanted is 40 + 4 + 5 = 49 bytes.
                wanted = end + 4 +
                         (length == std::string::npos ? 0 : std::stoul(head.substr(length + 17)));
            }
        }
        if (wanted != std::string::npos && seen.size() >= wanted) return seen;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // On an early end or an error, whatever came so far is returned, possibly a cut request.
        if (got <= 0) return seen;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
}

void send_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes. MSG_NOSIGNAL makes a vanished peer an error
        // instead of a SIGPIPE.
        const ssize_t put = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
    }
}

void reset_connection(int fd) {
    // Linger on with zero seconds makes close() drop unsent data and send a reset.
    const linger abort_on_close{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
}

}  // namespace korvalt::test
