#include "windows_app/core/settings.hpp"

#include <cstdint>

#include "platform/atomic_write.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "sync/json.hpp"
#include "sync/paths.hpp"
#include "windows_app/qt/constants.hpp"

namespace korvalt::desktop {
namespace {

std::filesystem::path stored_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A JSON escape: backslash, "u" and four lower-case hexadecimal digits (`unit` < 0x10000).
void append_escape(std::string& out, std::uint32_t unit) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += DIGITS[(unit >> shift) & 0xf];
}

// A JSON string literal that holds only ASCII; `text` is valid UTF-8.
std::string ascii_literal(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            switch (lead) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (lead < 0x20) {
                        append_escape(out, lead);
                    } else {
                        out += static_cast<char>(lead);
                    }
            }
            ++i;
            continue;
        }
        const int length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        std::uint32_t code = lead & (0x7f >> length);
        for (int k = 1; k < length; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        }
        i += static_cast<std::size_t>(length);
        if (code > 0xffff) {
            code -= 0x10000;
            append_escape(out, 0xd800 + (code >> 10));
            append_escape(out, 0xdc00 + (code & 0x3ff));
        } else {
            append_escape(out, code);
        }
    }
    out += '"';
    return out;
}

std::string checked_text(const std::filesystem::path& path) {
    std::string text = path_text(path);
    if (!is_valid_utf8(text)) {
        throw ValueError("Ce chemin ne peut pas être enregistré : " + text);
    }
    return text;
}

}  // namespace

void read_settings(const std::filesystem::path& file, Settings& settings) {
    Json json;
    try {
        const std::string text = platform::read_file(file);
        if (!is_valid_utf8(text)) return;
        json = Json::parse(text);
    } catch (const OsError&) {
        return;
    } catch (const Json::exception&) {
        return;
    }
    if (!json.is_object()) return;
    const auto wow = json.find("wow");
    if (wow == json.end() || !wow->is_string()) return;
    settings.wow = stored_path(wow->get<std::string>());
    const auto save = json.find("save");
    if (save == json.end() || !save->is_string()) return;
    settings.save = stored_path(save->get<std::string>());
}

std::string settings_text(const std::filesystem::path& wow, const std::filesystem::path& save) {
    return "{\"wow\": " + ascii_literal(checked_text(wow)) +
           ", \"save\": " + ascii_literal(checked_text(save)) + "}";
}

void write_settings(const std::filesystem::path& data_dir, const std::filesystem::path& wow,
                    const std::filesystem::path& save) {
    const std::string text = settings_text(wow, save);
    platform::create_private_directories(data_dir);
    atomic_write(data_dir / CONFIG_NAME, text);
}

}  // namespace korvalt::desktop
