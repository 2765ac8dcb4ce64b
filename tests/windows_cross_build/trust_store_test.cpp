// The roots HTTPS trusts on Windows: the carried bundle and the system's stores, less
// what Windows itself refuses or keeps away from server authentication. Each case puts
// a small self-signed certificate of its own into this prefix's stores. (Wine stores no
// CERT_DISALLOWED_FILETIME_PROP_ID nor CERT_DISALLOWED_ENHKEY_USAGE_PROP_ID: those two
// restrictions are read as Microsoft documents them, untried here.)
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/trust_store.hpp"
#include "platform/windows.hpp"
// After windows.h.
#include <wincrypt.h>

namespace korvalt::platform {
namespace {

// The first call has no buffer and only yields the size; the second fills it. An empty `oids`
// still encodes to a few bytes, an empty list, which is not the same as the empty string that
// `make_certificate` takes as "no extension".
std::string encode_usage(std::vector<LPSTR> oids) {
    CERT_ENHKEY_USAGE usage{static_cast<DWORD>(oids.size()), oids.data()};
    DWORD size = 0;
    EXPECT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &usage, 0, nullptr,
                                    nullptr, &size));
    std::string encoded(size, '\0');
    EXPECT_TRUE(CryptEncodeObjectEx(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &usage, 0, nullptr,
                                    encoded.data(), &size));
    // The size from the first call may be more than is needed; the second call sets `size` to the
    // bytes really written.
    encoded.resize(size);
    return encoded;
}

// Writable arrays, because CERT_ENHKEY_USAGE wants non-const LPSTR entries and a string literal
// does not convert to one.
char SERVER_AUTH[] = szOID_PKIX_KP_SERVER_AUTH;
char CLIENT_AUTH[] = szOID_PKIX_KP_CLIENT_AUTH;
char CODE_SIGNING[] = szOID_PKIX_KP_CODE_SIGNING;

// Owns one reference to its context and frees it once. Copying is deleted since two owners would
// free the same reference; a vector built with its final size needs no copy.
struct Certificate {
    PCCERT_CONTEXT context = nullptr;
    Certificate() = default;
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;
    ~Certificate() {
        if (context != nullptr) CertFreeCertificateContext(context);
    }
    // These bytes identify a certificate in the test: `certificates_of` yields the same form, so
    // the two compare directly. Needs a non-null `context`.
    std::string der() const {
        return {reinterpret_cast<const char*>(context->pbCertEncoded), context->cbCertEncoded};
    }
    std::string pem() const {
        // Without a buffer the size counts the terminating null; after the second call it does
        // not, so the resize drops that character. The header format adds the BEGIN and END lines
        // that `certificates_of` looks for.
        DWORD size = 0;
        CryptBinaryToStringA(context->pbCertEncoded, context->cbCertEncoded,
                             CRYPT_STRING_BASE64HEADER, nullptr, &size);
        std::string text(size, '\0');
        CryptBinaryToStringA(context->pbCertEncoded, context->cbCertEncoded,
                             CRYPT_STRING_BASE64HEADER, text.data(), &size);
        text.resize(size);
        return text;
    }
};

// A self-signed certificate named `name`, with an enhanced key usage extension of
// `extension_usage` when it is not empty.
void make_certificate(const std::wstring& name, const std::string& extension_usage,
                      Certificate& out) {
    // The quotes keep a comma inside the name: "in the Disallowed store, carried" would otherwise
    // be split at the comma as if a new name part began.
    const std::wstring subject = L"CN=\"" + name + L"\"";
    DWORD size = 0;
    ASSERT_TRUE(CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr,
                               nullptr, &size, nullptr));
    std::vector<BYTE> encoded_name(size);
    ASSERT_TRUE(CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr,
                               encoded_name.data(), &size, nullptr));
    CERT_NAME_BLOB blob{size, encoded_name.data()};
    // A local copy, since the extension points to writable bytes; like `encoded_name`, it must
    // live until the certificate is created.
    std::string usage = extension_usage;
    CERT_EXTENSION extension{
        const_cast<LPSTR>(szOID_ENHANCED_KEY_USAGE),
        FALSE,
        {static_cast<DWORD>(usage.size()), reinterpret_cast<BYTE*>(usage.data())}};
    // With a count of 0 the pointer to `extension` is not used, so an empty usage gives a
    // certificate without the extension.
    CERT_EXTENSIONS extensions{usage.empty() ? 0U : 1U, &extension};
    // A key container of its own: the certificates must differ in their keys too.
    const std::wstring container = L"korvalt-trust-" + name;
    CRYPT_KEY_PROV_INFO key{
        const_cast<LPWSTR>(container.c_str()), nullptr, PROV_RSA_FULL, 0, 0, nullptr, AT_SIGNATURE};
    // No provider handle is passed, so the key comes from the container that `key` names.
    out.context =
        CertCreateSelfSignCertificate(0, &blob, 0, &key, nullptr, nullptr, nullptr, &extensions);
    ASSERT_NE(out.context, nullptr) << GetLastError();
}

