/*
 * Plays the player's part in a pairing against the reference service: takes the code out of a page
 * address, confirms it, and wraps that in a callback which paired_token hands to associate.
 */
#include "tests/support/pairing_stand_in.hpp"

#include <stdexcept>

#include "sync/device_token.hpp"
#include "sync/pairing.hpp"
#include "sync/paths.hpp"

namespace korvalt::test {

std::string pairing_code(const std::string& url) {
    const auto at = url.find("code=");
    if (at == std::string::npos) throw std::invalid_argument("no pairing code in " + url);
    // Takes everything after "code=" to the end, so the code must come last in the address.
    return url.substr(at + 5);
}

bool confirm_pairing(service::ReferenceService& service, const std::string& url) {
    return service.confirm(pairing_code(url));
}

// The returned function refers to `service`, which must outlive it.
std::function<void(const std::string&)> confirming_browser(service::ReferenceService& service) {
    return [&service](const std::string& url) { confirm_pairing(service, url); };
}

std::string paired_token(service::ReferenceService& service, const std::filesystem::path& save,
                         const std::filesystem::path& data_dir) {
    const std::string token =
        *device_token(service.origin(), path_text(save), false, true, data_dir);
    if (!associate(service.origin(), token, confirming_browser(service),
                   [](double) { return true; })) {
        throw std::runtime_error("the pairing of the test's device did not end");
    }
    return token;
}

}  // namespace korvalt::test
