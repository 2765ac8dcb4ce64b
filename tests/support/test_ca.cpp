/*
 * Builds a throw-away certificate authority with libcrypto, issues server certificates from it and
 * saves them as PEM files, and reads such files back. make_test_ca drives the work: new_key
 * supplies two keys, make_cert builds and signs one certificate per call, and the write functions
 * store the results. The authority comes first, because make_cert takes its certificate and key to
 * issue the others. Steps that fail in building, reading or writing reach the caller as exceptions
 * through check.
 */
#include "tests/support/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

namespace korvalt::test {
namespace {

// One deleter with an overload per libcrypto type: unique_ptr picks the matching free function,
// and an exception from check still releases the objects held.
struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* cert) const { X509_free(cert); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

// The step's name goes into the message: check(false, "serial") throws "test CA: serial failed".
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key generation");
    return key;
}

constexpr long DAY = 24 * 60 * 60;

// make_test_ca fills this by position, so the order of the fields matters. The default start lies
// a day back, so a clock slightly behind still finds the certificate valid.
struct CertRequest {
    std::string common_name;
    std::string subject_alt_name;  // empty: none
    bool authority = false;
    long not_before = -DAY;  // seconds from now
    long not_after = 30 * DAY;
};

// The value is in OpenSSL's configuration syntax, where a leading "critical," sets the critical
// flag. X509_add_ext adds a copy, so the local extension is still freed here; -1 appends it after
// the existing ones.
void add_extension(X509* cert, X509V3_CTX* context, int nid, const std::string& value) {
    std::unique_ptr<X509_EXTENSION, Free> extension(
        X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str()));
    check(extension != nullptr, "extension");
    check(X509_add_ext(cert, extension.get(), -1) == 1, "adding extension");
}

// BN_num_bytes counts a number without its leading zero bytes, so an r whose top byte is zero
// gives 31 and the signature is refused. A signature that does not parse is refused too.
bool has_full_length_signature(const X509* cert) {
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    if (signature == nullptr) return false;
    // d2i_ECDSA_SIG moves the pointer it is given past the bytes it read, hence this local one.
    const unsigned char* der = ASN1_STRING_get0_data(signature);
    std::unique_ptr<ECDSA_SIG, Free> parsed(
        d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature)));
    if (parsed == nullptr) return false;
    // Both point into the parsed signature: they are not freed separately and end with it.
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(parsed.get(), &r, &s);
    return BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;  // P-256
}

// Issued by `issuer` with `issuer_key`, or self-signed when `issuer` is null.
Cert make_cert(const CertRequest& wanted, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
    // Shared by every call in the process, so two authorities with the same name still do not
    // issue the same serial number. Atomic, for calls from several threads.
    static std::atomic<long> serial = 1;
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    check(X509_set_version(cert.get(), 2) == 1, "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++) == 1, "serial");
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), wanted.not_before) != nullptr,
          "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), wanted.not_after) != nullptr, "notAfter");
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");

    // The name belongs to the certificate, so the entries added below change its subject in place.
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("Korvalt tests"), -1,
                                     -1, 0) == 1,
          "organisation");
    check(X509_NAME_add_entry_by_txt(
              name, "CN", MBSTRING_ASC,
              reinterpret_cast<const unsigned char*>(wanted.common_name.c_str()), -1, -1, 0) == 1,
          "common name");
    // A self-signed certificate is its own signer, so its subject must be complete before it is
    // copied as the issuer name.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer name");

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The extensions computed below read these certificates: "hash" takes the subject's public
    // key, "keyid" the signer's key identifier. The public key must therefore be set already.
    X509V3_set_ctx(&context, signer, cert.get(), nullptr, nullptr, 0);
    if (wanted.authority) {
        add_extension(cert.get(), &context, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), &context, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // A server certificate may sign handshakes but not other certificates, and serverAuth
        // limits it to TLS servers.
        add_extension(cert.get(), &context, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), &context, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), &context, NID_ext_key_usage, "serverAuth");
    }
    add_extension(cert.get(), &context, NID_subject_key_identifier, "hash");
    // The identifier is copied from the issuer's own subject key identifier, and "always" makes
    // its absence an error. That works because an authority made here got one from the step above.
    if (issuer != nullptr) {
        add_extension(cert.get(), &context, NID_authority_key_identifier, "keyid:always");
    }
    if (!wanted.subject_alt_name.empty()) {
        add_extension(cert.get(), &context, NID_subject_alt_name, wanted.subject_alt_name);
    }
    // Wine's certificate check (crypt32 up to 8.0 at least) joins the signature's r and s
    // as they are encoded, without padding them to the curve's size, so one of about 64
    // signatures, whose r or s starts with a zero byte, fails there as "not signature
    // valid". ECDSA signs with a fresh random nonce, so signing again gives another
    // signature: the test authority only hands out full-length ones.
    do {
        // Signing comes last because the signature covers every field and extension set above.
        // X509_sign returns the signature's size, so success is any positive number.
        check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
              "signing");
    } while (!has_full_length_signature(cert.get()));
    return cert;
}

