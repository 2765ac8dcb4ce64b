#include "tests/support/shell_link.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string_view>

namespace korvalt::test {
namespace {

constexpr std::uint32_t HAS_ID_LIST = 0x1;
constexpr std::uint32_t HAS_LINK_INFO = 0x2;
constexpr std::uint32_t IS_UNICODE = 0x80;
// The string data that may come before the arguments, in their order.
constexpr std::uint32_t STRINGS_BEFORE_ARGUMENTS[] = {0x4, 0x8, 0x10};  // name, relative, folder
constexpr std::uint32_t HAS_ARGUMENTS = 0x20;

class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool has(std::size_t at, std::size_t size) const {
        return at <= bytes_.size() && size <= bytes_.size() - at;
    }
    std::uint32_t u16(std::size_t at) const {
        return static_cast<unsigned char>(bytes_[at]) | static_cast<unsigned char>(bytes_[at + 1])
                                                            << 8;
    }
    std::uint32_t u32(std::size_t at) const { return u16(at) | u16(at + 2) << 16; }
    std::string_view view() const { return bytes_; }

  private:
    std::string_view bytes_;
};

void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// `count` UTF-16 code units from `at`, in UTF-8.
std::string utf16(const Reader& in, std::size_t at, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t c = in.u16(at + 2 * i);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in.u16(at + 2 * (i + 1)) - 0xDC00);
            ++i;
        }
        append_utf8(out, c);
    }
    return out;
}

// Whether `bytes` is well-formed UTF-8 (and not plain ASCII only by chance: ASCII is
// both).
bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        if (length == 0 || i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// A NUL-terminated string at `at`: UTF-16, or single bytes in the ANSI code page of
// the program that wrote the link. Ours runs with UTF-8 as its code page (its
// manifest), so the shell writes the bytes in UTF-8; anything else is read as Latin-1
// (which agrees with Windows-1252 on every letter).
std::optional<std::string> terminated(const Reader& in, std::size_t at, bool wide) {
    std::size_t count = 0;
    for (;; ++count) {
        const std::size_t next = at + (wide ? 2 : 1) * count;
        if (!in.has(next, wide ? 2 : 1)) return std::nullopt;
        if ((wide ? in.u16(next) : static_cast<unsigned char>(in.view()[next])) == 0) break;
    }
    if (wide) return utf16(in, at, count);
    const std::string_view bytes = in.view().substr(at, count);
    if (is_utf8(bytes)) return std::string(bytes);
    std::string out;
    for (const char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

}  // namespace

std::optional<ShellLink> read_shell_link(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(stream), {}};
    const Reader in(bytes);
    if (!in.has(0, 0x4C) || in.u32(0) != 0x4C) return std::nullopt;
    const std::uint32_t flags = in.u32(20);
    std::size_t at = 0x4C;
    if (flags & HAS_ID_LIST) {
        if (!in.has(at, 2)) return std::nullopt;
        at += 2 + in.u16(at);
    }
    ShellLink link;
    if (flags & HAS_LINK_INFO) {
        if (!in.has(at, 28)) return std::nullopt;
        const std::size_t size = in.u32(at);
        const std::size_t header = in.u32(at + 4);
        if (in.u32(at + 8) & 0x1) {  // a volume and a local base path
            std::optional<std::string> path;
            if (header >= 0x24 && in.has(at, 0x24) && in.u32(at + 28) != 0) {
                path = terminated(in, at + in.u32(at + 28), true);
            } else {
                path = terminated(in, at + in.u32(at + 16), false);
            }
            if (!path) return std::nullopt;
            link.target = *path;
        }
        at += size;
    }
    const bool wide = (flags & IS_UNICODE) != 0;
    for (const std::uint32_t flag : STRINGS_BEFORE_ARGUMENTS) {
        if (!(flags & flag)) continue;
        if (!in.has(at, 2)) return std::nullopt;
        at += 2 + in.u16(at) * (wide ? 2 : 1);
    }
    if (flags & HAS_ARGUMENTS) {
        if (!in.has(at, 2)) return std::nullopt;
        const std::size_t count = in.u16(at);
        if (!in.has(at + 2, count * (wide ? 2 : 1))) return std::nullopt;
        link.arguments =
            wide ? utf16(in, at + 2, count) : std::string(in.view().substr(at + 2, count));
        // Wine counts the terminating NUL as well; Windows does not.
        while (!link.arguments.empty() && link.arguments.back() == '\0') link.arguments.pop_back();
    }
    return link;
}

}  // namespace korvalt::test
