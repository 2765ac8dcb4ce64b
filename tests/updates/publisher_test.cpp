// The publisher decision over real signed packages, with the Linux stand-in for the
// system's verification (tests/updates/signing_kit.hpp): osslsigncode against a test
// authority made for the run. And the accepted identities' setting: the program's
// parser, and the configure-time check that runs the same parser on the same texts.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <optional>

#include "platform/errors.hpp"
#include "platform/held_file.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/updates/signing_kit.hpp"
#include "updates/publisher.hpp"
#include "updates/publisher_name.hpp"

namespace korvalt::updates {
namespace {

namespace fs = std::filesystem;
using State = platform::Signature::State;

TEST(Publisher, TheStandInChecksDigestChainAndSigner) {
    const auto& kit = test::signed_packages();
    const struct {
        fs::path package;
        State state;
        std::string signer;
    } cases[] = {
        {kit.unsigned_msi, State::none, {}},
        {kit.ours_msi, State::valid, kit.ours.certificate},
        {kit.other_msi, State::valid, kit.other.certificate},
        {kit.changed_msi, State::invalid, kit.ours.certificate},
    };
    for (const auto& c : cases) {
        const auto signature = test::standin_signature(c.package, kit.authority);
        EXPECT_EQ(signature.state, c.state) << c.package;
        EXPECT_EQ(signature.signer, c.signer) << c.package;
    }
    // The impostor's certificate has our name, but not our authority.
    const auto impostor = test::standin_signature(kit.impostor_msi, kit.authority);
    EXPECT_EQ(impostor.state, State::invalid);
    EXPECT_NE(impostor.signer, kit.ours.certificate);
}

std::string decoded(const std::string& subject) {
    const auto name = decode_name(subject);
    return name ? name_text(*name) : "(illisible)";
}

TEST(Publisher, TheStandInReadsTheSignersWholeSubjectAndUsage) {
    const auto& kit = test::signed_packages();
    const struct {
        fs::path package;
        const char* name;  // the subject, decoded
        bool code_signing;
    } cases[] = {
        {kit.ours_msi, "CN=Korvalt, O=Korvalt", true},
        {kit.renewed_msi, "CN=Korvalt, O=Korvalt", true},
        {kit.other_msi, "CN=Autre éditeur, O=Autre éditeur", true},
        {kit.other_usage_msi, "CN=Korvalt, O=Korvalt", false},
        {kit.with_country_msi, "CN=Korvalt, O=Korvalt, C=FR", true},
        {kit.with_locality_msi, "CN=Korvalt, O=Korvalt, L=Lyon", true},
        {kit.with_serial_msi, "SERIALNUMBER=RCS 123 456 789, CN=Korvalt, O=Korvalt", true},
        {kit.second_o_msi, "CN=Korvalt, O=Korvalt, O=Autre éditeur", true},
        {kit.nul_cn_msi, "CN=Korvalt\\x00Autre éditeur, O=Korvalt", true},
    };
    const std::string ours = test::subject_of(kit.ours.certificate);
    for (const auto& c : cases) {
        const auto signature = test::standin_signature(c.package, kit.authority);
        // All valid: only the publisher decision tells them apart.
        EXPECT_EQ(signature.state, State::valid) << c.package;
        EXPECT_EQ(decoded(signature.subject), c.name) << c.package;
        EXPECT_EQ(signature.code_signing, c.code_signing) << c.package;
    }
    // A renewal has a new certificate and the same name, byte for byte.
    EXPECT_NE(kit.renewed.certificate, kit.ours.certificate);
    EXPECT_EQ(test::standin_signature(kit.renewed_msi, kit.authority).subject, ours);
    EXPECT_NE(test::standin_signature(kit.with_locality_msi, kit.authority).subject, ours);
}

// The publisher is the signer's whole subject name, not its certificate: a renewal (a
// new key, the same name) is accepted; a name that shares only the CN, O and C with
// ours, of the same authority, is not. The build's further identities are whole names
// too, and a setting that does not parse refuses every package with the parser's text.
TEST(Publisher, OnlyPackagesSignedByTheProgramsOwnPublisher) {
    const auto& kit = test::signed_packages();
    const platform::Signature unsigned_program;
    const platform::Signature ours = test::signed_program(kit.ours);
    const platform::Signature renewed = test::signed_program(kit.renewed);
    platform::Signature broken = ours;
    broken.state = State::invalid;
    // A program whose own certificate names no one accepts no one, not even a package
    // whose signer names no one either.
    platform::Signature nameless = ours;
    nameless.subject = std::string("\x30\x00", 2);  // a name without any attribute
    const std::string bad_setting = "CN=Korvalt,O=Korvalt,OU";
    const std::string unreadable = "Éditeur accepté invalide : " + bad_setting;
    const struct {
        const char* what;
        platform::Signature program;
        fs::path package;
        std::string accepted;
        std::string refusal;  // empty: accepted
    } cases[] = {
        {"unsigned program, unsigned package", unsigned_program, kit.unsigned_msi, "", ""},
        {"unsigned program, another publisher", unsigned_program, kit.other_msi, "", ""},
        {"signed program, same certificate", ours, kit.ours_msi, "", ""},
        {"signed program, renewed certificate", ours, kit.renewed_msi, "", ""},
        {"renewed program, the certificate before", renewed, kit.ours_msi, "", ""},
        {"signed program, unsigned package", ours, kit.unsigned_msi, "", NOT_FROM_PUBLISHER},
        {"signed program, other subject of the same authority", ours, kit.other_msi, "",
         NOT_FROM_PUBLISHER},
        {"signed program, our name from an untrusted authority", ours, kit.impostor_msi, "",
         NOT_FROM_PUBLISHER},
        {"signed program, our name without the code-signing usage", ours, kit.other_usage_msi, "",
         NOT_FROM_PUBLISHER},
        {"signed program, package changed after signing", ours, kit.changed_msi, "",
         NOT_FROM_PUBLISHER},
        // Our CN, O (and no C), and more: another company of the same name.
        {"signed program, our name with a country", ours, kit.with_country_msi, "",
         NOT_FROM_PUBLISHER},
        {"signed program, our name with a locality", ours, kit.with_locality_msi, "",
         NOT_FROM_PUBLISHER},
        {"signed program, our name with a registration number", ours, kit.with_serial_msi, "",
         NOT_FROM_PUBLISHER},
        {"signed program, our name with a second O", ours, kit.second_o_msi, "",
         NOT_FROM_PUBLISHER},
        {"signed program, our CN followed by a NUL and more", ours, kit.nul_cn_msi, "",
         NOT_FROM_PUBLISHER},
        {"program whose certificate names no one", nameless, kit.ours_msi, "", NOT_FROM_PUBLISHER},
        // The build's further identities: whole names, in any order.
        {"accepted identity", ours, kit.other_msi, "CN=Autre éditeur,O=Autre éditeur", ""},
        {"accepted identity in another order", ours, kit.other_msi,
         "CN=Ancien,O=Ancien; o = Autre éditeur , CN=Autre éditeur", ""},
        {"accepted identity, whole", ours, kit.with_locality_msi, "L=Lyon,CN=Korvalt,O=Korvalt",
         ""},
        {"accepted identity without the locality", renewed, kit.with_locality_msi,
         "CN=Korvalt,O=Korvalt", NOT_FROM_PUBLISHER},
        {"accepted identity with one of the two O", ours, kit.second_o_msi,
         "CN=Korvalt,O=Autre éditeur", NOT_FROM_PUBLISHER},
        {"accepted identity, CN up to the NUL", ours, kit.nul_cn_msi, "CN=Korvalt,O=Korvalt",
         NOT_FROM_PUBLISHER},
        // A setting that does not parse: no package, not even ours; an unsigned program
        // has no use for it.
        {"setting that does not parse", ours, kit.ours_msi, bad_setting, unreadable},
        {"setting that does not parse, another publisher", ours, kit.other_msi, bad_setting,
         unreadable},
        {"setting that does not parse, unsigned program", unsigned_program, kit.ours_msi,
         bad_setting, ""},
        // The program's own signature is the trouble, whatever the package.
        {"program whose own signature fails", broken, kit.ours_msi, "", OWN_SIGNATURE_UNVERIFIED},
        {"program whose own signature fails, unsigned package", broken, kit.unsigned_msi, "",
         OWN_SIGNATURE_UNVERIFIED},
    };
    for (const auto& c : cases) {
        const platform::HeldFile held(c.package);
        auto check = test::standin_check(c.program, kit.authority);
        check.accepted = c.accepted;
        if (c.refusal.empty()) {
            EXPECT_NO_THROW(check_publisher(held, check)) << c.what;
        } else {
            try {
                check_publisher(held, check);
                ADD_FAILURE() << c.what << ": accepted";
            } catch (const ValueError& error) {
                EXPECT_EQ(error.what(), c.refusal) << c.what;
            }
        }
    }
}

// Names encoded by libcrypto with each kind of string a certificate may use: the
// decoded text is the same whatever the kind, so an accepted identity matches its
// certificate however the authority encoded it; an encoding cut short or followed by
// more is no name.
TEST(PublisherName, EachKindOfStringDecodesToItsText) {
    const auto encoded = [](int kind, const std::string& bytes) {
        X509_NAME* name = X509_NAME_new();
        X509_NAME_add_entry_by_txt(name, "CN", kind,
                                   reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()), -1, 0);
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Korvalt"), -1, -1, 0);
        unsigned char* out = nullptr;
        const int length = i2d_X509_NAME(name, &out);
        std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
        OPENSSL_free(out);
        X509_NAME_free(name);
        return der;
    };
    const Name zurich = {{COMMON_NAME, "Zürich"}, {ORGANIZATION, "Korvalt"}};
    const struct {
        const char* what;
        std::string der;
        Name name;
    } cases[] = {
        {"UTF8String", encoded(MBSTRING_UTF8, "Zürich"), zurich},
        {"BMPString", encoded(V_ASN1_BMPSTRING, std::string("\0Z\0\xfc\0r\0i\0c\0h", 12)), zurich},
        {"UniversalString",
         encoded(V_ASN1_UNIVERSALSTRING,
                 std::string("\0\0\0Z\0\0\0\xfc\0\0\0r\0\0\0i\0\0\0c\0\0\0h", 24)),
         zurich},
        {"TeletexString (Latin-1)", encoded(V_ASN1_T61STRING, "Z\xfcrich"), zurich},
        {"PrintableString",
         encoded(V_ASN1_PRINTABLESTRING, "Korvalt"),
         {{COMMON_NAME, "Korvalt"}, {ORGANIZATION, "Korvalt"}}},
    };
    for (const auto& c : cases) {
        const auto name = decode_name(c.der);
        ASSERT_TRUE(name) << c.what;
        EXPECT_EQ(*name, c.name) << c.what;
        EXPECT_FALSE(decode_name(c.der.substr(0, c.der.size() - 1))) << c.what;
        EXPECT_FALSE(decode_name(c.der + '\0')) << c.what;
    }
    EXPECT_EQ(decode_name(std::string("\x30\x00", 2)), Name{});
    EXPECT_FALSE(decode_name(""));
}

// The setting's texts, each with the names it gives or the entry the parser refuses.
struct SettingCase {
    const char* text;
    std::vector<Name> names;
    const char* refused_entry = nullptr;
};

std::vector<SettingCase> setting_cases() {
    const auto cn = [](std::string v) { return NameAttribute{COMMON_NAME, std::move(v)}; };
    const auto o = [](std::string v) { return NameAttribute{ORGANIZATION, std::move(v)}; };
    const auto attribute = [](const char* type, std::string v) {
        return NameAttribute{type, std::move(v)};
    };
    return {
        {"", {}},
        {" ; ", {}},
        {"CN=Korvalt,O=Korvalt", {{cn("Korvalt"), o("Korvalt")}}},
        // The format of earlier versions, which still parses.
        {" O = Korvalt\\, SAS , CN=Korvalt Sync ,C=FR;CN=Ancien,O=Ancien",
         {{o("Korvalt, SAS"), cn("Korvalt Sync"), attribute("2.5.4.6", "FR")},
          {cn("Ancien"), o("Ancien")}}},
        // Every attribute of a whole name, repeated ones too.
        {"CN=Korvalt,OU=Jeux,O=Korvalt,L=Lyon,ST=Rhône,SERIALNUMBER=123",
         {{cn("Korvalt"), attribute("2.5.4.11", "Jeux"), o("Korvalt"), attribute("2.5.4.7", "Lyon"),
           attribute("2.5.4.8", "Rhône"), attribute("2.5.4.5", "123")}}},
        {"CN=Korvalt,O=Korvalt,O=Autre,OU=A,OU=B",
         {{cn("Korvalt"), o("Korvalt"), o("Autre"), attribute("2.5.4.11", "A"),
           attribute("2.5.4.11", "B")}}},
        {"cn=K,o=K,s=Rhône,2.5.4.97=VATFR-1,OID.1.3.6.1.4.1.311.60.2.1.3=FR",
         {{cn("K"), o("K"), attribute("2.5.4.8", "Rhône"), attribute("2.5.4.97", "VATFR-1"),
           attribute("1.3.6.1.4.1.311.60.2.1.3", "FR")}}},
        // A backslash keeps the next character: a ";" does not end the entry.
        {"CN=Korvalt\\; Studio,O=Korvalt;CN=B,O=B",
         {{cn("Korvalt; Studio"), o("Korvalt")}, {cn("B"), o("B")}}},
        {"CN=\\ Korvalt\\ ,O=K\\\\,L=a=b",
         {{cn(" Korvalt "), o("K\\"), attribute("2.5.4.7", "a=b")}}},
        // Refused, the entry named as written.
        {"CN=Korvalt", {}, "CN=Korvalt"},
        {"O=Korvalt", {}, "O=Korvalt"},
        {"CN=Korvalt,O=", {}, "CN=Korvalt,O="},
        {"CN=Korvalt,O=Korvalt,OU", {}, "CN=Korvalt,O=Korvalt,OU"},
        {"CN=Korvalt,O=Korvalt,XX=1", {}, "CN=Korvalt,O=Korvalt,XX=1"},
        {"CN=Korvalt,O=Korvalt,=1", {}, "CN=Korvalt,O=Korvalt,=1"},
        {"CN=Korvalt,O=Korvalt,3.1=1", {}, "CN=Korvalt,O=Korvalt,3.1=1"},
        {"CN=Korvalt,O=Korvalt,OID.1.02=1", {}, "CN=Korvalt,O=Korvalt,OID.1.02=1"},
        {"CN=Korvalt,O=Korvalt\\", {}, "CN=Korvalt,O=Korvalt\\"},
        {"Korvalt", {}, "Korvalt"},
        {"CN=Korvalt,O=Korvalt;CN=B", {}, "CN=B"},
        {"CN=Korvalt\\;O=Korvalt", {}, "CN=Korvalt\\;O=Korvalt"},
        {"CN=Korvalt,O=Korvalt;\\ K", {}, "\\ K"},
    };
}

TEST(PublisherSetting, TextsAndTheNamesTheyGive) {
    for (const auto& c : setting_cases()) {
        if (c.refused_entry == nullptr) {
            EXPECT_EQ(parse_publishers(c.text), c.names) << c.text;
            continue;
        }
        try {
            parse_publishers(c.text);
            ADD_FAILURE() << c.text << ": accepted";
        } catch (const ValueError& error) {
            EXPECT_EQ(error.what(), "Éditeur accepté invalide : " + std::string(c.refused_entry));
        }
    }
}

// The configure-time check runs the program's parser: a small project includes the
// build's cmake/KorvaltPublishers.cmake and is configured with each text of the table
// in turn. What the parser takes configures, what it refuses stops the configuration
// with its text; and the literal the check writes gives the program the same text.
TEST(PublisherSetting, TheConfigureTimeCheckIsTheProgramsParser) {
    const test::TempDir dir;
    const std::string source = test::built::SOURCE_DIR;
    test::write_file(
        dir / "project/CMakeLists.txt",
        "cmake_minimum_required(VERSION 3.25)\n"
        "project(publisher_setting CXX)\n"
        "include(\"" +
            source +
            "/cmake/KorvaltPublishers.cmake\")\n"
            "file(WRITE ${CMAKE_BINARY_DIR}/setting.hpp\n"
            "  \"constexpr const char* SETTING = ${KORVALT_ACCEPTED_PUBLISHERS_LITERAL};\\n\")\n"
            "add_executable(print_setting print_setting.cpp)\n"
            "target_include_directories(print_setting PRIVATE ${CMAKE_BINARY_DIR})\n");
    test::write_file(dir / "project/print_setting.cpp",
                     "#include <cstdio>\n#include \"setting.hpp\"\n"
                     "int main() { std::fputs(SETTING, stdout); }\n");
    const auto configure = [&](const std::string& text) {
        return test::run_child({"cmake", "-S", (dir / "project").string(), "-B",
                                (dir / "build").string(), "-DKORVALT_ACCEPTED_PUBLISHERS=" + text},
                               {}, std::chrono::seconds(120));
    };
    for (const auto& c : setting_cases()) {
        const auto result = configure(c.text);
        if (c.refused_entry == nullptr) {
            EXPECT_EQ(result.status, 0) << c.text << "\n" << result.out << result.err;
        } else {
            EXPECT_NE(result.status, 0) << c.text;
            EXPECT_NE(result.err.find(
                          " Éditeur accepté invalide : " + std::string(c.refused_entry) + "\n"),
                      std::string::npos)
                << c.text << "\n"
                << result.err;
        }
    }
    // Quotes, backslashes, a tab and letters beyond ASCII reach the program as written.
    const std::string text = "CN=Korvalt \"Studio\"\t,O=Korvalt\\, SAS\\;\\\\ Lyon, L=Zürich";
    ASSERT_EQ(configure(text).status, 0);
    const auto built = test::run_child({"cmake", "--build", (dir / "build").string()}, {},
                                       std::chrono::seconds(120));
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_EQ(test::run_child({(dir / "build/print_setting").string()}).out, text);
}

TEST(Publisher, LinuxReadsEveryFileAsUnsigned) {
    const auto& kit = test::signed_packages();
    EXPECT_EQ(platform::program_signature().state, State::none);
    const platform::HeldFile held(kit.ours_msi);
    EXPECT_EQ(platform::file_signature(held).state, State::none);
    // So the default check keeps the unsigned rules: any package passes.
    const platform::HeldFile other(kit.other_msi);
    EXPECT_NO_THROW(check_publisher(other));
}

}  // namespace
}  // namespace korvalt::updates
