#include "tests/updates/signing_kit.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/errors.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt::test {
namespace {

namespace fs = std::filesystem;

// The arguments go to the child as a list. The error text quotes the first two entries, so callers
// must pass at least a program and one argument.
std::string run(const std::vector<std::string>& argv) {
    const ChildResult result = run_child(argv);
    if (result.status != 0) {
        throw std::runtime_error(argv[0] + " " + argv[1] + " : " + result.out + result.err);
    }
    return result.out;
}

// The section names are chosen on the openssl command line with -extensions. The signer and plain
// sections differ only in extendedKeyUsage, so a test that compares them isolates that one
// extension.
constexpr const char* EXTENSIONS = R"([ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[plain]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

// The signer's certificate (DER) of the PKCS#7 signature in the DER file `path`.
std::string signer_of(const fs::path& path) {
    const std::string der = read_file(path);
    // The d2i functions advance the pointer they are given, so it is a separate variable and not
    // the string's own.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> message(
        d2i_PKCS7(nullptr, &bytes, static_cast<long>(der.size())), PKCS7_free);
    // An empty result makes the caller mark the signature invalid, as does a message without
    // signers.
    if (!message) return {};
    // The returned stack is ours but its certificates still belong to the message. Hence only the
    // stack is freed below, and the message must live until the certificate is encoded.
    STACK_OF(X509)* signers = PKCS7_get0_signers(message.get(), nullptr, 0);
    std::string certificate;
    if (signers && sk_X509_num(signers) > 0) {
        unsigned char* out = nullptr;
        // With a null output pointer libcrypto allocates the buffer itself, which then has to be
        // released with OPENSSL_free.
        const int length = i2d_X509(sk_X509_value(signers, 0), &out);
        if (length > 0) certificate.assign(reinterpret_cast<char*>(out), length);
        OPENSSL_free(out);
    }
    sk_X509_free(signers);
    return certificate;
}

// A new RSA key in `key_file` and a request for `subject` signed by it in
// `request_file` (PEM): made with libcrypto, since the openssl command takes a subject
// as text and no value with a NUL.
void write_request(const SubjectAttributes& subject, const fs::path& key_file,
                   const fs::path& request_file) {
    const auto check = [](bool ok, const char* what) {
        if (!ok) throw std::runtime_error(std::string("requête de certificat : ") + what);
    };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    check(key != nullptr, "clé RSA");
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> request(X509_REQ_new(), X509_REQ_free);
    check(request != nullptr, "X509_REQ_new");
    // This is the request's own name, not a copy: entries added to it land in the request, and it
    // must not be freed here.
    X509_NAME* name = X509_REQ_get_subject_name(request.get());
    for (const auto& [field, value] : subject) {
        // The explicit length keeps bytes after a NUL. Position -1 appends and set 0 starts a new
        // name component, so the given order and repeated fields, such as two O entries, survive.
        check(X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.data()),
                                         static_cast<int>(value.size()), -1, 0) == 1,
              field.c_str());
    }
    // The public key must be in place before signing, because the signature covers it.
    check(X509_REQ_set_pubkey(request.get(), key.get()) == 1, "clé publique");
    // Success is the signature's size in bytes rather than 1, hence the different comparison.
    check(X509_REQ_sign(request.get(), key.get(), EVP_sha256()) > 0, "signature");
    const auto write = [&](const fs::path& path, const auto& writer) {
        std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path.c_str(), "w"), BIO_free);
        check(file != nullptr && writer(file.get()) == 1, "écriture");
    };
    // No cipher is passed, so the key is stored unencrypted and the later pkcs12 command can read
    // it without a password.
    write(key_file, [&](BIO* file) {
        return PEM_write_bio_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    write(request_file, [&](BIO* file) { return PEM_write_bio_X509_REQ(file, request.get()); });
}

}  // namespace

SigningAuthority::SigningAuthority(const fs::path& folder, const std::string& name)
    : folder_(folder), cert_(folder / "authority.pem"), key_(folder / "authority.key") {
    // Written before any command runs: the authority's own certificate needs it now, and each
    // later issue reads it again.
    write_file(folder_ / "extensions.cnf", EXTENSIONS);
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key_.string(),
         "-out", cert_.string(), "-days", "2", "-subj", "/CN=" + name, "-config",
         (folder_ / "extensions.cnf").string(), "-extensions", "ca"});
}

