/*
 * Builds the one-call digest and the hexadecimal helpers on the streaming hash and the platform's
 * random source.
 */
#include "sync/crypto.hpp"

#include <vector>

#include "platform/random.hpp"

namespace korvalt {

Digest sha256(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

std::string to_hex(const std::uint8_t* data, std::size_t size) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text(size * 2, '0');
    // Two digits per byte, high half first, so 0x0f becomes "0f" and leading zeros are kept; size
    // 0 gives an empty text.
    for (std::size_t i = 0; i < size; ++i) {
        text[2 * i] = DIGITS[data[i] >> 4];
        text[2 * i + 1] = DIGITS[data[i] & 0x0f];
    }
    return text;
}

std::string random_hex(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    platform::random_bytes(bytes.data(), bytes.size());
    return to_hex(bytes.data(), bytes.size());
}

std::string sha256_hex(std::string_view bytes) {
    const Digest digest = sha256(bytes);
    return to_hex(digest.data(), digest.size());
}

}  // namespace korvalt
