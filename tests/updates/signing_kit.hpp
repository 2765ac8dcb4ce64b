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
#include <utility>
#include <vector>

#include "platform/package_tables.hpp"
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

// What a certificate is issued for: code signing, as a publisher's, or no usage named
// at all (no extended key usage extension).
enum class Usage { code_signing, none };

// A subject name's attributes in the order of their encoding, each a short name that
// OpenSSL knows ("CN", "O", "L", "serialNumber", ...) and a value of any bytes (a NUL
// too), encoded as OpenSSL encodes a UTF-8 value of that attribute.
using SubjectAttributes = std::vector<std::pair<std::string, std::string>>;

// A root authority (RSA, valid for two days) in a folder of its own.
class SigningAuthority {
  public:
    // Makes the authority "`name`" in `folder`, which must exist. std::runtime_error
    // when openssl or libcrypto fails.
    SigningAuthority(const std::filesystem::path& folder, const std::string& name);
    const std::filesystem::path& certificate() const { return cert_; }  // PEM
    // A certificate with a new key issued by this authority to `subject`; each call
    // makes another one, as a renewal does.
    CodeSigner issue(const SubjectAttributes& subject, Usage usage = Usage::code_signing) const;
    // The same for "CN=`name`,O=`name`".
    CodeSigner issue(const std::string& name, Usage usage = Usage::code_signing) const;

  private:
    std::filesystem::path folder_, cert_, key_;
    mutable int issued_ = 0;
};

// A small real installer package made with wixl, in `folder`.
std::filesystem::path make_small_msi(const std::filesystem::path& folder);

// A small real installer package of `version` whose upgrade code is `upgrade_code`,
// made with wixl as `folder`/`name`.
std::filesystem::path make_msi(const std::filesystem::path& folder, const std::string& name,
                               const std::string& version, const std::string& upgrade_code);

// The stand-in for the Windows Installer's tables on Linux: the Property table as
// `msiinfo export` (msitools) reads it from the held file's path. OsError when it
// cannot read the file as a package.
platform::PackageTables standin_tables(const platform::HeldFile& package);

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

// The subject name (as encoded) and the code-signing usage of the certificate `der`,
// as the system reads them, into `signature`.
void describe_signer(const std::string& der, platform::Signature& signature);

// The subject name of the certificate `der`, as encoded (DER).
std::string subject_of(const std::string& der);

// The valid signature of a program signed by `signer`.
platform::Signature signed_program(const CodeSigner& signer);

// Made once per test program, in a folder removed at its end: the trusted authority,
// our signer ("CN=Korvalt,O=Korvalt") and another signer of the same authority, and a
// small package unsigned, signed by us, signed by the other, signed by an impostor (a
// certificate with our name from an authority nobody trusts), signed by us and then
// changed, signed by our renewed certificate (a new key, the same subject and
// authority), by a certificate of our name that names no usage, and by certificates of
// the same authority whose subjects differ from ours only beyond the CN, O and C or
// where a reader of those alone would look past it: with a country added, a locality
// added, a registration number (serialNumber) added, a second O, and a CN "Korvalt",
// a NUL and more.
struct SignedPackages {
    std::filesystem::path authority;
    CodeSigner ours, other, renewed;
    std::filesystem::path unsigned_msi, ours_msi, other_msi, impostor_msi, changed_msi, renewed_msi,
        other_usage_msi, with_country_msi, with_locality_msi, with_serial_msi, second_o_msi,
        nul_cn_msi;
};
const SignedPackages& signed_packages();

}  // namespace korvalt::test
