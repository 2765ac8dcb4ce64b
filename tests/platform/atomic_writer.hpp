// The contents that tests/platform/atomic_writer writes, one per generation: a header line
// "generation N, L bytes" and L bytes derived from N. Sizes run from one byte to a
// mebibyte, so that a kill finds the writer at every step of a write. A reader can
// tell a whole content, and which one, from anything torn or mixed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvalt::test {

inline std::string generation_content(std::uint64_t generation) {
    const std::size_t size = 1 + (generation * 7919) % (1 << 20);
    std::string content =
        "generation " + std::to_string(generation) + ", " + std::to_string(size) + " bytes\n";
    const std::size_t header = content.size();
    content.resize(header + size);
    for (std::size_t i = 0; i < size; ++i) {
        content[header + i] = static_cast<char>((generation * 31 + i * 17) & 0xFF);
    }
    return content;
}

// The generation of a whole content; absent for anything else.
inline std::optional<std::uint64_t> generation_of(std::string_view content) {
    constexpr std::string_view PREFIX = "generation ";
    if (!content.starts_with(PREFIX)) return std::nullopt;
    std::uint64_t generation = 0;
    std::size_t at = PREFIX.size();
    while (at < content.size() && content[at] >= '0' && content[at] <= '9' && at < 30) {
        generation = generation * 10 + static_cast<std::uint64_t>(content[at++] - '0');
    }
    if (content != generation_content(generation)) return std::nullopt;
    return generation;
}

}  // namespace korvalt::test
