/*
 * Runs an httplib server on a thread of its own and keeps a copy of each request that reaches a
 * handler registered through get() or post(). The constructor returns only once the port is bound
 * and the loop runs, so a test can connect at once and the destructor can stop the loop. The
 * counting methods work from the recorded requests alone, under the mutex that the server's
 * threads take to add to them.
 */
#include "tests/support/loopback_server.hpp"

#include <openssl/ssl.h>

#include <chrono>
#include <set>
#include <stdexcept>

namespace korvalt::test {

// An absent header and an empty one both give an empty string; has_header() tells them apart.
std::string RecordedRequest::header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

LoopbackServer::LoopbackServer(int port, KeepAlive keep)
    : server_(std::make_unique<httplib::Server>()) {
    start(port, keep);
}

LoopbackServer::LoopbackServer(const std::string& cert_file, const std::string& key_file, int port,
                               KeepAlive keep)
    : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())),
      tls_(true) {
    // Checked before start(), since a server whose certificate or key did not load cannot listen.
    if (!server_->is_valid()) throw std::runtime_error("bad test certificate or key");
    start(port, keep);
}

void LoopbackServer::start(int port, KeepAlive keep) {
    server_->set_keep_alive_max_count(keep.requests);
    server_->set_keep_alive_timeout(keep.idle);
    // A reply goes out in several writes: on a connection that the client keeps,
    // Nagle's rule would hold its end until the client's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    // Binding happens here, before the thread exists, so port_ is settled when the constructor
    // returns and the thread only has to listen.
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else if (server_->bind_to_port("127.0.0.1", port)) {
        port_ = port;
    }
    // Catches both ways to fail: bind_to_any_port() gives a negative number, and a refused fixed
    // port leaves port_ at 0.
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is a no-op until the loop runs: a server destroyed before that would
    // never return from listen, and the destructor would wait for it forever.
    for (int waited = 0; !server_->is_running(); ++waited) {
        // 10000 waits of 1 ms each, so the loop gets at least ten seconds to come up, even on a
        // loaded machine.
        if (waited == 10000) throw std::runtime_error("loopback server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Wraps a handler so that the request is stored first. The lock ends before the handler runs, so a
// handler may call requests() or count(), and a slow one does not hold up the recording of others.
httplib::Server::Handler LoopbackServer::recording(httplib::Server::Handler handler) {
    return [this, handler = std::move(handler)](const httplib::Request& request,
                                                httplib::Response& response) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({request.method,
                                 request.target.empty() ? request.path : request.target,
                                 request.headers, request.body, request.remote_port,
                                 request.ssl != nullptr && SSL_session_reused(request.ssl) == 1});
        }
        handler(request, response);
    };
}

void LoopbackServer::get(const std::string& pattern, httplib::Server::Handler handler) {
    server_->Get(pattern, recording(std::move(handler)));
}

void LoopbackServer::post(const std::string& pattern, httplib::Server::Handler handler) {
    server_->Post(pattern, recording(std::move(handler)));
}

LoopbackServer::~LoopbackServer() {
    // stop() makes listen_after_bind() return, which lets the join end; the thread uses server_,
    // so it must be gone before the members are destroyed.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::origin(const std::string& host) const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Matches the path as sent or the part before its query: "/a?x=1" counts for "/a" and for
// "/a?x=1", but not for "/a?x=2". A request that fits both ways counts once.
std::size_t LoopbackServer::count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& request : requests_) {
        n += (request.path == path || request.path.substr(0, request.path.find('?')) == path) ? 1
                                                                                              : 0;
    }
    return n;
}

// Tells connections apart by the client's port: requests from ports 50001, 50001 and 50002 make
// two connections.
std::size_t LoopbackServer::connections() const {
    std::lock_guard lock(mutex_);
    std::set<int> ports;
    for (const auto& request : requests_) ports.insert(request.client_port);
    return ports.size();
}

// Requests on one kept connection share its port and so count once. Over plain HTTP no request is
// marked as resumed, so the result then equals connections().
std::size_t LoopbackServer::full_handshakes() const {
    std::lock_guard lock(mutex_);
    std::set<int> ports;
    for (const auto& request : requests_) {
        if (!request.resumed) ports.insert(request.client_port);
    }
    return ports.size();
}

}  // namespace korvalt::test
