// The console command korvalt-sync: finds the save, pairs the device, runs the loop.
#pragma once

#include <string>
#include <vector>

namespace korvalt {

// `args` without the program name. Returns the exit status: 0, 1 after
// "Korvalt · {error}", 2 for a usage error.
int run(const std::vector<std::string>& args);

}  // namespace korvalt