CodeSigner SigningAuthority::issue(const std::string& name, Usage usage) const {
    return issue({{"CN", name}, {"O", name}}, usage);
}

CodeSigner SigningAuthority::issue(const SubjectAttributes& subject, Usage usage) const {
    std::string text;
    for (const auto& [field, value] : subject) text += field + "=" + value + ";";
    // The counter separates certificates of one subject: issued first and third, they get the same
    // hash followed by 1 and by 3. The files and the serial number both come from this stem, so
    // neither repeats on a renewal.
    const std::string stem =
        std::to_string(std::hash<std::string>{}(text)) + std::to_string(++issued_);
    const fs::path key = folder_ / (stem + ".key"), request = folder_ / (stem + ".csr"),
                   cert = folder_ / (stem + ".pem"), der = folder_ / (stem + ".der");
    CodeSigner signer{folder_ / (stem + ".pfx"), folder_ / (stem + ".password"), {}};
    write_request(subject, key, request);
    // The stem holds decimal digits only, which are also valid hexadecimal, so it can follow 0x as
    // the serial number. The extensions come from the authority's file, not from the request.
    run({"openssl", "x509", "-req", "-in", request.string(), "-CA", cert_.string(), "-CAkey",
         key_.string(), "-set_serial", "0x" + stem, "-days", "2", "-out", cert.string(), "-extfile",
         (folder_ / "extensions.cnf").string(), "-extensions",
         usage == Usage::code_signing ? "signer" : "plain"});
    // The password file has to exist before the export below, which reads the password from it
    // instead of from its command line.
    write_file(signer.password_file, "mot de passe " + stem);
    ::chmod(signer.password_file.c_str(), 0600);
    // The authority's certificate is added to the bundle next to the signer's own.
    run({"openssl", "pkcs12", "-export", "-in", cert.string(), "-inkey", key.string(), "-certfile",
         cert_.string(), "-out", signer.pfx.string(), "-passout",
         "file:" + signer.password_file.string()});
    run({"openssl", "x509", "-in", cert.string(), "-outform", "DER", "-out", der.string()});
    signer.certificate = read_file(der);
    return signer;
}

// The copy refuses to overwrite, so a second call on the same folder throws.
fs::path make_small_msi(const fs::path& folder) {
    write_file(folder / "lisez-moi.txt", "Korvalt Sync\n");
    fs::copy_file(fs::path(built::SOURCE_DIR) / "tests/updates/small-package.wxs",
                  folder / "small.wxs");

    const fs::path msi = folder / "small.msi";
    // The folder is passed as $0 instead of being pasted into the script, so spaces or quotes in
    // its path need no escaping. A failed cd stops the command before wixl runs.
    run({"sh", "-c", "cd \"$0\" && wixl -a x64 -o small.msi small.wxs", folder.string()});
    return msi;
}

fs::path make_msi(const fs::path& folder, const std::string& name, const std::string& version,
                  const std::string& upgrade_code) {
    std::string source = read_file(fs::path(built::SOURCE_DIR) / "tests/updates/small-package.wxs");
    // Only the first match is replaced. A missing one throws, so a changed template cannot quietly
    // yield a package with the old version or upgrade code.
    const auto replace = [&source](const std::string& from, const std::string& to) {
        const auto at = source.find(from);
        if (at == std::string::npos) throw std::runtime_error("small-package.wxs: no " + from);
        source.replace(at, from.size(), to);
    };
    replace(R"(Version="0.1.13")", "Version=\"" + version + "\"");
    replace(R"(UpgradeCode="3d0c2f71-5a8e-4b1c-9f62-7e4a1b0c9d55")",
            "UpgradeCode=\"" + upgrade_code + "\"");
    // Each package gets its own work folder, older.msi being built in older.msi.d, because the
    // source and output names inside are fixed.
    const fs::path work = folder / (name + ".d");
    fs::create_directories(work);
    write_file(work / "lisez-moi.txt", "Korvalt Sync " + version + "\n");
    write_file(work / "small.wxs", source);
    run({"sh", "-c", "cd \"$0\" && wixl -a x64 -o small.msi small.wxs", work.string()});
    fs::rename(work / "small.msi", folder / name);
    return folder / name;
}

