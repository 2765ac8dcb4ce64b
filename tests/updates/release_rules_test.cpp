// The release description's rules as tables of cases.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/errors.hpp"
#include "sync/json.hpp"
#include "tests/updates/release_fixture.hpp"
#include "updates/release.hpp"

namespace korvalt::updates {
namespace {

using test::release_of;
// Checks the release rules without any network, by feeding JSON values straight to version_tuple,
// validate_release and linux_download_page. The first two report a broken rule by throwing
// ValueError, and the tables compare its exact message, which shows which rule answered.
// Descriptions start from the valid one built by release_of and are then damaged in one or two
// places. The Linux page lookup is different: unusable input gives the guide address instead of an
// error.
constexpr const char* DIGEST = test::RELEASE_DIGEST;

// Turns the outcome into text so that accepted and refused cases fit one table: "" means accepted.
// Exceptions other than ValueError pass through and fail the test.
std::string message_of(const Json& value) {
    try {
        validate_release(value);
        return "";
    } catch (const ValueError& error) {
        return error.what();
    }
}

TEST(VersionTuple, TheVersionFormat) {
    EXPECT_EQ(version_tuple("0.1.12"), (Version{0, 1, 12}));
    EXPECT_EQ(version_tuple("0.01.012"), (Version{0, 1, 12}));
    // Five digits per group is the longest accepted form, and 00000 reads as 0; the six digits of
    // 0.1.123456 are refused below.
    EXPECT_EQ(version_tuple("99999.00000.7"), (Version{99999, 0, 7}));
    const Json refused[] = {"0.1",
                            "0.1.12.1",
                            "v0.1.12",
                            "0.1.123456",
                            " 0.1.12",
                            "0.1.12\n",
                            "0.1.12 ",
                            "0..1",
                            "0.1.",
                            ".0.1.2",
                            "+0.1.1",
                            "0.-1.1",
                            "0,1,12",
                            "",
                            "0.1.1a",
                            "\xef\xbc\x90.1.1",  // a full-width digit
                            12,
                            0.1,
                            nullptr,
                            Json::array({0, 1, 12})};
    for (const auto& value : refused) {
        SCOPED_TRACE(value.dump());
        try {
            version_tuple(value);
            // ADD_FAILURE lets the loop go on to the remaining values, where FAIL would leave the
            // test.
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "Version de mise à jour invalide.");
        }
    }
}

TEST(VersionTuple, OrderedGroupByGroup) {
    // A text comparison would put "0.1.9" after "0.1.12"; numeric groups do not.
    EXPECT_LT(version_tuple("0.1.9"), version_tuple("0.1.12"));
    EXPECT_GT(version_tuple("0.2.0"), version_tuple("0.1.99"));
    EXPECT_GT(version_tuple("1.0.0"), version_tuple("0.99999.99999"));
    EXPECT_EQ(version_tuple("0.01.13"), version_tuple("0.1.13"));
}

TEST(ValidateRelease, RulesInOrder) {
    const std::string VERSION_BAD = "Version de mise à jour invalide.";
    const std::string PATH_BAD = "Adresse de mise à jour invalide.";
    const std::string DIGEST_BAD = "Empreinte de mise à jour invalide.";
    const std::string SIZE_BAD = "Taille de mise à jour invalide.";
    // Each call starts from a fresh valid release, so cases cannot affect one another. The path
    // keeps naming 0.1.13 even when the version is replaced.
    auto with = [](const char* member, Json value) {
        Json release = release_of("0.1.13");
        release[member] = std::move(value);
        return release;
    };
    auto without = [](const char* member) {
        Json release = release_of("0.1.13");
        release.erase(member);
        return release;
    };
    // Two rules are broken at once; the table expects the version message, so the version must be
    // checked before the size.
    Json bad_version_and_size = with("version", "0.1");
    bad_version_and_size["size"] = 0;
    // Lone surrogate escapes: valid JSON, but no text that could be written back.
    const Json lone_high = decode_json(R"("\ud800")");
    const Json lone_low = decode_json(R"("a\udc00b")");
    Json surrogate_name = release_of("0.1.13");
    // Here the unwritable text is a member's name, not its value, so names must be checked too.
    surrogate_name[lone_high.get<std::string>()] = 1;
    // Expecting the general message for this one fixes that the text check comes before the
    // version check.
    Json surrogate_and_bad_version = with("notes", lone_low);
    surrogate_and_bad_version["version"] = "0.1";
    struct Case {
        Json release;
        std::string message;  // empty: accepted
    };
    const Case cases[] = {
        {release_of("0.1.13"), ""},
        {release_of("0.01.13"), ""},
        {Json::array(), "Description de mise à jour invalide."},
        {"texte", "Description de mise à jour invalide."},
        {nullptr, "Description de mise à jour invalide."},
        {with("notes", lone_high), "Description de mise à jour invalide."},
        {with("notes", Json::array({"ok", Json::object({{"x", lone_low}})})),
         "Description de mise à jour invalide."},
        {surrogate_name, "Description de mise à jour invalide."},
        {surrogate_and_bad_version, "Description de mise à jour invalide."},
        {with("notes", decode_json(R"("\ud83d\ude00 \u00e9")")), ""},  // a pair is a character
        {without("version"), VERSION_BAD},
        {with("version", 13), VERSION_BAD},
        {bad_version_and_size, VERSION_BAD},
        {without("path"), PATH_BAD},
        {with("path", "/downloads/../Korvalt-Sync-0.1.13-Windows-x64.msi"), PATH_BAD},
        {with("path", "https://ailleurs.example/Korvalt-Sync-0.1.13-Windows-x64.msi"), PATH_BAD},
        {with("path", Json::array()), PATH_BAD},
        {without("sha256"), DIGEST_BAD},
        {with("sha256", "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"),
         DIGEST_BAD},
        {with("sha256", std::string(DIGEST).substr(1)), DIGEST_BAD},
        {with("sha256", std::string(DIGEST) + "0"), DIGEST_BAD},
        {with("sha256", std::string(63, 'a') + "g"), DIGEST_BAD},
        {without("size"), SIZE_BAD},
        {with("size", 0), SIZE_BAD},
        {with("size", -1), SIZE_BAD},
        {with("size", MAX_INSTALLER + 1), SIZE_BAD},
        {with("size", true), SIZE_BAD},
        {with("size", 5.0), SIZE_BAD},
        {with("size", "5"), SIZE_BAD},
        {with("size", 1), ""},
        {with("size", MAX_INSTALLER), ""},
    };
    for (const auto& c : cases) {
        // The default dump throws on text that is not valid UTF-8, which the lone surrogate cases
        // would trigger; the replace handler keeps the trace printable.
        SCOPED_TRACE(c.release.dump(-1, ' ', false, Json::error_handler_t::replace));
        EXPECT_EQ(message_of(c.release), c.message);
    }
    // A version with leading zeros must be repeated as written in the path.
    Json zeros = release_of("0.01.13");
    // Both spellings give the tuple 0, 1, 13, yet the path is refused because it is matched
    // against the version's text.
    zeros["path"] = "/downloads/Korvalt-Sync-0.1.13-Windows-x64.msi";
    EXPECT_EQ(message_of(zeros), PATH_BAD);
    // Numbers written with a fraction or an exponent are not integers, as they came,
    // whether decoded as values or kept as their text.
    for (const Numbers numbers : {Numbers::values, Numbers::as_sent}) {
        // 1024.0 equals an allowed size but is refused for its spelling. 1e400 is beyond a double
        // and the thirty-digit number beyond 64 bits; both must end in the size message, not in
        // another error. Plain 1024 is the control showing that the rest of the text is valid.
        for (const char* size : {"5.0", "5e0", "1E3", "1024.0", "-0", "1.50", "1e400",
                                 "123456789012345678901234567890", "1024"}) {
            Json decoded = decode_json(R"({"version": "0.1.13", "path": "/downloads/Korvalt-Sync-)"
                                       R"(0.1.13-Windows-x64.msi", "sha256": ")" +
                                           std::string(DIGEST) + R"(", "size": )" + size + "}",
                                       numbers);
            // The string_view makes this compare characters; two const char* would compare
            // addresses.
            EXPECT_EQ(message_of(decoded), std::string_view(size) == "1024" ? "" : SIZE_BAD)
                << size;
        }
    }
    // Extra numbers kept as their text do not matter to the rules.
    Json extra = decode_json(R"({"n": [1E2, 123456789012345678901234567890]})", Numbers::as_sent);
    // Kept in a named variable because items() refers to the object it walks; a temporary could be
    // gone before the loop body runs.
    const Json members = release_of("0.1.13");
    for (const auto& [key, value] : members.items()) extra[key] = value;
    EXPECT_EQ(message_of(extra), "");
}

