// Authenticode on Windows: WinVerifyTrust with the generic verify action, no user
// interface and no revocation look-up (an update check must not wait on the network
// for a revocation list), then the signer's certificate from the signature's own
// chain (WTHelperProvDataFromStateData, WTHelperGetProvSignerFromChain).
//
// Certificates may be fetched while the chain is built: Windows installs the roots it
// trusts on demand (automatic root update), and a machine that never needed our
// publisher's root before gets it then. Limited to the cache, the program's own
// signature would read as invalid there and every update would be refused.
//
// The signer's chain is also required to end at a trusted root with no error: the
// system's Authenticode policy already refuses an untrusted root, but a compatible
// implementation may be laxer (Wine's accepts one), and a valid signature must mean
// the same everywhere.
// windows.h first: the crypto headers build on its types.
#include "platform/windows.hpp"
// Then the crypto headers, softpub.h after wintrust.h.
#include <wincrypt.h>
#include <wintrust.h>
// clang-format off
#include <softpub.h>
// clang-format on

#include <string_view>
#include <vector>

#include "platform/program.hpp"
#include "platform/signature.hpp"
#include "platform/signature_detail.hpp"

namespace korvalt::platform {
namespace {

// Revocation was not asked for, so only its own "unknown" marks may stand.
constexpr DWORD REVOCATION_NOT_CHECKED =
    CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

// Whether the certificate's own extended key usage extension names code signing.
bool names_code_signing(const CERT_CONTEXT* certificate) {
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr,
                                 &size) ||
        size == 0) {
        return false;
    }
    std::vector<unsigned char> buffer(size);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    if (!CertGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size)) {
        return false;
    }
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        if (std::string_view(usage->rgpszUsageIdentifier[i]) == szOID_PKIX_KP_CODE_SIGNING)
            return true;
    }
    return false;
}

void describe_signer(const CERT_CONTEXT* certificate, Signature& result) {
    result.signer.assign(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                         certificate->cbCertEncoded);
    // The subject as encoded: read attribute by attribute, a name would lose what the
    // reader leaves out (a second O, an L, the rest of a value after a NUL).
    const CERT_NAME_BLOB& subject = certificate->pCertInfo->Subject;
    result.subject.assign(reinterpret_cast<const char*>(subject.pbData), subject.cbData);
    result.code_signing = names_code_signing(certificate);
}

Signature verify(const std::filesystem::path& path, HANDLE handle, detail::Whose whose) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    file.hFile = handle;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window: no interface at all.
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    Signature result;
    bool trusted_chain = false;
    const CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = provider
                                      ? WTHelperGetProvSignerFromChain(
                                            const_cast<CRYPT_PROVIDER_DATA*>(provider), 0, FALSE, 0)
                                      : nullptr;
    if (signer && signer->csCertChain > 0 && signer->pasCertChain[0].pCert) {
        describe_signer(signer->pasCertChain[0].pCert, result);
        trusted_chain = signer->pChainContext && (signer->pChainContext->TrustStatus.dwErrorStatus &
                                                  ~REVOCATION_NOT_CHECKED) == 0;
    }
    result.state = detail::signature_state(status, trusted_chain, whose);
    // A valid signature always names its signer.
    if (result.state == Signature::State::valid && result.signer.empty()) {
        result.state = Signature::State::invalid;
    }
    if (result.state == Signature::State::none) {
        result.signer.clear();
        result.subject = {};
        result.code_signing = false;
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
}

}  // namespace

Signature::State detail::signature_state(long status, bool trusted_chain, Whose whose) {
    if (status == TRUST_E_NOSIGNATURE) return Signature::State::none;
    if (status == TRUST_E_SUBJECT_FORM_UNKNOWN || status == TRUST_E_PROVIDER_UNKNOWN) {
        return whose == Whose::file ? Signature::State::none : Signature::State::invalid;
    }
    return status == ERROR_SUCCESS && trusted_chain ? Signature::State::valid
                                                    : Signature::State::invalid;
}

Signature file_signature(const HeldFile& file) {
    // The check reads the file from its start, through the hold.
    const auto handle = reinterpret_cast<HANDLE>(file.native_handle());
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) {
        return {Signature::State::invalid, {}, {}, false};
    }
    return verify(file.path(), handle, detail::Whose::file);
}

Signature program_signature() {
    const auto path = program_path();
    // The running executable cannot be written to while it runs: its path is its bytes.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A program that cannot read itself cannot say it is unsigned: it stays strict.
        return {Signature::State::invalid, {}, {}, false};
    }
    Signature result = verify(path, handle, detail::Whose::own_program);
    CloseHandle(handle);
    return result;
}

}  // namespace korvalt::platform
