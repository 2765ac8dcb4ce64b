// The test authority's certificates verify under Wine too: every signature has a
// full-length r and s (about one in 64 random signatures does not).
#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace korvalt::test {
namespace {

TEST(TestCa, EverySignatureHasFullLengthParts) {
    TempDir dir;
    // 300 authorities sign 1,500 certificates: without the re-signing, about 23 of them
    // would have a short part.
    for (int i = 0; i < 300; ++i) {
        const auto folder = dir / std::to_string(i);
        std::filesystem::create_directories(folder);
        const TestCa ca = make_test_ca(folder);
        for (const auto& cert : {ca.ca_cert, ca.localhost_cert, ca.wrong_host_cert,
                                 ca.self_signed_cert, ca.expired_cert}) {
            ASSERT_TRUE(has_full_length_signature(cert)) << cert;
        }
    }
}

}  // namespace
}  // namespace korvalt::test
