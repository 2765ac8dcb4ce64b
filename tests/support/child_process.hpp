// Real child processes for tests: run to the end, or start and signal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvalt::test {

struct ChildResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
    std::string err;  // standard error
    bool timed_out = false;
};

// Environment changes for a child: a value sets the variable, absent removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class Child {
  public:
    // Starts `argv` with the current environment plus `env`; stdin is /dev/null and the
    // output streams are collected.
    Child(const std::vector<std::string>& argv, const EnvChanges& env = {});
    ~Child();  // kills the child if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number);
    // Waits until standard output holds `text`; false after `timeout`.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);
    // What standard output held so far.
    const std::string& output() const { return result_.out; }
    // Waits for the end (killing the child after `timeout`) and collects the rest.
    ChildResult finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  private:
    void pump(int wait_ms);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    ChildResult result_;
    bool done_ = false;
};

ChildResult run_child(const std::vector<std::string>& argv, const EnvChanges& env = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace korvalt::test
