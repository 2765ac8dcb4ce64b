// An HTTP proxy on 127.0.0.1 that tunnels CONNECT requests, for tests of a client that
// must go through the proxy it is told of. It only ever connects to 127.0.0.1: a
// CONNECT to any other host is refused with 403, as is any other method.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvalt::test {

class ConnectProxy {
  public:
    // On 127.0.0.1:`port`; 0: a free port of the system's choice.
    explicit ConnectProxy(int port = 0);
    ~ConnectProxy();  // closes every tunnel
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const { return port_; }
    // "127.0.0.1:PORT", as proxy settings name it.
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // The target ("host:port") of every CONNECT so far, refused ones included.
    std::vector<std::string> targets() const;

  private:
    void serve(int client);

    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    std::vector<int> open_;  // sockets of live tunnels, shut down by the destructor
    std::vector<std::thread> tunnels_;
    std::thread acceptor_;
};

}  // namespace korvalt::test
