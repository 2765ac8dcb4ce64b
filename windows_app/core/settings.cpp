/*
 * Loads and stores the game folder and save path as JSON, converting between file-system paths and
 * UTF-8 text on the way. Reading reports each outcome to the journal and handles the expected file
 * and parse failures itself, while writing lets its errors reach the caller. Both directions keep
 * to UTF-8: text that is not valid is ignored when read and refused when written.
 */
#include "windows_app/core/settings.hpp"

#include "journal/journal.hpp"
#include "platform/atomic_write.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "sync/json.hpp"
#include "sync/paths.hpp"

namespace korvalt::desktop {
namespace {

// Going through std::u8string makes the path constructor read the bytes as UTF-8; a plain
// std::string would be read in the platform's narrow encoding, which on Windows can be a code page
// that garbles accents.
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
    // Returns void, so `return ignored(...)` journals the reason and leaves read_settings in one
    // statement.
    const auto ignored = [&file](const std::string& why) {
        journal::info("réglages", "{} : {}", path_text(file), why);
    };
    Json json;
    try {
        const std::string text = platform::read_file(file);
        if (!is_valid_utf8(text)) return ignored("ignoré, pas du texte UTF-8");
        json = Json::parse(text);
    } catch (const MissingFileError&) {
        return ignored("absent, dossier du jeu par défaut");
    } catch (const OsError& error) {
        return ignored(std::string("illisible (") + error.what() + ")");
    } catch (const Json::exception&) {
        return ignored("ignoré, pas du JSON valide");
    }
    if (!json.is_object()) return ignored("ignoré, pas un objet JSON");
    const auto wow = json.find("wow");
    if (wow == json.end() || !wow->is_string()) return ignored("sans dossier du jeu");
    // Stored before `save` is looked up: {"wow": "D:/Jeu"} alone replaces settings.wow and leaves
    // settings.save as the caller passed it.
    settings.wow = stored_path(wow->get<std::string>());
    const auto save = json.find("save");
    if (save == json.end() || !save->is_string()) {
        return ignored("dossier du jeu " + path_text(settings.wow) + ", sans sauvegarde");
    }
    settings.save = stored_path(save->get<std::string>());
    journal::info("réglages", "{} : dossier du jeu {}, sauvegarde {}", path_text(file),
                  path_text(settings.wow), path_text(*settings.save));
}

std::string settings_text(const std::filesystem::path& wow, const std::filesystem::path& save) {
    return encode_json_ascii(Json{{"wow", checked_text(wow)}, {"save", checked_text(save)}},
                             JsonLayout::spaced);
}

void write_settings(const std::filesystem::path& data_dir, const std::filesystem::path& wow,
                    const std::filesystem::path& save) {
    // Built before anything touches the disk, so a path refused with ValueError leaves the
    // directory and the existing file as they were.
    const std::string text = settings_text(wow, save);
    platform::create_private_directories(data_dir);
    atomic_write(data_dir / SETTINGS_NAME, text);
    journal::info("réglages", "enregistrés : dossier du jeu {}, sauvegarde {}", path_text(wow),
                  path_text(save));
}

}  // namespace korvalt::desktop
