// A publisher's name: the whole subject name of a code-signing certificate, every
// attribute of it, read from the certificate's encoding (DER) or from the text of the
// build's setting KORVALT_ACCEPTED_PUBLISHERS.
//
// The setting is read here alone: by the program, and at configure time by a small
// host tool built from this file (cmake/KorvaltPublishers.cmake), so that a build
// never carries a text its program would refuse. Nothing here needs more than the C++
// library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalt::updates {

// One attribute of a name: its type as an object identifier in dotted form
// ("2.5.4.3" for CN) and its value as UTF-8.
struct NameAttribute {
    std::string type;
    std::string value;

    bool operator==(const NameAttribute&) const = default;
};

// Every attribute of a name, in the order of its encoding (or of the setting's text).
using Name = std::vector<NameAttribute>;

inline constexpr const char* COMMON_NAME = "2.5.4.3";
inline constexpr const char* ORGANIZATION = "2.5.4.10";

// The names of `text`, one per entry: entries separated by ";", each made of
// attributes "TYPE=value" separated by ","; a backslash keeps the next character as
// it is ("\," a comma and "\;" a semicolon in a value, "\\" a backslash), blanks
// around a type or a value do not count unless escaped. TYPE is one of the usual
// keywords, in any case (CN, O, OU, C, L, ST or S, STREET, SERIALNUMBER, E or
// EMAILADDRESS, DC, UID, TITLE, SN, GIVENNAME or GN, POSTALCODE, BUSINESSCATEGORY,
// ORGANIZATIONIDENTIFIER, JURISDICTIONC, JURISDICTIONST, JURISDICTIONL), or an object
// identifier ("2.5.4.97", "OID.2.5.4.97"). An attribute may come more than once; each
// entry needs a CN and an O. Blank entries are skipped. Anything else is the
// ValueError "Éditeur accepté invalide : {entry}", the entry as written.
std::vector<Name> parse_publishers(std::string_view text);

// The name encoded (DER) in `der`, a certificate's subject; nullopt when it is not a
// well-formed name or holds a value of a kind that is no text.
std::optional<Name> decode_name(std::string_view der);

// Whether the two names have the same attributes, each as often, in any order: the
// setting's text need not follow the certificate's order.
bool same_attributes(const Name& a, const Name& b);

// Whether the name has a CN and an O that are not empty.
bool names_someone(const Name& name);

// The name for the journal: "CN=…, O=…" in its own order, a control character as
// "\xNN".
std::string name_text(const Name& name);

}  // namespace korvalt::updates
