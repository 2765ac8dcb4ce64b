// The service's browser pages, in French. Every value echoed into a page goes
// through html_escape: the pairing code comes straight from the address bar.
#pragma once

#include <string>
#include <string_view>

namespace korvalt::service {

// `text` with &, <, >, " and ' replaced by their character references.
std::string html_escape(std::string_view text);

// The page on which the player confirms a pending pairing: a form that posts the
// code to /pair/confirm.
std::string confirm_page(std::string_view code);
// The page shown once the pairing is confirmed.
std::string confirmed_page();
// The page for a code that is unknown, already used or expired (status 404).
std::string unknown_code_page(std::string_view code);
// The page for a pairing address without a code (status 400).
std::string missing_code_page();
// The help page about synchronisation.
std::string guide_page();

}  // namespace korvalt::service
