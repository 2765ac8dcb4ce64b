/*
 * Accepts connections on a loopback port and gives each one its own thread, which reads one
 * request head, records the CONNECT target and then either refuses it or copies bytes between
 * client and target until both have finished. One mutex guards the targets, the list of live
 * sockets and the adding of tunnel threads. A socket enters the live list before its thread can
 * block on it, so the destructor can wake that thread by shutting the socket down. The destructor
 * ends the accepting thread first, because only then does the list of tunnels stop growing.
 */
#include "tests/support/connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tests/support/raw_server.hpp"

namespace korvalt::test {
namespace {

// Gives a connected socket that the caller must close, or -1 when the socket cannot be made or
// nothing accepts on the port.
int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Copies bytes both ways until both sides have finished sending.
void relay(int a, int b) {
    bool open_a = true;
    bool open_b = true;
    char buffer[16384];
    while (open_a || open_b) {
        // A side that has finished sending stays in the array with no events asked for: its end of
        // stream would count as readable at each poll, and the loop would spin while the other
        // side still sends.
        pollfd fds[2] = {{a, static_cast<short>(open_a ? POLLIN : 0), 0},
                         {b, static_cast<short>(open_b ? POLLIN : 0), 0}};
        if (::poll(fds, 2, -1) < 0) return;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            const int from = i == 0 ? a : b;
            const int to = i == 0 ? b : a;
            const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
            if (got <= 0) {
                // An error ends the whole tunnel, but a plain end of stream closes only one
                // direction: it is passed on as a half-close, so a reply can still come back after
                // the request side has finished.
                if (got < 0) return;
                ::shutdown(to, SHUT_WR);
                (i == 0 ? open_a : open_b) = false;
                continue;
            }
            send_all(to, std::string(buffer, static_cast<std::size_t>(got)));
        }
    }
}

}  // namespace

ConnectProxy::ConnectProxy(int port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    // Lets a fixed port be bound again while connections of an earlier proxy still linger in
    // TIME_WAIT.
    if (listener_ >= 0) ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::listen(listener_, 16) != 0) {
        throw std::runtime_error("connect proxy: cannot listen on 127.0.0.1:" +
                                 std::to_string(port) + " (a port below 1024 needs root)");
    }
    // getsockname() has overwritten the address with the bound one, so this is the real port even
    // when 0 was asked for.
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            // The lock covers both lists, so the destructor finds the client in open_ even if its
            // thread has not run yet. Finished threads stay in tunnels_ until the destructor joins
            // them.
            std::lock_guard lock(mutex_);
            open_.push_back(client);
            tunnels_.emplace_back([this, client] { serve(client); });
        }
    });
}

ConnectProxy::~ConnectProxy() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes accept()
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without the mutex: each tunnel takes it once more to remove its sockets, and would
    // wait forever if it were held here.
    for (auto& tunnel : tunnels_) tunnel.join();
    ::close(listener_);
}

std::vector<std::string> ConnectProxy::targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
}

void ConnectProxy::serve(int client) {
    const std::string head = read_request(client);
    const auto line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    int upstream = -1;
    if (line.starts_with("CONNECT ")) {
        // For "CONNECT localhost:8443 HTTP/1.1" the next space is at 22, so 14 characters from 8
        // on give "localhost:8443".
        const std::string target = line.substr(8, line.find(' ', 8) - 8);
        {
            // Recorded before any reply is sent, so a test finds the target as soon as its client
            // has an answer.
            std::lock_guard lock(mutex_);
            targets_.push_back(target);
        }
        const auto colon = target.rfind(':');
        const std::string host = target.substr(0, colon);
        const std::string port = colon == std::string::npos ? "" : target.substr(colon + 1);
        // Five digits at most, and nothing else, keep std::stoi from throwing on an empty, odd or
        // huge port.
        const bool numeric =
            !port.empty() && port.size() <= 5 &&
            std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (numeric && (host == "127.0.0.1" || host == "localhost")) {
            upstream = connect_loopback(std::stoi(port));
        }
    }
    // A loopback target that does not accept the connection gets the same 403 as a forbidden host.
    if (upstream < 0) {
        send_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    } else {
        {
            // relay() polls without a timeout, so the upstream socket must be listed before it
            // starts, or the destructor could not reach it.
            std::lock_guard lock(mutex_);
            open_.push_back(upstream);
        }
        send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
        relay(client, upstream);
    }
    // Removal and close happen under one lock: otherwise the destructor could shut down a
    // descriptor number that was already closed and given to something else.
    std::lock_guard lock(mutex_);
    for (int fd : {client, upstream}) {
        if (fd < 0) continue;
        open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
        ::close(fd);
    }
}

}  // namespace korvalt::test
