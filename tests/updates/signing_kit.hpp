// Authenticode on Linux for the update tests: a code-signing authority made at test
// time with the openssl command, packages signed with osslsigncode, and a stand-in for
// the system's verification.
//
// The stand-in is `osslsigncode verify` against the test authority (the file's digest
// and the chain to that authority) plus the signer's certificate parsed from the
// extracted signature. It runs the program's publisher decision (updates/publisher.hpp)
// over real signed packages here; it is not Windows' own check, which the Windows
// tests exercise under Wine as far as Wine implements it.
#pragma once

#include <filesystem>
#include <string>

#include "platform/signature.hpp"
#include "updates/publisher.hpp"

namespace korvalt::test {

// One code-signing certificate: its PKCS#12 file, the owner-only file that holds its
// password, and the certificate itself (DER).
struct CodeSigner {
    std::filesystem::path pfx;
    std::filesystem::path password_file;
    std::string certificate;
};

// A root authority (RSA, valid for two days) in a folder of its own.
class SigningAuthority {
  public:
    // Makes the authority "`name`" in `folder`, which must exist. std::runtime_error
    // when openssl fails.
    SigningAuthority(const std::filesystem::path& folder, const std::string& name);
    const std::filesystem::path& certificate() const { return cert_; }  // PEM
    // A code-signing certificate issued by this authority to `subject`.
    CodeSigner issue(const std::string& subject) const;

  private:
    std::filesystem::path folder_, cert_, key_;
};

// A small real installer package made with wixl, in `folder`.
std::filesystem::path make_small_msi(const std::filesystem::path& folder);

// `in` signed by `signer` (SHA-256, "Korvalt Sync") as `out`.
void sign_file(const std::filesystem::path& in, const std::filesystem::path& out,
               const CodeSigner& signer);

// The stand-in verification of `file`, trusting `authority` alone.
platform::Signature standin_signature(const std::filesystem::path& file,
                                      const std::filesystem::path& authority);

// A publisher check whose running program has the signature `program` and whose
// packages are verified by the stand-in, trusting `authority` alone.
updates::PublisherCheck standin_check(platform::Signature program,
                                      const std::filesystem::path& authority);

// The valid signature of a program signed by `signer`.
platform::Signature signed_program(const CodeSigner& signer);

// Made once per test program, in a folder removed at its end: the trusted authority,
// our signer and another signer of the same authority, and a small package unsigned,
// signed by us, signed by the other, signed by an impostor (a certificate with our
// name from an authority nobody trusts), and signed by us and then changed.
struct SignedPackages {
    std::filesystem::path authority;
    CodeSigner ours, other;
    std::filesystem::path unsigned_msi, ours_msi, other_msi, impostor_msi, changed_msi;
};
const SignedPackages& signed_packages();

}  // namespace korvalt::test
