// A virtual X display of its own for a test, from scripts/virtual-display (the one way
// the scripts, tests and benchmarks start a display: a server that never resets, on a
// number of its own choosing, with a log of its clients).
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt::test {

class VirtualDisplay {
  public:
    // Starts the display and waits until it answers; throws, with the server's log,
    // when it does not.
    explicit VirtualDisplay(int width = 1280, int height = 900);
    ~VirtualDisplay();  // stops the display
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }  // ":N"
    // The end of the server's log (its clients' connections and their ends), for the
    // message of a test that saw no window.
    std::string log_tail(std::size_t lines = 40) const;

  private:
    TempDir dir_;
    std::unique_ptr<Child> server_;
    std::string name_;
};

}  // namespace korvalt::test
