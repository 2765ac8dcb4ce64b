/*
 * Builds an ordered list of existing Wine prefixes and picks the first that holds the game folder.
 * The places to look come in through PrefixPlaces, so the search itself reads no environment
 * variables. Steam's part takes two steps: the known Steam roots are gathered with the libraries
 * named in their list files, then each library's compatdata folder is searched for prefixes. The
 * list files go through a small tokenizer and a tolerant parser, which skips what it does not use.
 * Folders that are missing or cannot be read count as absent, and the search goes on.
 */
#include "sync/wine_prefixes.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <set>
#include <system_error>
#include <tuple>

#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace korvalt {
namespace {

namespace fs = std::filesystem;

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// The folders directly in `parent`, by name; numbers (Steam's app ids) in numeric order.
std::vector<fs::path> sub_folders(const fs::path& parent) {
    std::vector<fs::path> found;
    std::error_code error;
    // A parent that cannot be opened gives an empty list; an error midway ends the walk and keeps
    // the folders found so far.
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        std::error_code type_error;
        if (it->is_directory(type_error)) found.push_back(it->path());
    }
    // The length stands in for the numeric value, so no conversion can overflow: 570 (3 digits)
    // comes before 1091500 (7 digits), which plain text order would reverse.
    auto key = [](const fs::path& path) {
        const std::string name = path.filename().string();
        const bool number = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
        // Numbers first, shorter (smaller) before longer, then by text.
        return std::make_tuple(!number, number ? name.size() : 0, name);
    };
    // Directory iteration has no specified order; sorting makes the search give the same result on
    // every run.
    std::sort(found.begin(), found.end(),
              [&key](const fs::path& a, const fs::path& b) { return key(a) < key(b); });
    return found;
}

// A library list is a few hundred bytes.
constexpr std::size_t LIBRARY_LIST_LIMIT = 1 << 20;

// The tokens of Valve's KeyValues text: quoted or bare strings, and braces.
struct Token {
    enum Kind { TEXT, OPEN, CLOSE } kind;
    std::string text;
};

// Accepts any text without failing: a quoted string left open runs to the end of the text, and
// matching the braces is left to the parser.
std::vector<Token> tokens_of(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '{' || c == '}') {
            tokens.push_back({c == '{' ? Token::OPEN : Token::CLOSE, {}});
            ++i;
        } else if (c == '"') {
            std::string value;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // A backslash takes the next character with it, so an escaped quote does not end
                // the string and a doubled backslash gives one.
                if (text[i] == '\\' && i + 1 < text.size()) {
                    const char escaped = text[++i];
                    value += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
                } else {
                    value += text[i];
                }
            }
            ++i;  // the closing quote
            tokens.push_back({Token::TEXT, std::move(value)});
        } else {
            std::string value;
            // The branches above have taken white space, quotes and braces, so this loop consumes
            // at least one character and the outer loop moves on. Two slashes inside a bare word
            // stay part of it.
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
                   text[i] != '"' && text[i] != '{' && text[i] != '}')
                value += text[i++];
            tokens.push_back({Token::TEXT, std::move(value)});
        }
    }
    return tokens;
}

