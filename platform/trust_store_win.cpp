#include "platform/trust_store.hpp"

#include "platform/windows.hpp"
// After windows.h.
#include <wincrypt.h>

#include <cstring>
#include <set>
#include <string_view>
#include <vector>

namespace korvalt::platform {
namespace {

constexpr DWORD READ_ONLY = CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG;

std::string der_of(PCCERT_CONTEXT cert) {
    return {reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded};
}

// Calls `each` with every certificate of the system store `name` at `location`; a store
// that is missing or cannot be read has none.
template <class Each>
void for_each_certificate(DWORD location, const wchar_t* name, Each&& each) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location | READ_ONLY, name);
    if (store == nullptr) return;
    for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
         cert = CertEnumCertificatesInStore(store, cert)) {
        each(cert);
    }
    CertCloseStore(store, 0);
}

bool names_server_auth(const CERT_ENHKEY_USAGE& usage) {
    for (DWORD i = 0; i < usage.cUsageIdentifier; ++i) {
        if (std::strcmp(usage.rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0) return true;
    }
    return false;
}

// Whether the enhanced key usage found in `where` (the certificate's extension, or the
// property Windows or the user set) lets the certificate serve server authentication:
// true when there is none, false for an empty one ("no use at all") or one Windows
// cannot read.
bool usage_allows_server_auth(PCCERT_CONTEXT cert, DWORD where) {
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(cert, where, nullptr, &size))
        return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    std::vector<unsigned char> bytes(size);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(bytes.data());
    SetLastError(0);
    if (!CertGetEnhancedKeyUsage(cert, where, usage, &size))
        return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    if (usage->cUsageIdentifier == 0)
        return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
    return names_server_auth(*usage);
}

// Whether Windows' list of the usages a root may no longer serve (how it winds down an
// authority it is distrusting) names server authentication.
bool server_auth_withdrawn(PCCERT_CONTEXT cert) {
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_DISALLOWED_ENHKEY_USAGE_PROP_ID, nullptr,
                                           &size)) {
        return false;
    }
    std::vector<unsigned char> encoded(size);
    if (!CertGetCertificateContextProperty(cert, CERT_DISALLOWED_ENHKEY_USAGE_PROP_ID,
                                           encoded.data(), &size)) {
        return false;
    }
    CERT_ENHKEY_USAGE* usage = nullptr;
    DWORD usage_size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, encoded.data(), size,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &usage, &usage_size)) {
        return true;  // a withdrawal that cannot be read is not taken for none
    }
    const bool named = names_server_auth(*usage);
    LocalFree(usage);
    return named;
}

bool trusted_for_server_auth(PCCERT_CONTEXT cert) {
    DWORD size = 0;
    // Certificates it issued after that time are refused: this list of roots cannot
    // say "before a date", so the root is left out.
    if (CertGetCertificateContextProperty(cert, CERT_DISALLOWED_FILETIME_PROP_ID, nullptr, &size))
        return false;
    return !server_auth_withdrawn(cert) &&
           usage_allows_server_auth(cert, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG) &&
           usage_allows_server_auth(cert, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG);
}

std::string pem_of(const std::string& der) {
    const auto* bytes = reinterpret_cast<const BYTE*>(der.data());
    const auto length = static_cast<DWORD>(der.size());
    DWORD size = 0;
    if (!CryptBinaryToStringA(bytes, length, CRYPT_STRING_BASE64HEADER, nullptr, &size)) return {};
    std::string text(size, '\0');
    if (!CryptBinaryToStringA(bytes, length, CRYPT_STRING_BASE64HEADER, text.data(), &size))
        return {};
    text.resize(size);
    return text;
}

// The DER bytes of one PEM block; empty when it cannot be read.
std::string der_of_pem(std::string_view block) {
    DWORD size = 0;
    const auto length = static_cast<DWORD>(block.size());
    if (!CryptStringToBinaryA(block.data(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
        return {};
    }
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(block.data(), length, CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
        return {};
    }
    der.resize(size);
    return der;
}

// The certificates of the PEM text `bundle` that are not in `refused`, each block as it
// stands (a block that cannot be read is kept: the TLS library judges it).
std::string without(const std::string& bundle, const std::set<std::string>& refused) {
    static constexpr std::string_view BEGIN = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view END = "-----END CERTIFICATE-----";
    std::string kept;
    std::string::size_type at = 0;
    while ((at = bundle.find(BEGIN, at)) != std::string::npos) {
        const auto end = bundle.find(END, at);
        if (end == std::string::npos) break;
        const std::string_view block(bundle.data() + at, end + END.size() - at);
        if (refused.count(der_of_pem(block)) == 0) {
            kept += block;
            kept += '\n';
        }
        at = end + END.size();
    }
    return kept;
}

}  // namespace

std::string trusted_roots(const std::string& carried) {
    std::set<std::string> refused;
    for (const DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
        for_each_certificate(location, L"Disallowed",
                             [&](PCCERT_CONTEXT cert) { refused.insert(der_of(cert)); });
    }
    // The user's view takes in the machine's roots on Windows, not on every system that
    // runs Windows programs: the machine's own, once more, do no harm. One copy of a
    // root restricted in any store is enough to leave it out.
    std::vector<std::string> roots;
    std::set<std::string> seen;
    const auto take = [&](PCCERT_CONTEXT cert) {
        std::string der = der_of(cert);
        if (!trusted_for_server_auth(cert)) {
            refused.insert(std::move(der));
        } else if (seen.insert(der).second) {
            roots.push_back(std::move(der));
        }
    };
    for_each_certificate(CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT", take);
    for (const wchar_t* name : {L"ROOT", L"AuthRoot"})
        for_each_certificate(CERT_SYSTEM_STORE_LOCAL_MACHINE, name, take);

    std::string pem = refused.empty() ? carried : without(carried, refused);
    pem += '\n';
    for (const auto& der : roots) {
        if (refused.count(der) == 0) pem += pem_of(der);
    }
    return pem;
}

}  // namespace korvalt::platform
