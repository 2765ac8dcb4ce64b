/*
 * Gives its callers one temporary folder per process, made on the first call of scratch_dir and
 * removed with its content when the process exits normally.
 */
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "fuzz/fuzz_check.hpp"

namespace korvalt::fuzz {
namespace {

struct Scratch {
    std::filesystem::path path;
    Scratch() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "korvalt-fuzz-XXXXXX").string();
        // mkdtemp fills in the X's in place, so pattern then holds the real name.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::filesystem::path& scratch_dir() {
    static Scratch scratch;
    return scratch.path;
}

}  // namespace korvalt::fuzz
