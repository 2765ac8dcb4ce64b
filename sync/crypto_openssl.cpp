/*
 * Implements the streaming hash over libcrypto functions looked up at run time. The first hash
 * object triggers the load; the resulting function table is shared by all later ones, and each
 * object owns its own digest context. A missing library or function surfaces as an OsError from
 * the constructor.
 */
#include "sync/crypto.hpp"

#include <openssl/evp.h>

#include "platform/errors.hpp"
#include "sync/on_demand.hpp"

namespace korvalt {
namespace {

// OpenSSL's libcrypto is loaded the first time a digest is needed,
// not when the program starts: a desktop program at rest has no use for it, and its
// relocations alone keep about 1.5 MiB resident.
struct Crypto {
    decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) digest_init = nullptr;
    decltype(&EVP_DigestUpdate) digest_update = nullptr;
    decltype(&EVP_DigestFinal_ex) digest_final = nullptr;
};

// Loaded once, by whichever thread asks first.
const Crypto* load() {
    using on_demand::find;
    // The initialisation of a local static runs once even with several threads. A failure is kept
    // too: after a null result, no later call tries the library again.
    static const Crypto* const loaded = []() -> const Crypto* {
        void* library = on_demand::open("libcrypto.so.3");
        if (library == nullptr) return nullptr;
        static Crypto functions;
        const bool complete = find(library, "EVP_MD_CTX_new", functions.md_ctx_new) &&
                              find(library, "EVP_MD_CTX_free", functions.md_ctx_free) &&
                              find(library, "EVP_sha256", functions.sha256) &&
                              find(library, "EVP_DigestInit_ex", functions.digest_init) &&
                              find(library, "EVP_DigestUpdate", functions.digest_update) &&
                              find(library, "EVP_DigestFinal_ex", functions.digest_final);
        // All the functions or none: a partly filled table is never handed out.
        return complete ? &functions : nullptr;
    }();
    return loaded;
}

const Crypto& crypto(const char* unavailable) {
    const Crypto* functions = load();
    if (functions == nullptr) throw OsError(unavailable);
    return *functions;
}

constexpr const char* NO_SHA256 = "SHA-256 indisponible.";

}  // namespace

struct Sha256::State {
    const Crypto* crypto = nullptr;
    EVP_MD_CTX* context = nullptr;
};

// state_ is set last, once the context is ready. If a step fails the destructor will not run, so
// the context is freed here; EVP_MD_CTX_free accepts null.
Sha256::Sha256() : state_(nullptr) {
    const Crypto& c = crypto(NO_SHA256);
    EVP_MD_CTX* context = c.md_ctx_new();
    if (context == nullptr || c.digest_init(context, c.sha256(), nullptr) != 1) {
        c.md_ctx_free(context);
        throw OsError(NO_SHA256);
    }
    state_ = new State{&c, context};
}

Sha256::~Sha256() {
    state_->crypto->md_ctx_free(state_->context);
    delete state_;
}

void Sha256::update(std::string_view bytes) {
    if (state_->crypto->digest_update(state_->context, bytes.data(), bytes.size()) != 1) {
        throw OsError(NO_SHA256);
    }
}

// Finalises the context, so update must not follow. The length written must be exactly 32 bytes,
// or the digest is refused.
Digest Sha256::finish() {
    Digest digest{};
    unsigned int size = 0;
    if (state_->crypto->digest_final(state_->context, digest.data(), &size) != 1 ||
        size != digest.size()) {
        throw OsError(NO_SHA256);
    }
    return digest;
}

}  // namespace korvalt