// A property sits beside the certificate on its context and is not part of the encoded bytes, so
// `der` and `pem` stay the same after this call.
void set_property(const Certificate& cert, DWORD id, const std::string& value) {
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(value.size()),
                         reinterpret_cast<BYTE*>(const_cast<char*>(value.data()))};
    ASSERT_TRUE(CertSetCertificateContextProperty(cert.context, id, 0, &blob)) << GetLastError();
}

// Certificates (with the properties they have when added) put into the system stores,
// and taken out again at the end of the test. Wine keeps the current user's ROOT store
// to the host's roots: the machine's stores stand in for it.
class StoreEntries {
  public:
    StoreEntries() = default;
    StoreEntries(const StoreEntries&) = delete;
    StoreEntries& operator=(const StoreEntries&) = delete;
    ~StoreEntries() {
        for (const auto& [location, name, cert] : added_) {
            HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, name);
            if (store == nullptr) continue;
            // The store holds its own context, so the entry is looked up by matching `cert` before
            // it can be deleted.
            PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                              CERT_FIND_EXISTING, cert, nullptr);
            // Deleting also frees `found`, even on failure; freeing it here again would release it
            // twice.
            if (found != nullptr) CertDeleteCertificateFromStore(found);
            CertCloseStore(store, 0);
            CertFreeCertificateContext(cert);
        }
    }
    void add(DWORD location, const wchar_t* name, const Certificate& cert) {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, name);
        ASSERT_NE(store, nullptr) << GetLastError();
        // No context of the store kept: the store writes itself out once closed.
        EXPECT_TRUE(
            CertAddCertificateContextToStore(store, cert.context, CERT_STORE_ADD_ALWAYS, nullptr))
            << GetLastError();
        CertCloseStore(store, 0);
        // A duplicated reference lets the cleanup run after the caller's Certificate is gone. The
        // test needs this: `certs` is declared after `entries` and so is destroyed first.
        added_.push_back({location, name, CertDuplicateCertificateContext(cert.context)});
    }

  private:
    struct Entry {
        DWORD location;
        // Only the pointer is kept, so the name must outlive the StoreEntries; the callers pass
        // string literals.
        const wchar_t* name;
        PCCERT_CONTEXT cert;  // a reference of our own
    };
    std::vector<Entry> added_;
};

