// A temporary folder removed with everything in it at the end of the test.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace korvalt::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rest) const {
        return path_ / rest;
    }

  private:
    std::filesystem::path path_;
};

// Writes `content` to `path`, creating missing parent folders.
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);
// Waits until `path` exists (a child started without waiting for it creates it);
// false after `deadline`, which only bounds a failing test.
bool wait_for_file(const std::filesystem::path& path,
                   std::chrono::milliseconds deadline = std::chrono::seconds(30));

// Sets (or with no value, unsets) an environment variable for the scope.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    bool had_value_ = false;
    std::string old_value_;
};

}  // namespace korvalt::test
