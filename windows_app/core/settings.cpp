#include "windows_app/core/settings.hpp"

#include "platform/atomic_write.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "sync/json.hpp"
#include "sync/paths.hpp"

namespace korvalt::desktop {
namespace {

std::filesystem::path stored_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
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
    return encode_json_ascii(Json{{"wow", checked_text(wow)}, {"save", checked_text(save)}},
                             JsonLayout::spaced);
}

void write_settings(const std::filesystem::path& data_dir, const std::filesystem::path& wow,
                    const std::filesystem::path& save) {
    const std::string text = settings_text(wow, save);
    platform::create_private_directories(data_dir);
    atomic_write(data_dir / SETTINGS_NAME, text);
}

}  // namespace korvalt::desktop
