// SHA-256 and the secure random source, as lowercase hexadecimal text where asked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvalt {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string to_hex(const std::uint8_t* data, std::size_t size);

// `count` bytes from the operating system's secure random source, as 2*count hex digits.
std::string random_hex(std::size_t count);

// A streaming SHA-256 for data that arrives in blocks.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    Digest finish();

  private:
    struct State;
    State* state_;
};

}  // namespace korvalt
