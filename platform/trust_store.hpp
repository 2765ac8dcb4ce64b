// The certificate authorities that HTTPS connections trust: the bundle the program
// carries, together with those the system itself trusts.
//
// On Windows, security software that inspects HTTPS and company proxies put their own
// authority into the system's store and sign every connection with it: the browser and
// the game go on working, and a program that trusted its bundle alone would not. The
// restrictions Windows keeps on its roots go with them: a certificate that Windows
// refuses, or does not trust for server authentication, is left out, from the carried
// bundle too. On Linux the carried bundle stays the only trust.
#pragma once

#include <string>

namespace korvalt::platform {

// `carried` (PEM text) with the roots of the current user's trusted root store (which
// includes the machine's, the policies' and the enterprise's), of the machine's and of
// its third-party root store, as PEM text. Left out, wherever they stand: the
// certificates of the user's and the machine's Disallowed stores, and a root whose
// stored properties Windows marks as disallowed (CERT_DISALLOWED_FILETIME_PROP_ID) or
// whose enhanced key usage (the certificate's own, narrowed by the one Windows or the
// user set) excludes server authentication. A store that cannot be read adds and
// removes nothing. `carried` unchanged on Linux.
std::string trusted_roots(const std::string& carried);

}  // namespace korvalt::platform
