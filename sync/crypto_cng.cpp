// SHA-256 from Windows' own CNG (bcrypt.dll), so the Windows build needs no OpenSSL
// for it.
#include "platform/windows.hpp"  // before bcrypt.h

#include <bcrypt.h>

#include "platform/errors.hpp"
#include "sync/crypto.hpp"

namespace korvalt {
namespace {

// Negative NTSTATUS values are warnings and errors; zero and above are success or information.
bool ok(NTSTATUS status) {
    return status >= 0;
}

[[noreturn]] void unavailable() {
    throw OsError("SHA-256 indisponible.");
}

}  // namespace

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

// A constructor that throws never gets its destructor run, so what was opened is released here. A
// null algorithm handle means the first call failed.
Sha256::Sha256() : state_(new State) {
    if (!ok(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !ok(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
        if (state_->algorithm != nullptr) BCryptCloseAlgorithmProvider(state_->algorithm, 0);
        delete state_;
        unavailable();
    }
}

// The hash goes before the provider it was created from.
Sha256::~Sha256() {
    BCryptDestroyHash(state_->hash);
    BCryptCloseAlgorithmProvider(state_->algorithm, 0);
    delete state_;
}

void Sha256::update(std::string_view bytes) {
    // BCryptHashData takes at most 4 GiB at a time.
    while (!bytes.empty()) {
        // Blocks of at most 1 GiB keep the length within ULONG: 2.5 GiB goes in as 1, 1 and 0.5.
        const ULONG part = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
        if (!ok(BCryptHashData(state_->hash, data, part, 0))) unavailable();
        bytes.remove_prefix(part);
    }
}

// Ends the hash: this object takes no further data afterwards.
Digest Sha256::finish() {
    Digest digest{};
    if (!ok(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        unavailable();
    }
    return digest;
}

}  // namespace korvalt