TEST(ValidateRelease, ReturnsTheSameDescription) {
    Json release = release_of("0.1.13");
    release["notes"] = "Améliorations";
    // Equal addresses prove that the argument itself is returned, not a copy. The additional
    // "notes" member is accepted.
    EXPECT_EQ(&validate_release(release), &release);
}

TEST(LinuxDownloadPage, APathOnTheSameSiteElseTheGuide) {
    const std::string site = "https://korvalt.example";
    const std::string guide = site + "/guide/synchronisation";
    // Accepted paths are appended to the site unchanged, query and fragment included.
    const std::pair<const char*, std::string> cases[] = {
        {R"({"linux_page": "/telecharger/linux"})", site + "/telecharger/linux"},
        {R"({"linux_page": "/t/linux?v=0.1.13#deb"})", site + "/t/linux?v=0.1.13#deb"},
        {R"({"version": "0.1.13"})", guide},  // none
        {R"({"linux_page": 7})", guide},      // not a text
        {R"({"linux_page": ""})", guide},
        {R"({"linux_page": "/"})", guide},                           // nothing named
        {R"({"linux_page": "https://ailleurs.example/x"})", guide},  // another site
        {R"({"linux_page": "//ailleurs.example/x"})", guide},        // the same, scheme-relative
        {R"({"linux_page": "/\\ailleurs.example"})", guide},         // browsers read \ as /
        {R"({"linux_page": "/a b"})", guide},
        {R"({"linux_page": "/a\"b"})", guide},
        {R"({"linux_page": "/a\nb"})", guide},
        {R"({"linux_page": "/é"})", guide},
        {R"([1])", guide},
    };
    for (const auto& [description, expected] : cases) {
        EXPECT_EQ(linux_download_page(Json::parse(description), site), expected) << description;
    }
    // The slash counts towards the length: 1 + 1999 = 2000 characters pass, and one more falls
    // back to the guide.
    EXPECT_EQ(
        linux_download_page(Json::object({{"linux_page", "/" + std::string(1999, 'a')}}), site),
        site + "/" + std::string(1999, 'a'));
    EXPECT_EQ(
        linux_download_page(Json::object({{"linux_page", "/" + std::string(2000, 'a')}}), site),
        guide);
}

}  // namespace
}  // namespace korvalt::updates
