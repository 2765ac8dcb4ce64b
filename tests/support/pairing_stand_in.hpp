// The player's side of a pairing, as the service's page does it, for tests that run the
// reference service: the code in a pairing page's address, its confirmation, a page
// opener that confirms what it is shown, and a save's device paired from the start.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "service/reference_service.hpp"

namespace korvalt::test {

// The code of a pairing page's address ("…/pair?code=…").
std::string pairing_code(const std::string& url);

// Confirms the pairing of the page at `url` as the player would; true when the service
// knew its code.
bool confirm_pairing(service::ReferenceService& service, const std::string& url);

// A page opener (a browser) that confirms every pairing page it is given.
std::function<void(const std::string&)> confirming_browser(service::ReferenceService& service);

// The device token of `save` stored in `data_dir` (made when there is none), paired on
// `service`.
std::string paired_token(service::ReferenceService& service, const std::filesystem::path& save,
                         const std::filesystem::path& data_dir);

}  // namespace korvalt::test
