// The certificate authorities that the system itself trusts, for the HTTPS client to
// trust beside the bundle it carries.
//
// On Windows, security software that inspects HTTPS and company proxies put their own
// authority into the system's store and sign every connection with it: the browser and
// the game go on working, and a program that trusted its bundle alone would not. On
// Linux the carried bundle stays the only trust.
#pragma once

#include <string>

namespace korvalt::platform {

// The root certificates of the current user's trusted root store (which includes the
// machine's, the policies' and the enterprise's), of the machine's and of its
// third-party root store, as PEM text; empty when there are none or they cannot be read. Always
// empty on Linux.
std::string system_root_certificates();

}  // namespace korvalt::platform
