// Opening an address in the user's default web browser.
#pragma once

#include <string>

namespace korvalt::platform {

// Asks the default browser to open `url`; returns whether it could.
// On Linux: each command of $BROWSER (colon-separated, "%s" standing for the address,
// else the address appended), else xdg-open. A command that cannot start or that
// ends with a failure status has failed; one still running after a short grace
// period is taken as a browser that opened the page.
bool open_in_browser(const std::string& url);

}  // namespace korvalt::platform
