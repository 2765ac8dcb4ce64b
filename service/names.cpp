#include "service/names.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <memory>
#include <stdexcept>

#include "sync/unicode.hpp"

namespace korvalt::service {
namespace {

constexpr std::string_view BLANKS = " \t\n\r\f\v";

// The spoof checker is made once and only read afterwards: ICU allows reading one
// checker from several threads at once.
const USpoofChecker& spoof_checker() {
    static const USpoofChecker* const checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* made = uspoof_open(&status);
        if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
        return made;
    }();
    return *checker;
}

const icu::Normalizer2& nfc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* form = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
    return *form;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A character that is drawn: a letter, a digit, a punctuation mark or a symbol (the
// refused ones aside). Marks, spaces and everything invisible are not.
bool is_visible(UChar32 code) {
    const auto category = U_GET_GC_MASK(code);
    return (category & (U_GC_L_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

}  // namespace

bool is_refused_in_name(char32_t code) {
    const auto c = static_cast<UChar32>(code);
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:         // Cc
        case U_FORMAT_CHAR:          // Cf
        case U_LINE_SEPARATOR:       // Zl
        case U_PARAGRAPH_SEPARATOR:  // Zp
        case U_SPACE_SEPARATOR:      // Zs: only U+0020 is let through below
        case U_UNASSIGNED:           // Cn, noncharacters included
        case U_PRIVATE_USE_CHAR:     // Co
        case U_SURROGATE:            // Cs
            return code != U' ';     // the one space a name may hold, between its words
        default:
            break;
    }
    // Letters and symbols that draw nothing: the Hangul fillers (also default
    // ignorable, but refused whatever a later Unicode says) and the blank braille
    // pattern.
    if (code == 0x115F || code == 0x1160 || code == 0x3164 || code == 0xFFA0 || code == 0x2800)
        return true;
    return code != U' ' && (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
                            u_hasBinaryProperty(c, UCHAR_WHITE_SPACE));
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
    if (!unicode::valid_utf8(text)) return std::nullopt;
    std::u32string codes;
    codes.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) codes.push_back(unicode::next(text, at));
    return codes;
}

CheckedName check_name(std::string_view raw, std::size_t limit) {
    // ASCII bytes never occur inside a longer UTF-8 sequence: trimming them first
    // cannot cut a character in two.
    const auto first = raw.find_first_not_of(BLANKS);
    const std::string_view trimmed =
        first == std::string_view::npos
            ? std::string_view()
            : raw.substr(first, raw.find_last_not_of(BLANKS) - first + 1);
    if (!unicode::valid_utf8(trimmed)) return {NameVerdict::refused, {}};
    if (trimmed.empty()) return {NameVerdict::empty, {}};
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString name =
        nfc().normalize(icu::UnicodeString::fromUTF8(
                            icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size()))),
                        status);
    if (U_FAILURE(status)) return {NameVerdict::refused, {}};
    bool visible = false;
    std::size_t length = 0;
    for (int32_t at = 0; at < name.length(); at = name.moveIndex32(at, 1)) {
        const UChar32 code = name.char32At(at);
        if (is_refused_in_name(static_cast<char32_t>(code))) return {NameVerdict::refused, {}};
        visible = visible || is_visible(code);
        ++length;
    }
    if (!visible) return {NameVerdict::refused, {}};
    if (length > limit) return {NameVerdict::too_long, {}};
    return {NameVerdict::accepted, utf8(name)};
}

std::string fold_ascii(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

std::string look_alike_key(std::string_view name) {
    icu::UnicodeString folded = icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    folded.foldCase(U_FOLD_CASE_DEFAULT);  // full case folding: "ß" and "SS" alike
    icu::UnicodeString skeleton;
    UErrorCode status = U_ZERO_ERROR;
    uspoof_getSkeletonUnicodeString(&spoof_checker(), 0, folded, skeleton, &status);
    if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
    return utf8(skeleton);
}

}  // namespace korvalt::service