platform::PackageTables standin_tables(const platform::HeldFile& package) {
    const ChildResult result =
        run_child({"msiinfo", "export", package.path().string(), "Property"});
    if (result.status != 0) throw OsError("msiinfo : " + result.err);
    platform::PackageTables tables;
    std::size_t begin = 0;
    while (begin < result.out.size()) {
        std::size_t end = result.out.find('\n', begin);
        // The last line may lack a newline; it is then read to the end of the output.
        if (end == std::string::npos) end = result.out.size();
        std::string line = result.out.substr(begin, end - begin);
        begin = end + 1;
        // Without this a line ending in CR LF would give the version "0.1.13" a trailing carriage
        // return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string name = line.substr(0, tab);
        // A row "ProductVersion", tab, "0.1.13" yields 0.1.13. Other rows are passed over, and a
        // property that never appears leaves its field as constructed.
        if (name == "ProductVersion") tables.product_version = line.substr(tab + 1);
        if (name == "UpgradeCode") tables.upgrade_code = line.substr(tab + 1);
    }
    return tables;
}

// The input is left as it was, so one unsigned package can be signed again and again by different
// signers.
void sign_file(const fs::path& in, const fs::path& out, const CodeSigner& signer) {
    run({"osslsigncode", "sign", "-pkcs12", signer.pfx.string(), "-readpass",
         signer.password_file.string(), "-h", "sha256", "-n", "Korvalt Sync", "-in", in.string(),
         "-out", out.string()});
}

platform::Signature standin_signature(const fs::path& file, const fs::path& authority) {
    TempDir dir;
    const fs::path extracted = dir / "signature.der";
    if (run_child(
            {"osslsigncode", "extract-signature", "-in", file.string(), "-out", extracted.string()})
            .status != 0) {
        return {};  // no signature
    }
    platform::Signature signature;
    signature.signer = signer_of(extracted);
    // The signer is described whatever the verification says: an impostor's package ends up with
    // our subject and an invalid state.
    describe_signer(signature.signer, signature);
    const bool verified =
        run_child({"osslsigncode", "verify", "-CAfile", authority.string(), "-in", file.string()})
            .status == 0;
    signature.state = verified && !signature.signer.empty() ? platform::Signature::State::valid
                                                            : platform::Signature::State::invalid;
    return signature;
}

// Both closures hold copies, so the check stays usable after the arguments are gone. The program's
// signature is fixed, while a package is verified anew at each call.
updates::PublisherCheck standin_check(platform::Signature program, const fs::path& authority) {
    updates::PublisherCheck check;
    check.program = [program] { return program; };
    check.package = [authority](const platform::HeldFile& file) {
        return standin_signature(file.path(), authority);
    };
    return check;
}

// Sets only the subject and the usage flag; the state and signer stay the caller's business. Bytes
// that do not parse as a certificate leave the signature untouched.
void describe_signer(const std::string& der, platform::Signature& signature) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &bytes, static_cast<long>(der.size())), X509_free);
    if (!certificate) return;
    signature.subject = subject_of(der);
    // Both tests are needed: for a certificate without the extended key usage extension, libcrypto
    // returns a value with all bits set, which alone would look like code signing.
    signature.code_signing = (X509_get_extension_flags(certificate.get()) & EXFLAG_XKUSAGE) != 0 &&
                             (X509_get_extended_key_usage(certificate.get()) & XKU_CODE_SIGN) != 0;
}

std::string subject_of(const std::string& der) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &bytes, static_cast<long>(der.size())), X509_free);
    if (!certificate) return {};
    // The name's encoding as the certificate carries it (libcrypto keeps it as read).
    unsigned char* out = nullptr;
    const int length = i2d_X509_NAME(X509_get_subject_name(certificate.get()), &out);
    std::string name = length > 0 ? std::string(reinterpret_cast<char*>(out), length) : "";
    OPENSSL_free(out);
    return name;
}

