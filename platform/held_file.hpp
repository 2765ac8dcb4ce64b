// A file opened for reading and held open, so that what is read through the hold can
// be vouched for while the hold lasts: updater mode computes the package's digest
// through one and keeps it until the installer, which opens the package by its path,
// has ended.
//
// On Windows the file is opened shared for reading only: while it is held no one can
// open it for writing, truncate it, rename it or delete it (any such open fails with a
// sharing violation), and no one already writing to it can have it held. Readers that
// share it for reading, as the Windows Installer does, still open it.
//
// On Linux a hold is a read-only descriptor and nothing more: the system has no share
// modes, so another process of the user may still write to the file in place, and may
// rename or delete its name or put another file at that name. What is read through
// the hold is always the one file that was opened, but a program that opens the path
// later can find other bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace korvalt::platform {

class HeldFile {
  public:
    // Opens and holds the regular file `path`. MissingFileError when it does not
    // exist; OsError for anything else, a folder or a file that someone is writing to
    // (on Windows) included.
    explicit HeldFile(const std::filesystem::path& path);
    // Releases the hold.
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Reads the next bytes into `buffer`: fills it unless the file ends first, and
    // returns how many bytes came, 0 at the end. OsError when reading fails.
    std::size_t read(std::span<char> buffer);

    const std::filesystem::path& path() const noexcept;

    // The open file as the system knows it, for checks that must read through the hold
    // (platform/signature.hpp): on Windows its HANDLE, on Linux its descriptor.
    std::intptr_t native_handle() const noexcept;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace korvalt::platform
