/*
 * Splits a form body into decoded name and value pairs, kept in the order they came, and answers
 * lookups by scanning them. The constructor cuts at "&" and then at the first "=" before
 * decode_part runs, so an escaped "%26" or "%3D" stays part of the data instead of separating
 * fields.
 */
#include "service/form_body.hpp"

#include <algorithm>

namespace korvalt::service {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Outside the range 0 to 15, so the caller can tell a bad digit from a zero.
    return -1;
}

std::string decode_part(std::string_view part) {
    std::string out;
    out.reserve(part.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // The bound is tested before the digits are read: "%4" at the end yields -1 and
            // throws. "%C3" gives 12 * 16 + 3 = 195, added as one byte.
            const int high = i + 2 < part.size() ? hex_value(part[i + 1]) : -1;
            const int low = i + 2 < part.size() ? hex_value(part[i + 2]) : -1;
            if (high < 0 || low < 0) throw ValueError("Échappement « % » invalide.");
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

FormFields::FormFields(std::string_view body, std::size_t most) {
    while (!body.empty()) {
        const auto end = body.find('&');
        const std::string_view piece = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        if (piece.empty()) continue;
        // Empty pieces do not count: with `most` at 2, "a=1&&b=2&c=3" throws at c, before c is
        // decoded.
        if (fields_.size() == most) throw TooManyFields("Trop de champs de formulaire.");
        const auto equals = piece.find('=');
        // Decoded before the duplicate check, so "a=1&%61=2" counts as the name a given twice.
        std::string name = decode_part(piece.substr(0, equals));
        std::string value = equals == std::string_view::npos
                                ? std::string()
                                : decode_part(piece.substr(equals + 1));
        if (name.empty()) throw ValueError("Champ de formulaire sans nom.");
        // The name is not echoed: it may not be text at all.
        if (get(name)) throw ValueError("Champ de formulaire en double.");
        fields_.emplace_back(std::move(name), std::move(value));
    }
}

std::optional<std::string> FormFields::get(std::string_view name) const {
    for (const auto& [field, value] : fields_) {
        if (field == name) return value;
    }
    return std::nullopt;
}

// A form without fields passes, whatever the names.
bool FormFields::only(std::initializer_list<std::string_view> names) const {
    return std::all_of(fields_.begin(), fields_.end(), [&](const auto& field) {
        return std::find(names.begin(), names.end(), field.first) != names.end();
    });
}

}  // namespace korvalt::service
