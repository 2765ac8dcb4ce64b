/*
 * Gives the engine its console behaviour: waiting, showing the pairing page and printing status
 * lines. Ctrl+C is dealt with inside the platform calls, so none of these functions reports it
 * through its result.
 */
#include "sync/console/callbacks.hpp"

#include <iostream>

#include "platform/browser.hpp"
#include "platform/console.hpp"
#include "platform/errors.hpp"

namespace korvalt {

bool plain_sleep(double seconds) {
    platform::interruptible_sleep(seconds);
    return false;
}

void open_pairing(const std::string& portal) {
    std::cout << "Confirmez l’association dans le navigateur.\n" << portal << std::endl;
    // The address is already printed and flushed, so the user can still open it by hand after this
    // failure.
    if (!platform::open_in_browser(portal)) {
        throw RuntimeError("Ouvrez le lien d’association dans votre navigateur.");
    }
}

void console_status(const std::string& message, bool error) {
    // After Ctrl+C the command ends without another word.
    platform::throw_if_interrupted();
    (error ? std::cerr : std::cout) << message << std::endl;
}

}  // namespace korvalt
