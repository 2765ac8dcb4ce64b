// Rewrites one file through the atomic write without end, for the crash-safety test
// that kills it at random moments: atomic_writer TARGET FIRST_GENERATION. It prints
// "ready" once it has started, then each generation's number once its write returned.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/atomic_write.hpp"
#include "tests/platform/atomic_writer.hpp"

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    // Unbuffered: whatever was printed before the kill reaches the test.
    if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) std::perror("write");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: atomic_writer TARGET FIRST_GENERATION\n");
        return 2;
    }
    const std::filesystem::path target = argv[1];
    std::uint64_t generation = std::stoull(argv[2]);
    say("ready");
    for (;; ++generation) {
        korvalt::atomic_write(target, korvalt::test::generation_content(generation));
        say(std::to_string(generation));
    }
}
