#include "sync/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "platform/errors.hpp"

namespace korvalt {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(new State) {
    state_->context = EVP_MD_CTX_new();
    if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(state_->context);
        delete state_;
        throw OsError("SHA-256 indisponible.");
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(state_->context);
    delete state_;
}

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) {
        throw OsError("SHA-256 indisponible.");
    }
}

Digest Sha256::finish() {
    Digest digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(state_->context, digest.data(), &size) != 1 || size != digest.size()) {
        throw OsError("SHA-256 indisponible.");
    }
    return digest;
}

std::string random_hex(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        throw OsError("Source aléatoire sûre indisponible.");
    }
    return to_hex(bytes.data(), bytes.size());
}

}  // namespace korvalt
