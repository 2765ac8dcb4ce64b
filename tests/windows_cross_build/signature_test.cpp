// Authenticode through the platform layer under Wine, over files signed for the run by
// signatures_under_wine.sh (the folder KORVALT_SIGNED_FILES names): copies of the probe
// and a small installer package, unsigned, signed by "signing", "renewed" (the same
// subject with a new key), "other" (another subject) and "plain" (our subject without
// the code-signing usage), all of one test authority, signed by a certificate of our
// subject from an authority that is never trusted, and a signed probe changed after
// signing; and packages signed by "locality", "second-o" and "nul-cn", names of the same
// authority that share our CN and O and are not ours.
//
// What Wine 8 shows and what it does not:
// - a program's digest is checked (a changed signed program is refused); an installer
//   package's is not: Wine's MSI signature support reads the signature but never
//   compares it with the package's contents (the Linux stand-in of tests/updates covers
//   that case);
// - Wine's Authenticode policy accepts a chain that ends at an untrusted root; the
//   platform layer's own chain test refuses it (the "untrusted" files below);
// - a root added to the machine's store was not seen, in our runs, by a process that
//   had verified a signature before: the authority is trusted first;
// - for a package Wine reads the file by its path, not through the hold's handle (for
//   a program it uses the handle); while the hold lasts the two are the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/errors.hpp"
#include "platform/held_file.hpp"
#include "platform/process.hpp"
#include "platform/signature.hpp"
#include "platform/signature_detail.hpp"
#include "platform/windows.hpp"
#include "tests/support/temp_dir.hpp"
#include "updates/publisher.hpp"
#include "updates/publisher_name.hpp"

#include <wincrypt.h>
#include <wintrust.h>

