// A TCP server on 127.0.0.1 that hands every accepted connection to a function of the
// test, for replies no well-behaved HTTP server would give: cut bodies, resets,
// silence. Connections are served one after the other on the server's own thread, or
// side by side, each on a thread of its own, for a client that holds one open while it
// opens another.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvalt::test {

enum class Serving { one_after_another, side_by_side };

class RawServer {
  public:
    // Listens on `port`, or on a free port when it is 0. `serve` gets the connected
    // socket; the server closes it when `serve` returns. Side by side, `serve` runs on
    // several threads at once, and the destructor waits for each to return.
    explicit RawServer(std::function<void(int fd)> serve, int port = 0,
                       Serving serving = Serving::one_after_another);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<std::thread> connections_;  // side by side: the server's thread only
};

// A port of 127.0.0.1 held without listening: connecting to it is refused until
// `release` (or the destructor) frees it for a server of the test.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return port_; }
    void release();

  private:
    int socket_ = -1;
    int port_ = 0;
};

// Answers every request with the same bytes and keeps each request as received, for
// tests of exactly what a client sends.
class RecordingServer {
  public:
    explicit RecordingServer(std::string reply);
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    std::string origin() const { return server_.origin(); }
    // "127.0.0.1:PORT", as a client names this server in its Host header.
    std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
    std::vector<std::string> requests() const;

  private:
    const std::string reply_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    RawServer server_;  // last: its thread stops before the rest goes
};

// The header lines ("Name: value") of a request as received, without the request line.
std::multiset<std::string> header_lines(const std::string& request);

// Reads the request head and as many body bytes as its Content-Length announces;
// returns the head and body as received (empty when the client went away).
std::string read_request(int fd);

// Sends all of `bytes`, giving up quietly when the peer has gone.
void send_all(int fd, const std::string& bytes);

// Makes the closing of `fd` a reset instead of an orderly end: the peer's next read
// fails rather than seeing the end of the data.
void reset_connection(int fd);

}  // namespace korvalt::test
