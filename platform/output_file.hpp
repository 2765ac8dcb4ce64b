// Files written piece by piece: a download streamed to disk block by block, and a copy
// of a file that keeps its timestamps and attributes.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

namespace korvalt::platform {

// A new file, created exclusively (it fails when the path exists), open for appending.
// Every failure is an OsError naming the path. A file destroyed without close() is
// closed quietly and left as it is.
class OutputFile {
  public:
    explicit OutputFile(const std::filesystem::path& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view bytes);
    // Closes the file and reports a failure to do so (data that did not reach the disk).
    void close();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Copies `from` to the new file `to` (which must not exist) with its content, its
// modification and access times and its attributes (permission bits on POSIX).
// Throws MissingFileError / OsError.
void copy_file_keeping_times(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace korvalt::platform