namespace korvalt {
namespace {

namespace fs = std::filesystem;
using State = platform::Signature::State;

fs::path signed_files() {
    const wchar_t* folder = _wgetenv(L"KORVALT_SIGNED_FILES");
    return folder ? fs::path(folder) : fs::path();
}

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

platform::Signature signature_of(const fs::path& path) {
    const platform::HeldFile held(path);
    return platform::file_signature(held);
}

// Adds the authority to the machine's root store, as an administrator would.
void trust(const fs::path& authority_der) {
    const std::string der = bytes_of(authority_der);
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(store, 0);
}

// What a copy of the probe says of its own signature: the state's name and its signer.
std::pair<std::string, std::string> program_report(const fs::path& probe) {
    test::TempDir dir;
    const auto out = dir / "signature.txt";
    const auto result = platform::run_process(probe, {"--probe-signature", out.string()}, {});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    std::istringstream words(bytes_of(out));
    std::pair<std::string, std::string> report;
    words >> report.first >> report.second;
    return report;
}

std::string hex(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        static constexpr char DIGITS[] = "0123456789abcdef";
        text += DIGITS[c >> 4];
        text += DIGITS[c & 15];
    }
    return text;
}

// The signer's subject name, as the decision reads it.
std::string decoded(const std::string& subject) {
    const auto name = updates::decode_name(subject);
    return name ? updates::name_text(*name) : "(illisible)";
}

TEST(WindowsSignature, WhatTheSystemSaysOfEachFileAndThePublisherDecision) {
    const fs::path files = signed_files();
    if (files.empty()) GTEST_SKIP() << "KORVALT_SIGNED_FILES: run by signatures_under_wine.sh";
    const std::string ours = bytes_of(files / "signing.der");
    const std::string renewed = bytes_of(files / "renewed.der");
    const std::string other = bytes_of(files / "other.der");
    ASSERT_FALSE(ours.empty());
    const std::string us = "CN=Korvalt Sync (test), O=Korvalt Sync (test)";
    const std::string them = "CN=Autre éditeur (test), O=Autre éditeur (test)";
    const std::string with_locality = us + ", L=Lyon";
    const std::string second_o = us + ", O=Autre éditeur (test)";
    const std::string nul_cn =
        "CN=Korvalt Sync (test)\\x00Autre éditeur (test), O=Korvalt Sync (test)";

    // Trusted before anything is verified (see above).
    trust(files / "authority.der");
    const struct {
        const char* name;
        State state;
        const std::string* signer;   // null: not compared
        const std::string* subject;  // the name decoded; null: not compared
        bool code_signing;
    } cases[] = {
        {"probe-unsigned.exe", State::none, nullptr, nullptr, false},
        {"package-unsigned.msi", State::none, nullptr, nullptr, false},
        {"probe-signing.exe", State::valid, &ours, &us, true},
        {"package-signing.msi", State::valid, &ours, &us, true},
        {"probe-renewed.exe", State::valid, &renewed, &us, true},
        {"package-renewed.msi", State::valid, &renewed, &us, true},
        {"probe-other.exe", State::valid, &other, &them, true},
        {"package-other.msi", State::valid, &other, &them, true},
        {"probe-changed.exe", State::invalid, nullptr, nullptr, false},
        // Our name, from an authority that is not trusted: Wine's own policy accepts
        // it, the chain test refuses it.
        {"probe-untrusted.exe", State::invalid, nullptr, &us, true},
        {"package-untrusted.msi", State::invalid, nullptr, &us, true},
        // The whole name, every attribute, the NUL and what follows it.
        {"package-locality.msi", State::valid, nullptr, &with_locality, true},
        {"package-second-o.msi", State::valid, nullptr, &second_o, true},
        {"package-nul-cn.msi", State::valid, nullptr, &nul_cn, true},
    };
    for (const auto& c : cases) {
        const auto signature = signature_of(files / c.name);
        EXPECT_EQ(signature.state, c.state) << c.name;
        if (c.signer) {
            EXPECT_EQ(signature.signer, *c.signer) << c.name;
        }
        if (c.subject) {
            EXPECT_EQ(decoded(signature.subject), *c.subject) << c.name;
            EXPECT_EQ(signature.code_signing, c.code_signing) << c.name;
        }
    }
    // Our name without the code-signing usage: whatever the system's policy makes of
    // it, the certificate is read as naming no such usage.
    for (const char* name : {"probe-plain.exe", "package-plain.msi"}) {
        const auto signature = signature_of(files / name);
        EXPECT_NE(signature.state, State::none) << name;
        EXPECT_FALSE(signature.code_signing) << name;
    }

    // A renewal keeps the name as encoded, byte for byte.
    EXPECT_EQ(signature_of(files / "package-renewed.msi").subject,
              signature_of(files / "probe-signing.exe").subject);

    // A running program reads its own signature.
    EXPECT_EQ(program_report(files / "probe-signing.exe"),
              std::make_pair(std::string("valid"), hex(ours)));
    EXPECT_EQ(program_report(files / "probe-unsigned.exe").first, "none");
    EXPECT_EQ(program_report(files / "probe-untrusted.exe").first, "invalid");

    // The publisher decision with the system's answers, for a program signed by "signing"
    // and for one signed by "renewed": each accepts the other's packages.
    updates::PublisherCheck check;
    check.program = [&] { return signature_of(files / "probe-signing.exe"); };
    updates::PublisherCheck check_renewed;
    check_renewed.program = [&] { return signature_of(files / "probe-renewed.exe"); };
    for (const char* name : {"package-signing.msi", "package-renewed.msi"}) {
        const platform::HeldFile held(files / name);
        EXPECT_NO_THROW(updates::check_publisher(held, check)) << name;
        EXPECT_NO_THROW(updates::check_publisher(held, check_renewed)) << name;
    }
    for (const char* name :
         {"package-unsigned.msi", "package-other.msi", "package-untrusted.msi", "package-plain.msi",
          "package-locality.msi", "package-second-o.msi", "package-nul-cn.msi"}) {
        const platform::HeldFile held(files / name);
        try {
            updates::check_publisher(held, check);
            ADD_FAILURE() << name << ": accepted";
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), updates::NOT_FROM_PUBLISHER) << name;
        }
    }
    // A program whose own signature does not verify says so, rather than blame the
    // package, even the one its own publisher signed.
    const platform::HeldFile same(files / "package-signing.msi");
    for (const char* program : {"probe-untrusted.exe", "probe-changed.exe"}) {
        check.program = [&] { return signature_of(files / program); };
        try {
            updates::check_publisher(same, check);
            ADD_FAILURE() << program << ": accepted";
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), updates::OWN_SIGNATURE_UNVERIFIED) << program;
        }
    }
}

// Answers of the system that no file here can draw: a subject whose kind the system
// cannot check is an unsigned file, but for the running program it means that its own
// signature could not be checked, never that it is unsigned.
TEST(SignatureState, EachAnswerOfTheSystem) {
    using platform::detail::Whose;
    const struct {
        LONG status;
        bool trusted_chain;
        State file;
        State own_program;
    } cases[] = {
        {ERROR_SUCCESS, true, State::valid, State::valid},
        {ERROR_SUCCESS, false, State::invalid, State::invalid},
        {TRUST_E_NOSIGNATURE, false, State::none, State::none},
        {TRUST_E_SUBJECT_FORM_UNKNOWN, false, State::none, State::invalid},
        {TRUST_E_PROVIDER_UNKNOWN, false, State::none, State::invalid},
        {static_cast<LONG>(CERT_E_UNTRUSTEDROOT), false, State::invalid, State::invalid},
        {static_cast<LONG>(CERT_E_CHAINING), false, State::invalid, State::invalid},
        {TRUST_E_BAD_DIGEST, false, State::invalid, State::invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::detail::signature_state(c.status, c.trusted_chain, Whose::file), c.file)
            << std::hex << c.status;
        EXPECT_EQ(platform::detail::signature_state(c.status, c.trusted_chain, Whose::own_program),
                  c.own_program)
            << std::hex << c.status;
    }
}

}  // namespace
}  // namespace korvalt