// Nothing is verified here: the state is simply declared valid, and the subject and usage are then
// read from the signer's certificate.
platform::Signature signed_program(const CodeSigner& signer) {
    platform::Signature signature{platform::Signature::State::valid, signer.certificate, {}, false};
    describe_signer(signer.certificate, signature);
    return signature;
}

const SignedPackages& signed_packages() {
    // Declared before the set so that it is created first and destroyed last.
    static const TempDir dir;
    static const SignedPackages made = [] {
        fs::create_directories(dir / "autorité");
        fs::create_directories(dir / "imposteur");
        const SigningAuthority authority(dir / "autorité", "Korvalt Test Authority");
        // Same name as the trusted authority but another key, so only checking the chain's
        // signature can tell the two apart.
        const SigningAuthority untrusted(dir / "imposteur", "Korvalt Test Authority");
        SignedPackages packages;
        packages.authority = authority.certificate();
        packages.ours = authority.issue("Korvalt");
        packages.other = authority.issue("Autre éditeur");
        packages.unsigned_msi = make_small_msi(dir.path());
        packages.ours_msi = dir / "ours.msi";
        packages.other_msi = dir / "other.msi";
        packages.impostor_msi = dir / "impostor.msi";
        packages.changed_msi = dir / "changed.msi";
        packages.renewed = authority.issue("Korvalt");
        packages.renewed_msi = dir / "renewed.msi";
        packages.other_usage_msi = dir / "other-usage.msi";
        sign_file(packages.unsigned_msi, packages.ours_msi, packages.ours);
        sign_file(packages.unsigned_msi, packages.renewed_msi, packages.renewed);
        sign_file(packages.unsigned_msi, packages.other_usage_msi,
                  authority.issue("Korvalt", Usage::none));
        const auto sign_as = [&](const fs::path& msi, const SubjectAttributes& subject) {
            sign_file(packages.unsigned_msi, msi, authority.issue(subject));
        };
        packages.with_country_msi = dir / "with-country.msi";
        packages.with_locality_msi = dir / "with-locality.msi";
        packages.with_serial_msi = dir / "with-serial.msi";
        packages.second_o_msi = dir / "second-o.msi";
        packages.nul_cn_msi = dir / "nul-cn.msi";
        sign_as(packages.with_country_msi, {{"CN", "Korvalt"}, {"O", "Korvalt"}, {"C", "FR"}});
        sign_as(packages.with_locality_msi, {{"CN", "Korvalt"}, {"O", "Korvalt"}, {"L", "Lyon"}});
        sign_as(packages.with_serial_msi,
                {{"serialNumber", "RCS 123 456 789"}, {"CN", "Korvalt"}, {"O", "Korvalt"}});
        sign_as(packages.second_o_msi,
                {{"CN", "Korvalt"}, {"O", "Korvalt"}, {"O", "Autre éditeur"}});
        // The length is given because a plain literal would end at the NUL; sizeof also counts the
        // closing NUL, hence the minus one.
        sign_as(packages.nul_cn_msi,
                {{"CN", std::string("Korvalt\0Autre éditeur", sizeof "Korvalt\0Autre éditeur" - 1)},
                 {"O", "Korvalt"}});
        sign_file(packages.unsigned_msi, packages.other_msi, packages.other);
        sign_file(packages.unsigned_msi, packages.impostor_msi, untrusted.issue("Korvalt"));
        // The product's name in the package's string pool, changed after signing.
        std::string bytes = read_file(packages.ours_msi);
        const auto at = bytes.find("Korvalt Sync");
        if (at == std::string::npos) throw std::runtime_error("no product name in the package");
        // Index 9 of the found text is the y of Sync. Swapping one letter keeps the file's length
        // and layout, so the signature can still be extracted but the digest no longer matches.
        bytes[at + 9] = 'i';
        write_file(packages.changed_msi, bytes);
        return packages;
    }();
    return made;
}

}  // namespace korvalt::test