// The DER bytes of each certificate of a PEM text.
std::set<std::string> certificates_of(const std::string& pem) {
    // A set, so a root found both in the bundle and in a store counts once, and the order does not
    // matter.
    std::set<std::string> found;
    const std::string end = "-----END CERTIFICATE-----";
    std::string::size_type at = 0;
    while ((at = pem.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos) {
        // One past the END marker, which is 25 characters long: found at 1000, it gives 1025,
        // where the next search starts. Text between certificates, such as a comment line, is
        // skipped.
        const auto stop = pem.find(end, at) + end.size();
        DWORD size = 0;
        CryptStringToBinaryA(pem.data() + at, static_cast<DWORD>(stop - at),
                             CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
        std::string der(size, '\0');
        CryptStringToBinaryA(pem.data() + at, static_cast<DWORD>(stop - at),
                             CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                             nullptr, nullptr);
        der.resize(size);
        found.insert(der);
        at = stop;
    }
    return found;
}

// Everything is installed first, then `trusted_roots` runs once over all the cases. They can share
// that run because each has its own name and key, so its bytes tell it apart in the result.
TEST(TrustedRoots, WindowsRestrictionsOnItsRootsGoWithThem) {
    enum Setup {
        NOTHING,
        EXTENSION_CODE_SIGNING,
        PROPERTY_CODE_SIGNING,
        PROPERTY_SERVER_AND_CLIENT,
        PROPERTY_NO_USE,
        IN_DISALLOWED_STORE,
    };
    struct Case {
        const wchar_t* name;
        Setup setup;
        // Also put into the carried text, to show that a restriction in Windows wins over the
        // bundle.
        bool also_carried;
        bool trusted;
    };
    const Case cases[] = {
        {L"plain root", NOTHING, false, true},
        {L"carried and in the store", NOTHING, true, true},
        {L"usage extension for code signing", EXTENSION_CODE_SIGNING, false, false},
        {L"usage set to code signing", PROPERTY_CODE_SIGNING, false, false},
        {L"usage set to code signing, carried", PROPERTY_CODE_SIGNING, true, false},
        {L"usage set to server and client", PROPERTY_SERVER_AND_CLIENT, false, true},
        {L"every use switched off", PROPERTY_NO_USE, false, false},
        {L"in the Disallowed store", IN_DISALLOWED_STORE, false, false},
        {L"in the Disallowed store, carried", IN_DISALLOWED_STORE, true, false},
    };
    // Put into no store, so it can reach the result through the carried text alone.
    Certificate carried_only;
    ASSERT_NO_FATAL_FAILURE(make_certificate(L"carried only", "", carried_only));
    std::string carried = "# The carried bundle\n" + carried_only.pem();

    StoreEntries entries;
    std::vector<Certificate> certs(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Certificate& cert = certs[i];
        // Only the extension case changes the certificate itself; the usage properties are set on
        // the context afterwards.
        ASSERT_NO_FATAL_FAILURE(make_certificate(
            c.name, c.setup == EXTENSION_CODE_SIGNING ? encode_usage({CODE_SIGNING}) : "", cert));
        // Has to run before the certificate goes into its root store below, because the store
        // takes the properties it has at that moment.
        switch (c.setup) {
            case PROPERTY_CODE_SIGNING:
                set_property(cert, CERT_ENHKEY_USAGE_PROP_ID, encode_usage({CODE_SIGNING}));
                break;
            case PROPERTY_SERVER_AND_CLIENT:
                set_property(cert, CERT_ENHKEY_USAGE_PROP_ID,
                             encode_usage({SERVER_AUTH, CLIENT_AUTH}));
                break;
            case PROPERTY_NO_USE:
                set_property(cert, CERT_ENHKEY_USAGE_PROP_ID, encode_usage({}));
                break;
            // Goes on to the root store below as well, so the certificate is both offered as a
            // root and disallowed, and the refusal has to win.
            case IN_DISALLOWED_STORE:
                entries.add(CERT_SYSTEM_STORE_CURRENT_USER, L"Disallowed", cert);
                break;
            default:
                break;
        }
        // One case goes through AuthRoot instead, so that both machine stores are read.
        entries.add(CERT_SYSTEM_STORE_LOCAL_MACHINE,
                    c.setup == PROPERTY_SERVER_AND_CLIENT ? L"AuthRoot" : L"ROOT", cert);
        // The PEM text carries no trace of a property or of the Disallowed store, so a refusal of
        // this copy can come only from what the stores say.
        if (c.also_carried) carried += cert.pem();
    }

    const std::set<std::string> trusted = certificates_of(trusted_roots(carried));
    EXPECT_EQ(trusted.count(carried_only.der()), 1U) << "carried only";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // For "usage set to code signing, carried" the count must be 0 although its PEM was handed
        // in; for "carried and in the store" it is 1.
        EXPECT_EQ(trusted.count(certs[i].der()), cases[i].trusted ? 1U : 0U)
            << narrow(cases[i].name);
    }
}

}  // namespace
}  // namespace korvalt::platform