bool is_number(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

bool same_word(const std::string& a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Where Steam keeps its own files: native installs, then Flatpak's.
std::vector<fs::path> steam_roots(const PrefixPlaces& places) {
    // Several of these paths may be links to one folder; wine_prefixes() drops the resulting
    // repeats.
    const fs::path data_home =
        places.xdg_data_home ? *places.xdg_data_home : places.home / ".local" / "share";
    const fs::path flatpak = places.home / ".var" / "app" / "com.valvesoftware.Steam";
    return {places.home / ".steam" / "steam",
            places.home / ".steam" / "root",
            data_home / "Steam",
            flatpak / ".local" / "share" / "Steam",
            flatpak / "data" / "Steam",
            flatpak / ".steam" / "steam"};
}

const fs::path GAME_IN_PREFIX =
    fs::path("drive_c") / "Program Files (x86)" / "World of Warcraft" / "_forever_";

}  // namespace

PrefixPlaces PrefixPlaces::from_environment() {
    PrefixPlaces places;
    places.home = platform::home_dir();
    // An empty WINEPREFIX counts as unset.
    if (auto value = platform::get_env("WINEPREFIX"); value && !value->empty())
        places.wineprefix = fs::u8path(*value);
    // Relative values are to be ignored, as the XDG rules say.
    if (auto value = platform::get_env("XDG_DATA_HOME");
        value && !value->empty() && fs::u8path(*value).is_absolute())
        places.xdg_data_home = fs::u8path(*value);
    return places;
}

std::vector<fs::path> steam_library_folders(std::string_view vdf) {
    const std::vector<Token> tokens = tokens_of(vdf);
    std::vector<fs::path> libraries;
    // "libraryfolders" { "0" { "path" "…" … } "1" "…" … }
    if (tokens.size() < 2 || tokens[0].kind != Token::TEXT ||
        !same_word(tokens[0].text, "libraryfolders") || tokens[1].kind != Token::OPEN)
        return libraries;
    // Skips the list's name and its opening brace; from here the tokens are read as a key followed
    // by a value or a block.
    std::size_t i = 2;
    while (i < tokens.size() && tokens[i].kind == Token::TEXT) {
        const std::string& key = tokens[i].text;
        if (i + 1 >= tokens.size()) break;
        const Token& value = tokens[i + 1];
        if (value.kind == Token::TEXT) {  // the older form: "1" "/path"
            // Other settings can stand beside the libraries in this form, so a pair counts only
            // when its key is a number.
            if (is_number(key) && !value.text.empty())
                libraries.emplace_back(fs::u8path(value.text));
            i += 2;
        } else if (value.kind == Token::OPEN) {
            // Starts inside the block at depth 1 and stops just past the matching brace. If the
            // text ends first, a path already read is still used.
            std::size_t j = i + 2;
            int depth = 1;
            std::optional<std::string> path;
            while (j < tokens.size() && depth > 0) {
                if (tokens[j].kind == Token::OPEN) {
                    ++depth;
                    ++j;
                } else if (tokens[j].kind == Token::CLOSE) {
                    --depth;
                    ++j;
                } else {
                    // At depth 1 a key and its text value are taken together, so a value that
                    // happens to be "path" is not read as a key. Tokens in nested blocks are
                    // passed one by one and ignored, as is a key that opens a block.
                    const bool member =
                        depth == 1 && j + 1 < tokens.size() && tokens[j + 1].kind == Token::TEXT;
                    if (member && same_word(tokens[j].text, "path")) path = tokens[j + 1].text;
                    j += member ? 2 : 1;
                }
            }
            if (is_number(key) && path && !path->empty()) libraries.emplace_back(fs::u8path(*path));
            i = j;
        } else {
            break;
        }
    }
    return libraries;
}

std::vector<fs::path> wine_prefixes(const PrefixPlaces& places) {
    std::vector<fs::path> prefixes;
    std::set<fs::path> seen;
    auto add = [&](const fs::path& prefix) {
        if (!is_folder(prefix / "drive_c")) return;
        std::error_code error;
        // Resolves links so that one folder reached by two paths is listed once. The path kept is
        // the first one tried, as it was built, not the resolved one.
        fs::path identity = fs::weakly_canonical(prefix, error);
        if (error) identity = prefix;
        if (seen.insert(identity).second) prefixes.push_back(prefix);
    };

    // The order of these calls is the order of the result, and find_game_in_prefixes() takes the
    // first match, so moving one changes which game folder wins.
    if (places.wineprefix) add(*places.wineprefix);
    add(places.home / ".wine");
    for (const fs::path& game : sub_folders(places.home / "Games")) add(game);

    std::vector<fs::path> libraries;
    for (const fs::path& root : steam_roots(places)) {
        if (!is_folder(root)) continue;
        // The root is itself a library, searched even when its list is missing or unreadable.
        libraries.push_back(root);
        for (const fs::path& list :
             {root / "steamapps" / "libraryfolders.vdf", root / "config" / "libraryfolders.vdf"}) {
            // Only a regular file is a list: a pipe there would hold the search for good.
            if (auto text = platform::read_regular_file(list, LIBRARY_LIST_LIMIT)) {
                const auto listed = steam_library_folders(*text);
                libraries.insert(libraries.end(), listed.begin(), listed.end());
            }
        }
    }
    // A library may appear here several times, from its root and from both lists; add() discards
    // prefixes already seen.
    for (const fs::path& library : libraries) {
        // Proton keeps one folder per app id, with the prefix in its pfx folder. All of them are
        // tried, as the game may have been added to Steam under any id.
        for (const fs::path& app : sub_folders(library / "steamapps" / "compatdata"))
            add(app / "pfx");
    }
    return prefixes;
}

std::optional<fs::path> find_game_in_prefixes(const PrefixPlaces& places) {
    for (const fs::path& prefix : wine_prefixes(places)) {
        // A prefix without the game is passed over, so an empty default prefix does not hide a
        // later one that has it.
        if (is_folder(prefix / GAME_IN_PREFIX)) return prefix / GAME_IN_PREFIX;
    }
    return std::nullopt;
}

}  // namespace korvalt
