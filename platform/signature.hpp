// Who signed a program file: its Authenticode signature, as the system verifies it.
//
// Updates compare the signer of a downloaded package with the signer of the running
// program (updates/publisher.hpp). On Windows the system's own check decides
// (WinVerifyTrust); on Linux nothing is signed and nothing is checked: every file
// there, the running program included, reads as unsigned.
#pragma once

#include <string>

#include "platform/held_file.hpp"

namespace korvalt::platform {

struct Signature {
    enum class State {
        none,     // the file carries no Authenticode signature
        invalid,  // it carries one that the system does not accept: another digest than
                  // the file's, a chain that ends at a root this machine does not trust, ...
        valid,    // the system accepts it, and its chain ends at a trusted root
    };
    State state = State::none;
    // The signing certificate (DER), when the system could read it; always there for
    // a valid signature.
    std::string signer;
    // What that certificate says of itself: its subject name whole, as the certificate
    // encodes it (DER: every attribute, each value with its own encoding), and whether
    // it names the code-signing usage (an extended key usage extension with
    // id-kp-codeSigning; a certificate without that extension does not count as
    // carrying it).
    std::string subject;
    bool code_signing = false;
};

// The signature of the held file, verified through the hold itself (on Windows its
// handle), so that the bytes checked are the bytes the hold keeps unchanged.
Signature file_signature(const HeldFile& file);

// The signature of the running program's own executable file.
Signature program_signature();

}  // namespace korvalt::platform
