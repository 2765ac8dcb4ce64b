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

TEST(Publisher, OnlyPackagesSignedWithTheProgramsOwnCertificate) {
    const auto& kit = test::signed_packages();
    const platform::Signature unsigned_program;
    const platform::Signature ours = test::signed_program(kit.ours);
    const platform::Signature broken{State::invalid, kit.ours.certificate};
    const struct {
        const char* what;
        platform::Signature program;
        fs::path package;
        const char* refusal;  // null: accepted
    } cases[] = {
        {"unsigned program, unsigned package", unsigned_program, kit.unsigned_msi, nullptr},
        {"unsigned program, another publisher", unsigned_program, kit.other_msi, nullptr},
        {"signed program, same certificate", ours, kit.ours_msi, nullptr},
        {"signed program, unsigned package", ours, kit.unsigned_msi, NOT_FROM_PUBLISHER},
        {"signed program, other certificate of the same authority", ours, kit.other_msi,
         NOT_FROM_PUBLISHER},
        {"signed program, our name from an untrusted authority", ours, kit.impostor_msi,
         NOT_FROM_PUBLISHER},
        {"signed program, package changed after signing", ours, kit.changed_msi,
         NOT_FROM_PUBLISHER},
        // The program's own signature is the trouble, whatever the package.
        {"program whose own signature fails", broken, kit.ours_msi, OWN_SIGNATURE_UNVERIFIED},
        {"program whose own signature fails, unsigned package", broken, kit.unsigned_msi,
         OWN_SIGNATURE_UNVERIFIED},
    };
    for (const auto& c : cases) {
        const platform::HeldFile held(c.package);
        const auto check = test::standin_check(c.program, kit.authority);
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
