// The publisher decision over real signed packages, with the Linux stand-in for the
// system's verification (tests/updates/signing_kit.hpp): osslsigncode against a test
// authority made for the run.
#include <gtest/gtest.h>

#include "platform/errors.hpp"
#include "platform/held_file.hpp"
#include "tests/updates/signing_kit.hpp"
#include "updates/publisher.hpp"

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

TEST(Publisher, TheStandInReadsTheSignersSubjectAndUsage) {
    const auto& kit = test::signed_packages();
    const struct {
        fs::path package;
        platform::Subject subject;
        bool code_signing;
    } cases[] = {
        {kit.ours_msi, {"Korvalt", "Korvalt", ""}, true},
        {kit.renewed_msi, {"Korvalt", "Korvalt", ""}, true},
        {kit.other_msi, {"Autre éditeur", "Autre éditeur", ""}, true},
        {kit.other_usage_msi, {"Korvalt", "Korvalt", ""}, false},
        {kit.with_country_msi, {"Korvalt", "Korvalt", "FR"}, true},
    };
    for (const auto& c : cases) {
        const auto signature = test::standin_signature(c.package, kit.authority);
        // All valid: only the publisher decision tells them apart.
        EXPECT_EQ(signature.state, State::valid) << c.package;
        EXPECT_EQ(signature.subject, c.subject) << c.package;
        EXPECT_EQ(signature.code_signing, c.code_signing) << c.package;
    }
    EXPECT_NE(kit.renewed.certificate, kit.ours.certificate);
}

// The publisher is the signer's subject, not its certificate: a renewal (a new key,
// the same subject) is accepted, anything else of the same authority is not.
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
    nameless.subject = {};
    const std::vector<platform::Subject> none;
    const std::vector<platform::Subject> renamed = {{"Autre éditeur", "Autre éditeur", ""}};
    const struct {
        const char* what;
        platform::Signature program;
        fs::path package;
        std::vector<platform::Subject> accepted;
        const char* refusal;  // null: accepted
    } cases[] = {
        {"unsigned program, unsigned package", unsigned_program, kit.unsigned_msi, none, nullptr},
        {"unsigned program, another publisher", unsigned_program, kit.other_msi, none, nullptr},
        {"signed program, same certificate", ours, kit.ours_msi, none, nullptr},
        {"signed program, renewed certificate", ours, kit.renewed_msi, none, nullptr},
        {"renewed program, the certificate before", renewed, kit.ours_msi, none, nullptr},
        {"signed program, unsigned package", ours, kit.unsigned_msi, none, NOT_FROM_PUBLISHER},
        {"signed program, other subject of the same authority", ours, kit.other_msi, none,
         NOT_FROM_PUBLISHER},
        {"signed program, other subject, accepted by the build", ours, kit.other_msi, renamed,
         nullptr},
        {"signed program, our name from an untrusted authority", ours, kit.impostor_msi, none,
         NOT_FROM_PUBLISHER},
        {"signed program, our name without the code-signing usage", ours, kit.other_usage_msi, none,
         NOT_FROM_PUBLISHER},
        {"signed program, our name with another country", ours, kit.with_country_msi, none,
         NOT_FROM_PUBLISHER},
        {"signed program, package changed after signing", ours, kit.changed_msi, none,
         NOT_FROM_PUBLISHER},
        {"program whose certificate names no one", nameless, kit.ours_msi, none,
         NOT_FROM_PUBLISHER},
        // The program's own signature is the trouble, whatever the package.
        {"program whose own signature fails", broken, kit.ours_msi, none, OWN_SIGNATURE_UNVERIFIED},
        {"program whose own signature fails, unsigned package", broken, kit.unsigned_msi, none,
         OWN_SIGNATURE_UNVERIFIED},
    };
    for (const auto& c : cases) {
        const platform::HeldFile held(c.package);
        auto check = test::standin_check(c.program, kit.authority);
        check.accepted = c.accepted;
        if (c.refusal == nullptr) {
            EXPECT_NO_THROW(check_publisher(held, check)) << c.what;
        } else {
            try {
                check_publisher(held, check);
                ADD_FAILURE() << c.what << ": accepted";
            } catch (const ValueError& error) {
                EXPECT_STREQ(error.what(), c.refusal) << c.what;
            }
        }
    }
}

TEST(Publisher, AcceptedPublishersAreSubjectNames) {
    using Subjects = std::vector<platform::Subject>;
    EXPECT_EQ(parse_publishers(""), Subjects{});
    EXPECT_EQ(parse_publishers("CN=Korvalt,O=Korvalt"), (Subjects{{"Korvalt", "Korvalt", ""}}));
    EXPECT_EQ(parse_publishers(" O = Korvalt\\, SAS , CN=Korvalt Sync ,C=FR;CN=Ancien,O=Ancien"),
              (Subjects{{"Korvalt Sync", "Korvalt, SAS", "FR"}, {"Ancien", "Ancien", ""}}));
    for (const char* refused :
         {"CN=Korvalt", "O=Korvalt", "CN=Korvalt,O=", "CN=Korvalt,O=Korvalt,OU=Jeux",
          "CN=Korvalt,CN=Autre,O=Korvalt", "Korvalt"}) {
        try {
            parse_publishers(refused);
            ADD_FAILURE() << refused << ": accepted";
        } catch (const ValueError& error) {
            EXPECT_EQ(error.what(), "Éditeur accepté invalide : " + std::string(refused));
        }
    }
    // This build names none.
    EXPECT_EQ(accepted_publishers(), Subjects{});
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
