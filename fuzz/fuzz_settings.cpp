// windows.json as the desktop program reads it at start: any content gives the
// defaults, the game folder alone, or the game folder and the save, never a failure.
// What it takes must be what the file says as JSON text (checked against our own
// decoder where the two readers agree on purpose), and what it takes must come back
// unchanged through the file that the program writes.
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "platform/errors.hpp"
#include "sync/json.hpp"
#include "sync/paths.hpp"
#include "windows_app/core/settings.hpp"

namespace {

namespace fs = std::filesystem;
using korvalt::desktop::Settings;

const fs::path DEFAULT_WOW = "/défaut/_forever_";

void write(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Settings read(const fs::path& file) {
    Settings settings{DEFAULT_WOW, std::nullopt};
    korvalt::desktop::read_settings(file, settings);
    return settings;
}

std::string text_of(const fs::path& path) {
    return korvalt::path_text(path);
}

// Inputs on which our decoder and the JSON parser of the settings reader may differ on
// purpose: a lone surrogate escape, a number beyond double range, very deep nesting,
// zero bytes (which our decoder takes for UTF-16 or UTF-32).
bool comparable(std::string_view text) {
    std::size_t openings = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char before = i > 0 ? text[i - 1] : ' ';
        const char after = i + 1 < text.size() ? text[i + 1] : ' ';
        if (c == '\0') return false;
        if ((c == 'e' || c == 'E') && before >= '0' && before <= '9') return false;
        if (c == 'u' && before == '\\' && (after == 'd' || after == 'D')) return false;
        openings += c == '[' || c == '{';
    }
    return openings <= 512;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fs::path file = korvalt::fuzz::scratch_dir() / "windows.json";
    write(file, bytes);
    const Settings settings = read(file);

    if (comparable(bytes) && korvalt::is_valid_utf8(bytes)) {
        std::optional<korvalt::Json> json;
        try {
            json = korvalt::decode_json(bytes);
        } catch (const korvalt::ValueError&) {
        }
        std::optional<std::string> wow;
        std::optional<std::string> save;
        if (json && json->is_object()) {
            const auto w = json->find("wow");
            if (w != json->end() && w->is_string()) {
                wow = w->get<std::string>();
                const auto s = json->find("save");
                if (s != json->end() && s->is_string()) save = s->get<std::string>();
            }
        }
        FUZZ_CHECK(text_of(settings.wow) == wow.value_or(text_of(DEFAULT_WOW)));
        FUZZ_CHECK(settings.save.has_value() == save.has_value());
        if (save) FUZZ_CHECK(text_of(*settings.save) == *save);
    }

    // Whatever was taken is written back as ASCII JSON and read back the same.
    if (!settings.save) return 0;
    const std::string text = korvalt::desktop::settings_text(settings.wow, *settings.save);
    for (unsigned char c : text) FUZZ_CHECK(c < 0x80 && c != '\n');
    write(file, text);
    const Settings again = read(file);
    FUZZ_CHECK(again.wow == settings.wow);
    FUZZ_CHECK(again.save == settings.save);
    return 0;
}
