// A certificate authority made at test time, for HTTPS servers on loopback.
//
// Everything is generated with libcrypto into a folder of the test's own (EC P-256
// keys, so it takes milliseconds): no certificate comes from outside the test.
#pragma once

#include <filesystem>
#include <string>

namespace korvalt::test {

struct TestCa {
    std::filesystem::path ca_cert;         // the authority's certificate (PEM): the bundle to trust
    std::filesystem::path server_key;      // the one private key of every server certificate below
    std::filesystem::path localhost_cert;  // DNS "localhost" and IP 127.0.0.1, issued by the CA
    std::filesystem::path wrong_host_cert;   // DNS "wrong.invalid" only, issued by the CA
    std::filesystem::path self_signed_cert;  // "localhost" and 127.0.0.1, signed by its own key
    std::filesystem::path expired_cert;      // "localhost" and 127.0.0.1, issued by the CA, expired
};

// Writes the files above into `folder` (which must exist) and returns their paths.
// Throws std::runtime_error when libcrypto fails.
TestCa make_test_ca(const std::filesystem::path& folder);

// The DER bytes of the certificate in the PEM file `pem`.
std::string certificate_der(const std::filesystem::path& pem);

// Whether the certificate in the PEM file `pem` has an ECDSA signature whose r and s are
// both 32 bytes long, the only ones Wine's certificate check verifies.
bool has_full_length_signature(const std::filesystem::path& pem);

}  // namespace korvalt::test