void write_cert(const std::filesystem::path& path, X509* cert) {
    std::unique_ptr<BIO, Free> file(BIO_new_file(path.c_str(), "w"));
    check(file != nullptr, "opening certificate file");
    check(PEM_write_bio_X509(file.get(), cert) == 1, "writing certificate");
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
    std::unique_ptr<BIO, Free> file(BIO_new_file(path.c_str(), "w"));
    check(file != nullptr, "opening key file");
    // With no cipher the key is stored unencrypted, so a server can load it without a passphrase.
    check(PEM_write_bio_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing key");
}

}  // namespace

std::string certificate_der(const std::filesystem::path& pem) {
    std::unique_ptr<BIO, Free> file(BIO_new_file(pem.c_str(), "r"));
    check(file != nullptr, "opening certificate file");
    Cert cert(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
    check(cert != nullptr, "reading certificate");
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, which is why it is freed with
    // OPENSSL_free below. DER may contain zero bytes, so the string is built with the size.
    const int size = i2d_X509(cert.get(), &der);
    check(size > 0, "encoding certificate");
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return bytes;
}

bool has_full_length_signature(const std::filesystem::path& pem) {
    std::unique_ptr<BIO, Free> file(BIO_new_file(pem.c_str(), "r"));
    check(file != nullptr, "opening certificate file");
    Cert cert(PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr));
    check(cert != nullptr, "reading certificate");
    return has_full_length_signature(cert.get());
}

TestCa make_test_ca(const std::filesystem::path& folder) {
    const std::string loopback = "DNS:localhost,IP:127.0.0.1";
    Key ca_key = new_key();
    Cert ca = make_cert({"Korvalt Test CA", "", true}, ca_key.get(), nullptr, nullptr);
    Key server_key = new_key();
    Cert localhost = make_cert({"localhost", loopback}, server_key.get(), ca.get(), ca_key.get());
    Cert wrong_host =
        make_cert({"wrong.invalid", "DNS:wrong.invalid"}, server_key.get(), ca.get(), ca_key.get());
    // Same names and key as the localhost certificate: only the missing issuer tells them apart.
    Cert self_signed = make_cert({"localhost", loopback}, server_key.get(), nullptr, nullptr);
    // Valid from two days ago until one day ago. Names and issuer are right, so the dates alone
    // make it fail.
    Cert expired = make_cert({"localhost", loopback, false, -2 * DAY, -DAY}, server_key.get(),
                             ca.get(), ca_key.get());

    TestCa files{folder / "ca.pem",         folder / "server-key.pem",  folder / "localhost.pem",
                 folder / "wrong-host.pem", folder / "self-signed.pem", folder / "expired.pem"};
    write_cert(files.ca_cert, ca.get());
    write_key(files.server_key, server_key.get());
    write_cert(files.localhost_cert, localhost.get());
    write_cert(files.wrong_host_cert, wrong_host.get());
    write_cert(files.self_signed_cert, self_signed.get());
    write_cert(files.expired_cert, expired.get());
    return files;
}

}  // namespace korvalt::test
