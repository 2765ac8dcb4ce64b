// Reads a Windows shell link (.lnk) file as the shell writes it (the Shell Link Binary
// File Format), so that native tests can check what a Windows program wrote.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvalt::test {

struct ShellLink {
    std::string target;     // the local base path of its link information, in UTF-8
    std::string arguments;  // the command-line arguments, in UTF-8
};

// The link in `file`; absent when it is not a shell link or breaks off.
std::optional<ShellLink> read_shell_link(const std::filesystem::path& file);

}  // namespace korvalt::test
