// How the Windows answer about a signature becomes a state; declared here so that the
// Windows tests can go through every answer, including those no file of theirs gets.
#pragma once

#include "platform/signature.hpp"

namespace korvalt::platform::detail {

// Whose signature is asked for: a file we were given (a package), or the running
// program's own executable.
enum class Whose { file, own_program };

// The state for WinVerifyTrust's `status` (an HRESULT), where `trusted_chain` says
// whether the signer's chain ended at a trusted root without error. A file whose kind
// the system cannot check (TRUST_E_SUBJECT_FORM_UNKNOWN, TRUST_E_PROVIDER_UNKNOWN) is
// unsigned; the running program never is: for it the same answers mean its signature
// could not be checked, which is invalid.
Signature::State signature_state(long status, bool trusted_chain, Whose whose);

}  // namespace korvalt::platform::detail
