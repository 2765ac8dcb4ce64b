// A real HTTP or HTTPS server on 127.0.0.1 with an ephemeral port, running on its own
// thread for the lifetime of the object. Register handlers on server() before or
// after start through get()/post(), which record the requests for assertions.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvalt::test {

struct RecordedRequest {
    std::string method;
    std::string path;  // with the query, as sent
    httplib::Headers headers;
    std::string body;
    int client_port = 0;   // the connection it came on (each has its own port)
    bool resumed = false;  // over HTTPS: its connection resumed an earlier TLS session

    bool has_header(const std::string& name) const { return headers.count(name) != 0; }
    std::string header(const std::string& name) const;
};

// How long the server keeps a client's connection for its next request: at most
// `requests` requests on one connection, and `idle` seconds without one. By default a
// connection ends with its first reply: stopping a server waits for a kept connection
// until a request comes or it has been idle for `idle` seconds, and the program's
// client keeps its connections.
struct KeepAlive {
    std::size_t requests = 1;
    int idle = 5;
};

class LoopbackServer {
  public:
    // Plain HTTP, on `port` or on a free port when it is 0.
    explicit LoopbackServer(int port = 0, KeepAlive keep = {});
    // HTTPS with this certificate chain and key (PEM files).
    LoopbackServer(const std::string& cert_file, const std::string& key_file, int port = 0,
                   KeepAlive keep = {});
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Handlers registered here record each request before they run, so a test sees
    // every request the moment its client call has returned.
    void get(const std::string& pattern, httplib::Server::Handler handler);
    void post(const std::string& pattern, httplib::Server::Handler handler);

    httplib::Server& server() { return *server_; }
    int port() const { return port_; }
    // "http://127.0.0.1:PORT", or with `host` in place of 127.0.0.1.
    std::string origin(const std::string& host = "127.0.0.1") const;

    std::vector<RecordedRequest> requests() const;
    std::size_t count(const std::string& path) const;
    // The connections the recorded requests came on.
    std::size_t connections() const;
    // Over HTTPS, the connections that began with a whole TLS handshake rather than
    // by resuming an earlier session.
    std::size_t full_handshakes() const;

  private:
    void start(int port, KeepAlive keep);
    httplib::Server::Handler recording(httplib::Server::Handler handler);

    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace korvalt::test
