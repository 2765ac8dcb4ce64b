#include "platform/trust_store.hpp"

#include "platform/windows.hpp"
// After windows.h.
#include <wincrypt.h>

namespace korvalt::platform {
namespace {

void append_store(HCERTSTORE store, std::string& pem) {
    if (store == nullptr) return;
    for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
         cert = CertEnumCertificatesInStore(store, cert)) {
        DWORD size = 0;
        if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded,
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size)) {
            continue;
        }
        std::string text(size, '\0');
        if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded,
                                  CRYPT_STRING_BASE64HEADER, text.data(), &size)) {
            continue;
        }
        text.resize(size);
        pem += text;
    }
    CertCloseStore(store, 0);
}

}  // namespace

std::string system_root_certificates() {
    std::string pem;
    constexpr DWORD READ_ONLY = CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG;
    append_store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                               CERT_SYSTEM_STORE_CURRENT_USER | READ_ONLY, L"ROOT"),
                 pem);
    // The user's view takes in the machine's roots on Windows, not on every system
    // that runs Windows programs: the machine's own, once more, do no harm.
    for (const wchar_t* name : {L"ROOT", L"AuthRoot"}) {
        append_store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE | READ_ONLY, name),
                     pem);
    }
    return pem;
}

}  // namespace korvalt::platform
