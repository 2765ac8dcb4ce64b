#include "windows_app/logic/notices.hpp"

#include "sync/unicode.hpp"
#include "windows_app/logic/display_text.hpp"

namespace korvalt::desktop {
namespace {

std::size_t units(char32_t code) {
    return code > 0xFFFF ? 2 : 1;
}

// `text` cut before a character (never between a character and its marks) so that it
// takes at most `limit` UTF-16 units with the "…" that ends it.
std::string cut_to_units(std::string_view text, std::size_t limit) {
    if (utf16_length(text) <= limit) return std::string(text);
    std::size_t taken = 0;
    std::size_t end = 0;  // the last cut within the limit, before a character
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t code = unicode::next(text, at);
        if (!unicode::is_combining(code)) end = start;
        taken += units(code);
        if (taken > limit - 1) break;  // one unit stays for the ellipsis
    }
    std::string cut(text.substr(0, end));
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    return cut + "…";
}

}  // namespace

std::size_t utf16_length(std::string_view text) {
    std::size_t length = 0;
    for (std::size_t at = 0; at < text.size();) length += units(unicode::next(text, at));
    return length;
}

namespace {

// Windows keeps 63 units of a notice's title and 255 of its text and drops the rest
// where it falls: the texts are cut within them first, at a character, with "…". No
// part of them reads as markup where the system would take it for some.
NoticeText notice(std::string_view title, std::string_view body) {
    return {cut_to_units(inert_markup(title), NOTICE_TITLE_LIMIT),
            cut_to_units(inert_markup(body), NOTICE_BODY_LIMIT)};
}

}  // namespace

NoticeText challenge_notice(std::string_view challenger) {
    return notice("Défi classé", display_name(challenger) + " te défie.");
}

NoticeText update_notice(std::string_view version) {
    return notice("Mise à jour disponible",
                  "Korvalt Sync " + display_text(version, NAME_LIMIT) + " est disponible.");
}

NoticeText sync_stopped_notice(std::string_view status) {
    return notice("Synchronisation arrêtée", display_text(status, LINE_LIMIT));
}

NoticeText still_running_notice() {
    return notice("Korvalt Sync continue en arrière-plan.", "Quitter est dans le menu de l’icône.");
}

NoticeText crashed_notice() {
    return notice("Korvalt Sync",
                  "Korvalt Sync s’est arrêté de façon inattendue lors de sa dernière utilisation. "
                  "Cliquez ici pour voir le rapport de diagnostic.");
}

bool NoticeRules::admit(Notice kind, std::string_view key, WindowState window) {
    bool out_of_sight = false;
    switch (kind) {
        case Notice::challenge:
            // Any window but the one the player is working in: a challenge is answered
            // within minutes.
            out_of_sight = window != WindowState::active;
            break;
        case Notice::update:
        case Notice::still_running:
        case Notice::sync_stopped:
        case Notice::crashed:
            out_of_sight = window == WindowState::hidden;
            break;
    }
    if (!out_of_sight) return false;
    return shown_.emplace(kind, std::string(key)).second;
}

void NoticeTargets::shown(std::optional<std::uint32_t> id, NoticeTarget target) {
    if (id) {
        named_[*id] = target;
        return;
    }
    // A later notice about the same window takes the place of the earlier one.
    std::erase(unnamed_, target);
    unnamed_.push_back(target);
}

std::vector<NoticeTarget> NoticeTargets::clicked(std::optional<std::uint32_t> id) {
    if (!id) return std::exchange(unnamed_, {});
    const auto found = named_.find(*id);
    if (found == named_.end()) return {};
    const NoticeTarget target = found->second;
    named_.erase(found);
    return {target};
}

void NoticeTargets::closed(std::uint32_t id) {
    named_.erase(id);
}

std::string tray_tooltip(std::string_view status) {
    return cut_to_units(inert_markup("Korvalt Sync · " + display_text(status, LINE_LIMIT)),
                        TOOLTIP_LIMIT);
}

}  // namespace korvalt::desktop
