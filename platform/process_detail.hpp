// Pieces shared by the per-OS process files; not for use outside platform/.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace korvalt::platform::detail {

// The ProcessError of a child that ran past its limit.
[[noreturn]] void throw_timed_out(const std::filesystem::path& program,
                                  const std::vector<std::string>& args,
                                  std::chrono::milliseconds limit);

}  // namespace korvalt::platform::detail
